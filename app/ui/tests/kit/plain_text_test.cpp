// Names from outside the app (process, host, user and file names, command paths) may hold
// anything: every label, tool-tip, button and menu item shows them as written, never as markup,
// a link or a picture, and a tool-tip keeps its lines. Screens are built from a fixture whose
// every name is hostile, then every text under them is read as Qt would show it.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <functional>

#include <QtCore/QCoreApplication>
#include <QtCore/QSettings>
#include <QtGui/QMouseEvent>
#include <QtGui/QTextBlock>
#include <QtGui/QTextDocument>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSystemTrayIcon>

#include "../shell/shell_test_support.hpp"
#include "fake_daemon.hpp"
#include "ondara/core/link/daemon_client.hpp"
#include "ondara/core/network/host_names.hpp"
#include "ondara/core/network/network_identity.hpp"
#include "ondara/core/shell/preference_store.hpp"
#include "ondara/core/tray/menu_bar_sampler.hpp"
#include "ondara/model/monitor/monitor_overview.hpp"
#include "ondara/testkit/diagnose_fixture.hpp"
#include "ondara/ui/connections/connections_overview_view.hpp"
#include "ondara/ui/connections/connections_tab_view.hpp"
#include "ondara/ui/diagnose/diagnose_view.hpp"
#include "ondara/ui/history/history_charts.hpp"
#include "ondara/ui/history/history_tab_view.hpp"
#include "ondara/ui/inspector/process_inspector_view.hpp"
#include "ondara/ui/kit/host_namer.hpp"
#include "ondara/ui/kit/inspector_card.hpp"
#include "ondara/ui/kit/plain_label.hpp"
#include "ondara/ui/kit/section_card.hpp"
#include "ondara/ui/kit/tool_tip.hpp"
#include "ondara/ui/kit/traffic_bar.hpp"
#include "ondara/ui/map/connections_map_view.hpp"
#include "ondara/ui/monitor/attention_banner.hpp"
#include "ondara/ui/monitor/monitor_tab_view.hpp"
#include "ondara/ui/settings/settings_view.hpp"
#include "ondara/ui/shell/main_window.hpp"
#include "ondara/ui/tray/tray_agent.hpp"
#include "ondara/ui/tray/tray_popup.hpp"
#include "ondara/ui/usage/usage_tab_view.hpp"

namespace ondara::ui {
namespace {

using ondac::cli::testing::by_method;
using ondac::cli::testing::FakeDaemon;
using ondac::cli::testing::MethodScript;
using ondac::cli::testing::reply_result;

// Feeds awkward names through a scripted daemon into the real widgets and compares what each text
// holds with what a person would read. The scripts and fixtures take their names from
// current_hostile_names(), a shared list that two tests replace, so it must be set before a script
// is built and restored afterwards. texts_under() walks a widget tree through read_widget() and
// read_as(), and expect_names_as_written() judges the result. hostile_screens() holds the recipes
// for the screens; one test runs them for markup, another for width with 200-character names.
const QStringList kHostileNames = {QStringLiteral("<b>x</b>"), QStringLiteral("<img src=x>"),
                                   QStringLiteral("<a href=y>z</a>"), QStringLiteral("a & b"),
                                   QStringLiteral("1 < 2")};

// The names the screens below are built over: the hostile ones, or for one test others (long ones).
QStringList& current_hostile_names() {
  // Handed out by reference so that a test can swap the list. It must hold at least five names,
  // because the Diagnose part of hostile_screen_script() uses indexes 0 to 4.
  static QStringList names = kHostileNames;
  return names;
}
const QStringList& hostile_names() { return current_hostile_names(); }

// One text as the person reads it.
struct ShownText {
  // Widget class, object name and kind of text, for the failure message.
  QString where;
  // What the widget holds. It decides whether the text carries a name, since `read` may have lost
  // it.
  QString raw;
  QString read;
};

// What is read of `text` shown in `format`: rich text is laid out, a picture reads as "[picture]"
// and a link as "[link]"; line breaks read as line feeds.
QString read_as(const QString& text, Qt::TextFormat format) {
  // AutoText leaves the choice to Qt: "<b>x</b>" is taken for rich text, "1 < 2" is not. Text that
  // is not rich is shown as it stands and goes back unchanged.
  const bool rich = format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
  if (!rich) return text;
  QTextDocument document;
  document.setHtml(text);
  // Laying out removes the tags, so "<b>x</b>" comes back as "x" and no longer contains the name.
  // That loss is what the later comparison finds.
  QString read = document.toPlainText();
  // Pictures and links live in the character formats, not in the plain text, so each fragment is
  // asked. The markers go at the end, not where the picture or link stood, and a link broken into
  // differently formatted fragments is marked once for each.
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextCharFormat f = it.fragment().charFormat();
      if (f.isImageFormat()) read += QStringLiteral("[picture]");
      if (f.isAnchor()) read += QStringLiteral("[link]");
    }
  }
  return read;
}

// A button's or menu item's text without its shortcut marks ("&&" is one "&").
QString without_marks(const QString& text) {
  QString out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    // Skips the mark and takes the character after it: "a && b" reads "a & b", but an undoubled "a
    // & b" loses its "&" and so fails the comparison. A single "&" at the very end has nothing to
    // mark and is kept.
    if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

// Appends the texts of this one widget, not of its children; texts_under() does the walk. Several
// branches can apply to the same widget, for example a button with both a caption and a tool-tip.
void read_widget(QWidget& w, std::vector<ShownText>& out) {
  const QString name = QString::fromLatin1(w.metaObject()->className()) + QLatin1Char('#') + w.objectName();
  // A label that shows a pixmap has no text to read. The others are read in their own format, so a
  // label left at AutoText is judged by what Qt would guess.
  if (auto* label = qobject_cast<QLabel*>(&w); label && label->pixmap().isNull()) {
    out.push_back({name + QStringLiteral(" text"), label->text(), read_as(label->text(), label->textFormat())});
  }
  if (auto* button = qobject_cast<QAbstractButton*>(&w)) {
    out.push_back({name + QStringLiteral(" text"), button->text(), without_marks(button->text())});
  }
  if (!w.toolTip().isEmpty()) {
    // A tool-tip has no format setting of its own: Qt guesses from the text, which is why it is
    // read as AutoText whatever the widget is.
    out.push_back({name + QStringLiteral(" tool-tip"), w.toolTip(), read_as(w.toolTip(), Qt::AutoText)});
  }
  for (auto* action : w.actions()) {
    out.push_back({name + QStringLiteral(" action"), action->text(), without_marks(action->text())});
  }
  if (auto* view = qobject_cast<QAbstractItemView*>(&w); view && view->model()) {
    const auto* model = view->model();
    // Looks at the top-level rows, 200 at most, to bound the work on a long table. From the cells
    // the tool-tips are collected, not the text the cells display.
    for (int r = 0; r < std::min(model->rowCount(), 200); ++r) {
      for (int c = 0; c < model->columnCount(); ++c) {
        const QString tip = model->index(r, c).data(Qt::ToolTipRole).toString();
        if (!tip.isEmpty()) out.push_back({name + QStringLiteral(" cell tool-tip"), tip, read_as(tip, Qt::AutoText)});
      }
    }
  }
}

std::vector<ShownText> texts_under(QWidget& root) {
  std::vector<ShownText> out;
  read_widget(root, out);
  // findChildren() goes down through all levels and includes hidden widgets, but not the root,
  // which is therefore read first.
  for (auto* w : root.findChildren<QWidget*>()) read_widget(*w, out);
  return out;
}

// Every text that carries one of the names (as written, escaped or with its "&" doubled) shows it
// whole, and nothing shows a picture or a link. Returns how many texts carried a name.
int expect_names_as_written(const std::vector<ShownText>& texts, const std::string& screen) {
  int carried = 0;
  for (const auto& t : texts) {
    // Called from the failure branch of the checks alone, so the message costs nothing while they
    // pass.
    const auto context = [&] {
      return screen + ", " + t.where.toStdString() + ": \"" + t.raw.toStdString() + "\" reads \"" +
             t.read.toStdString() + "\"";
    };
    // The app's own links (a credit's web address) are meant; any other link came from a name.
    const bool own_links = t.read.count(QStringLiteral("[link]")) == t.raw.count(QStringLiteral("<a href=\"https://"));
    EXPECT_FALSE(t.read.contains(QStringLiteral("[picture]")) || !own_links || t.read.contains(QChar(0xfffc)))
        << context();
    for (const auto& name : hostile_names()) {
      // "a & b" may be held as it is, as "a &amp; b" for rich text, or as "a && b" for a menu. A
      // text with none of the three, such as one where the name was cut, is left out of the count.
      if (!t.raw.contains(name) && !t.raw.contains(name.toHtmlEscaped()) &&
          !t.raw.contains(plain_menu_text(name))) {
        continue;
      }
      // Counts pairs of text and name: a tool-tip that lists two of the names adds two. Callers
      // compare the sum with 0, to prove that the screen showed any name at all.
      ++carried;
      // Catches the opposite mistake too: an escaped name in a plain label reads "a &amp; b",
      // which does not contain "a & b".
      EXPECT_TRUE(t.read.contains(name)) << context();
    }
  }
  return carried;
}

TEST(PlainText, KitTextsKeepNamesAsWritten) {
  PlainLabel label(QStringLiteral("<b>x</b>"));
  EXPECT_EQ(label.textFormat(), Qt::PlainText);
  label.setText(QStringLiteral("<img src=x>"));
  // The format has to hold after setText() as well as after construction, since labels are
  // refreshed with new names while they are shown.
  EXPECT_EQ(label.textFormat(), Qt::PlainText);
  // Each "&" is doubled by itself, so one becomes two and a pair becomes four. Treating a pair as
  // already doubled would lose one when the menu shows it.
  EXPECT_EQ(plain_menu_text(QStringLiteral("a & b && c")), QStringLiteral("a && b &&&& c"));
  for (const auto& name : hostile_names()) {
    // The text mixes a name with a line feed, so a helper that escapes the name but lets the line
    // break collapse in rich text fails as well.
    const QString text = QStringLiteral("Ondara: ") + name + QStringLiteral(" critical\nCPU 90%");
    EXPECT_EQ(read_as(plain_tool_tip(text), Qt::AutoText), text) << name.toStdString();
    EXPECT_EQ(read_as(unbroken_tool_tip(text), Qt::AutoText), text) << name.toStdString();
  }
  // Nothing has to stay nothing: Qt shows no tool-tip for an empty string, while empty text
  // wrapped in markup would no longer be empty.
  EXPECT_EQ(plain_tool_tip({}), QString());
  EXPECT_EQ(unbroken_tool_tip({}), QString());
}

// The kit's cut and elided labels, and the tool-tips the inspector's cards take, name a process
// or path in their tool-tip: it reads as written ("a & b" once read "a &amp; b").
TEST(PlainText, KitWidgetsKeepNamesInTheirToolTips) {
  for (const auto& name : hostile_names()) {
    CutLabel cut(Qt::ElideRight);
    cut.setFullText(name);
    // The tool-tip is guessed at by Qt while the label's text has a format of its own, so the same
    // name needs different treatment in the two places and both are read.
    EXPECT_EQ(read_as(cut.toolTip(), Qt::AutoText), name);
    EXPECT_EQ(read_as(cut.text(), cut.textFormat()), name);
    ElidedLabel elided;
    elided.setText(name);
    EXPECT_EQ(read_as(elided.toolTip(), Qt::AutoText), name);
    EXPECT_EQ(read_as(shownTip(name.toStdString()), Qt::AutoText), name);
    model::TrafficSlice slice;
    slice.key.id = slice.key.label = name.toStdString();
    slice.bytes_in = 10;
    SliceRow row(slice, 10, false, std::nullopt, std::nullopt);
    EXPECT_EQ(read_as(row.toolTip(), Qt::AutoText), name);
  }
}

// ---- the tray ----

TEST(PlainText, TheTrayShowsHostileNamesAsWritten) {
  FakeDaemon daemon(by_method, MethodScript{});
  core::MenuBarSampler sampler(core::MenuBarSampler::Preferences{});
  double clock = 100;
  QString headline;
  TrayAgent::Options o;
  // With the root probe refusing and the user probe answering, the agent links to the fake
  // daemon's socket.
  o.probes.root_answers = [] { return false; };
  o.probes.user_answers = [] { return true; };
  o.probes.user_socket = daemon.socket_path();
  // Periods of an hour keep the agent's own timers out of the test; evaluate(), draw() and
  // showStatus() are called by hand instead.
  o.periods = {std::chrono::hours(1), std::chrono::hours(1)};
  o.clock = [&clock] { return clock; };
  o.tray_available = [] { return true; };
  o.sampler = &sampler;
  // Reads `headline` by reference, so each turn of the loop below changes what the next evaluate()
  // gets without building a new agent.
  o.status = [&headline](const core::DaemonClient&, const model::AlertHealth&) {
    return TrayStatus{headline, QStringLiteral("All 40 processes"), model::Level::Critical, {}, {}};
  };
  TrayAgent tray(o);
  tray.start();
  ASSERT_NE(tray.client(), nullptr);
  auto& client = *tray.client();
  // The state and the CPU breakdown are stamped with the client's own time, so they are not old by
  // the clock that the client goes by.
  const double now = client.now();
  model::SystemState state;
  state.total_ram = 16ull << 30;
  state.available_ram = 8ull << 30;
  state.logical_cores = 8;
  state.load_avg = {7.5, 6, 5};
  state.timestamp = std::uint64_t(now);
  client.setSystemState(state);
  model::CpuBreakdown cpu;
  cpu.observed_at = std::uint64_t(now);
  cpu.interval_secs = 5;
  cpu.cores = 8;
  cpu.busy_cores = 7.5;
  // Five names at 1.5 cores each add up to the 7.5 busy cores, so the whole load is put down to
  // named apps.
  for (const auto& name : hostile_names()) cpu.apps.push_back({name.toStdString(), 1.5, 1});
  client.setCpuBreakdown(cpu);

  for (const auto& name : hostile_names()) {
    headline = name + QStringLiteral(" critical");
    // The headline must be set before evaluate(), which asks the status hook for it; draw() and
    // showStatus() then bring it to the icon and the popup.
    tray.evaluate();
    tray.draw();
    tray.showStatus();
    ASSERT_NE(tray.popup(), nullptr);
    const std::string screen = "tray with " + name.toStdString();
    // The popup has to carry a name. The menu need not, so its count is dropped and just its texts
    // are judged.
    EXPECT_GT(expect_names_as_written(texts_under(*tray.popup()), screen), 0) << screen;
    expect_names_as_written(texts_under(*tray.menu()), screen);
    // The tool-tip: the headline as written, the strip on a line of its own.
    const QString tip = read_as(tray.trayIcon()->toolTip(), Qt::AutoText);
    EXPECT_TRUE(tip.startsWith(QStringLiteral("Ondara: ") + headline)) << tip.toStdString();
    EXPECT_TRUE(tip.contains(QLatin1Char('\n'))) << "the tool-tip lost its lines: " << tip.toStdString();
    tray.popup()->hide();
  }
  // A 200-character app in the CPU card is cut to its place: the popup keeps its width.
  const int width = tray.popup()->width();
  // 1 + 198 + 1 = 200 characters. The different first and last letters let a failure message show
  // which end was cut.
  const QString long_name = QStringLiteral("l") + QString(198, QLatin1Char('o')) + QStringLiteral("g");
  cpu.apps = {{long_name.toStdString(), 6.0, 1}};
  client.setCpuBreakdown(cpu);
  tray.showStatus();
  // Some growth is allowed, but far less than 200 characters in one line would need.
  EXPECT_LE(tray.popup()->width(), width + 200);
  bool cut = false;
  for (auto* label : tray.popup()->findChildren<CutLabel*>()) {
    // Both halves matter: the label shows less than the name, and the tool-tip still gives all of
    // it.
    if (label->fullText() == long_name) cut = label->text() != long_name && label->toolTip().contains(long_name);
    // The long app takes 6.0 of the 7.5 busy cores, which leaves 1.5 without a name. Where the
    // card has a label for that rest, making room for the long name must not cut it.
    if (label->fullText() == QStringLiteral("unexplained")) {
      EXPECT_EQ(label->text(), label->fullText());
    }
  }
  EXPECT_TRUE(cut) << "the CPU card shows the name whole";
  // Pictures for looking at by eye, saved when the variable names a directory. The checks do not
  // depend on them.
  if (const char* dir = std::getenv("ONDARA_PLAIN_TEXT_SHOTS")) {
    tray.popup()->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/long-tray-popup.png"));
  }
  tray.popup()->hide();
  tray.stop();
}


// ---- the Monitor tab: the rows, the banner and its "Why?", the inspector, the left-behind note ----

std::string hostile_json(const QString& name) {
  std::string out = "\"";
  for (const char c : name.toStdString()) {
    if (static_cast<unsigned char>(c) < 0x20) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));  // a line feed in a name
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Puts the name in three places: the process name, the command between "/opt/" and " --x", and the
// user. The start time is ten times the pid, so rows with different pids also differ there. A row
// that is not critical has no severity at all.
std::string hostile_row(std::int32_t pid, const QString& name, bool critical) {
  return R"({"sample":{"pid":)" + std::to_string(pid) + R"(,"name":)" + hostile_json(name) +
         R"(,"class":"app","command":)" + hostile_json(QStringLiteral("/opt/") + name + QStringLiteral(" --x")) +
         R"(,"cpu_time_delta":900000000,"disk_read_delta":0,"disk_write_delta":0,"net_io_delta":0,)"
         R"("mem_resident":1000,"start_time":)" + std::to_string(pid * 10) +
         R"(,"virtual_mem":0,"thread_count":1,"interval_secs":1.0,"identity":{"uid":1000,"user":)" +
         hostile_json(name) + R"(}},"score":{"total":5,"cpu_component":5,"gpu_component":0,"io_component":0,)"
         R"("net_component":0,"mem_component":0})" +
         (critical ? R"(,"severity":{"level":"Critical","dominant":"cpu","readings":[{"resource":"cpu","value":97,"level":"Critical"}]})"
                   : "") +
         "}";
}

MethodScript hostile_monitor_script() {
  std::string rows;
  std::string left;
  for (int i = 0; i < hostile_names().size(); ++i) {
    // Listed processes get pids from 100 and left-behind ones from 200, so the two lists do not
    // share a process. The tests select 100 as the first row.
    rows += (rows.empty() ? "" : ",") + hostile_row(100 + i, hostile_names()[i], true);
    left += std::string(left.empty() ? "" : ",") + R"({"pid":)" + std::to_string(200 + i) +
            R"(,"start_time":1,"name":)" + hostile_json(hostile_names()[i]) + R"(,"command":)" +
            hostile_json(hostile_names()[i]) + R"(,"agent":)" + hostile_json(hostile_names()[i]) +
            R"(,"agent_pid":3,"cpu_pct_of_core":50,"footprint_bytes":100})";
  }
  // Total, matching and critical are all this number because each row is built as critical; the
  // counts have to agree with the rows sent.
  const auto n = std::to_string(hostile_names().size());
  MethodScript s;
  s.answers["SetProcessView"] = reply_result(
      R"({"observed_at":1,"total":)" + n + R"(,"matching":)" + n + R"(,"counts":{"total":)" + n +
      R"(,"normal":0,"warning":0,"critical":)" + n +
      R"(,"apple":0,"third_party":0,"ad_hoc":0,"unsigned":0},"sums":{"disk_bytes_per_sec":0,)"
      R"("net_bytes_per_sec":0,"watts":0},"names":[],"rows":[)" + rows + R"(],"extra":[]})");
  s.answers["GetLeftBehindProcesses"] = reply_result("[" + left + "]");
  return s;
}

TEST(PlainText, TheMonitorTabShowsHostileNamesAsWritten) {
  // QSettings outlives a test run, and a mute stored earlier could keep the banner away.
  QSettings().remove(QString::fromLatin1(model::AttentionBanner::kMutedUntilKey));
  FakeDaemon daemon(by_method, hostile_monitor_script());
  core::DaemonClient client;
  double now = 1765760000;
  client.setSocketPath(QString::fromStdString(daemon.socket_path()));
  // Reads `now` by reference, so assigning to it later moves the client's time.
  client.setWallClock([&now] { return now; });
  client.connect();
  // Declared after the client, so it is destroyed first and the tab does not outlive what it
  // shows.
  std::unique_ptr<QWidget> widget(make_monitor_tab(client));
  auto* tab = static_cast<MonitorTabView*>(widget.get());
  tab->resize(1280, 700);
  tab->show();
  client.sendProcessView();
  // The answer arrives through the event loop. Without this wait the tab would be read before it
  // has rows, and selecting pid 100 would find nothing.
  ASSERT_TRUE(testing::run_until([&] { return client.topProcesses().size() == std::size_t(hostile_names().size()); }));
  ASSERT_TRUE(testing::run_until([&] { return !client.leftBehind().empty(); }));
  // Both times are worked out before the loop changes `now`, so they are 61 seconds apart: the tab
  // sees the same load twice, over more than a minute.
  for (const double at : {now - 61, now}) {
    now = at;
    model::CpuBreakdown cpu;
    cpu.observed_at = std::uint64_t(at);
    cpu.interval_secs = 5;
    cpu.cores = 8;
    cpu.busy_cores = 7.9;
    for (const auto& name : hostile_names()) cpu.apps.push_back({name.toStdString(), 1.5, 1});
    client.setCpuBreakdown(cpu);
    tab->refresh();
  }
  tab->selectProcess(100);
  ASSERT_TRUE(testing::run_until([&] { return tab->inspector() != nullptr; }));
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  EXPECT_GT(expect_names_as_written(texts_under(*tab), "monitor tab"), 0);

  auto* banner = tab->banner();
  // The popup is opened and read when the banner is up and has its button. It is read separately
  // from the tab because it is a popup of its own.
  if (auto* why = banner->findChild<QPushButton*>(QStringLiteral("bannerWhy")); why && !banner->isHidden()) {
    why->click();
    ASSERT_NE(banner->whyPopup(), nullptr);
    EXPECT_GT(expect_names_as_written(texts_under(*banner->whyPopup()), "banner's why"), 0);
    banner->whyPopup()->close();
  }
}

// ---- the other screens: each built over a daemon whose every name is hostile ----

// The names as a JSON array of objects, `make(i, name)` giving each one's body.
template <class F>
std::string hostile_array(F make) {
  std::string out = "[";
  // The comma goes before each element but the first, so the list has no trailing comma and an
  // empty one gives "[]".
  for (int i = 0; i < hostile_names().size(); ++i) out += (i ? "," : "") + make(i, hostile_names()[i]);
  return out + "]";
}

// Addresses from the range reserved for documentation. The index is the link between an address
// and its name: connections, traffic and hostile_host() all use the same one.
std::string hostile_ip(int i) { return "192.0.2." + std::to_string(10 + i); }

// Traffic per host: each process and each owner hostile, in a country and in the local network.
std::string hostile_traffic() {
  return hostile_array([](int i, const QString& name) {
    // Bytes fall by 100 a row, from 5000 to 4600 for five names, which gives the rows a definite
    // order. Even rows are public and odd ones local, so both groups hold names.
    return R"({"process":)" + hostile_json(name) + R"(,"remote_ip":")" + hostile_ip(i) +
           R"(","bytes_in":)" + std::to_string(5000 - i * 100) + R"(,"bytes_out":100,"scope":")" +
           (i % 2 ? "local" : "public") + R"(","country":"DE","org":)" + hostile_json(name) + "}";
  });
}

std::optional<std::string> hostile_host(const std::string& ip) {
  for (int i = 0; i < hostile_names().size(); ++i) {
    if (ip == hostile_ip(i)) return hostile_names()[i].toStdString();
  }
  return std::nullopt;
}

MethodScript hostile_screen_script() {
  // Starts from the Monitor answers, so the process rows with pids from 100 are there, and the
  // connections below use the same pids.
  MethodScript s = hostile_monitor_script();
  s.answers["GetConnections"] = reply_result(R"({"connections":)" + hostile_array([](int i, const QString& name) {
    return R"({"pid":)" + std::to_string(100 + i) + R"(,"process_name":)" + hostile_json(name) +
           R"(,"remote_ip":")" + hostile_ip(i) + R"(","remote_port":443,"local_port":50000,"protocol":"Tcp","state":"Established"})";
  }) + "}");
  s.answers["GetHostTraffic"] = reply_result(hostile_traffic());
  s.answers["GetNetworkDetail"] = reply_result(R"({"on":true})");
  s.answers["GetTopConsumers"] = reply_result(hostile_array([](int i, const QString& name) {
    return R"({"name":)" + hostile_json(name) + R"(,"points":[[1,)" + std::to_string(60 - i) +
           R"(]],"cores":0.5,"memory_bytes":1048576})";
  }));
  s.answers["GetSessionUsage"] = reply_result(R"({"since":0,"until":3600,"sessions":)" +
                                              hostile_array([](int, const QString& name) {
    // The same name stands for the session, the project path, who started it, the agent and the
    // process inside, so each place where a session is drawn is tried.
    return R"({"session":)" + hostile_json(name) + R"(,"project":)" + hostile_json(QStringLiteral("/home/") + name) +
           R"(,"started_by":)" + hostile_json(name) + R"(,"agent":)" + hostile_json(name) +
           R"(,"cores":1.5,"memory_bytes":2097152,"energy_watts":0,"processes":[{"name":)" + hostile_json(name) +
           R"(,"cores":1,"memory_bytes":1024,"energy_watts":0}]})";
  }) + "}");
  s.answers["GetClassBreakdown"] = reply_result(R"([{"class":"app","total_score":10,"process_count":4,"energy_watts":0}])");
  s.answers["GetBatteryHistory"] = reply_result("[]");
  // An hour of history, for the History tab's cards and the moment under the pointer.
  std::string states = "[";
  std::string resources = "[";
  for (int i = 0; i < 30; ++i) {
    // 30 samples 120 seconds apart fill the hour: the first is 3480 seconds before 1765760000 and
    // the last exactly on it, the time to which the tests set the client's clock.
    const auto at = std::to_string(1765760000 - 3600 + 120 * (i + 1));
    states += std::string(i ? "," : "") + R"({"total_ram":17179869184,"available_ram":6442450944,)"
              R"("compressed_ram":0,"swap_used":0,"swap_total":0,"load_avg":[2.0,1,1],)"
              R"("thermal_state":"Unknown","logical_cores":8,"timestamp":)" + at + "}";
    resources += std::string(i ? "," : "") + R"({"timestamp":)" + at +
                 R"(,"total_cpu_ns":)" + std::to_string(60 + i) + R"(e9,"total_disk_read":1e6,"total_disk_write":5e5,)"
                 R"("total_net_io":2e6,"monitored_mem_avg":1e9,"monitored_score_avg":10,"resolution_secs":60})";
  }
  s.answers["GetSystemStateHistory"] = reply_result(states + "]");
  s.answers["GetSystemResourceHistory"] = reply_result(resources + "]");
  s.answers["GetTopAt"] = reply_result(hostile_array([](int i, const QString& name) {
    // Values run from 5 down to 1, so the first name is the top process at any moment asked for.
    // The test of History's peak note relies on that.
    return R"({"name":)" + hostile_json(name) + R"(,"value":)" + std::to_string(5 - i) + "}";
  }));
  s.answers["ListWatches"] = reply_result("[]");
  s.answers["GetStatus"] = reply_result(R"({"version":"1.0.3","process_count":12,"uptime_secs":60,"privileged":false})");
  s.answers["GetBuildWarning"] = reply_result(R"({"min_builds":3,"min_minutes":10})");
  s.answers["GetRecordingCost"] =
      reply_result(R"({"processes":200,"rows_per_hour":24000,"bytes_per_row":200,"bytes_per_hour":4800000})");
  // Diagnose: the fixture's paths, resolvers, owners and programs, each renamed to a hostile name.
  const std::vector<std::pair<std::string, int>> renamed = {
      {"\"Office VPN\"", 0}, {"\"Home router\"", 1}, {"\"Google\"", 2}, {"\"Cloudflare\"", 3},
      {"\"Example Transit\"", 4}, {"\"Example Hosting\"", 0}, {"\"firefox\"", 1}, {"\"Spotify\"", 2},
      {"\"ssh\"", 3}, {"\"curl\"", 4}};
  for (const char* method : {"GetNetworkPaths", "CompareDns", "LookupGeo", "StartDiagnose", "StopDiagnose"}) {
    // Works on a copy, so the shared fixture keeps its names. at() throws for a method the fixture
    // does not have, which stops the test rather than leaving a screen empty.
    std::string result = testkit::diagnose_fixture().results.at(method);
    for (const auto& [from, to] : renamed) {
      // The quotes belong to the search, so "\"ssh\"" matches a whole JSON string and not part of
      // a longer one; hostile_json() puts quotes back. The search goes on one character after the
      // last replacement, so it does not meet the same spot again.
      for (auto at = result.find(from); at != std::string::npos; at = result.find(from, at + 1)) {
        result.replace(at, from.size(), hostile_json(hostile_names()[to]));
      }
    }
    s.answers[method] = reply_result(result);
  }
  return s;
}

// The Settings form over in-memory preferences and a primary interface whose name holds every
// hostile name; the form goes before what it reads.
class HostileSettings final : public QWidget {
 public:
  explicit HostileSettings(core::DaemonClient& client) {
    core::NetworkIdentity::Options n;
    n.primary = [] {
      QString all;
      for (const auto& name : hostile_names()) all += name + QLatin1Char(' ');
      return core::PrimaryAddress{all.toStdString(), "192.0.2.20", std::nullopt};
    };
    // Lookup is off, and the scheduler and the fetcher do nothing but return an empty cancel, so
    // the form starts no timer and asks no server for an address.
    n.lookupEnabled = [] { return false; };
    n.schedule = [](std::chrono::milliseconds, std::function<void()>) -> core::Cancel { return [] {}; };
    n.fetchPublicIp = [](model::IPFamily, std::function<void(core::PublicIpResult)>) -> core::Cancel { return [] {}; };
    network_ = std::make_unique<core::NetworkIdentity>(std::move(n));
    // Run before the view is built, so the interface name is already there when the form first
    // reads it.
    network_->refresh(false);
    SettingsView::Hooks h;
    h.network = network_.get();
    h.sampler = &sampler_;
    h.preferences = &store_;
    h.postPreferences = [] {};
    h.observePreferences = [](std::function<void()>) -> core::ObserverToken { return nullptr; };
    h.setLoginItem = [](bool) {};
    h.authorize = [] {};
    h.authorizeAvailable = [] { return false; };
    h.lookupInfo = QStringLiteral("Stub");
    client.fetchStatus();
    view_ = new SettingsView(client, h, this);
  }
  // Qt would delete the view as a child, but only in the QWidget destructor, which runs after the
  // members are gone. The view would then outlive the network, sampler and store it points to.
  ~HostileSettings() override { delete view_; }
  // The wrapper has no layout, so it passes its own size on.
  void resizeEvent(QResizeEvent*) override { view_->resize(size()); }

 private:
  core::MemoryPreferenceStore store_;
  core::MenuBarSampler sampler_{core::MenuBarSampler::Preferences{}};
  std::unique_ptr<core::NetworkIdentity> network_;
  SettingsView* view_ = nullptr;
};

// The name does more than label failures: the width test skips "settings" and gives "process
// inspector" a narrower window by comparing it, and it also forms the picture's file name.
struct HostileScreen {
  const char* name;
  // Builds the screen over a linked client whose process list holds the hostile rows.
  std::function<std::unique_ptr<QWidget>(core::DaemonClient&, core::HostNames&)> make;
  // What a person does first to bring the names out, if anything.
  std::function<void(QWidget&)> then = {};
};

const std::vector<HostileScreen>& hostile_screens() {
  // Built once and shared by the tests. That is sound because the recipes capture nothing: names
  // are looked up when a recipe runs, so a replaced list takes effect.
  static const std::vector<HostileScreen> screens{
      {"connections table",
       [](core::DaemonClient& client, core::HostNames& hosts) {
         ConnectionsTabView::Hooks h;
         h.hosts = &hosts;
         // A fixed locale keeps country names and numbers the same on all machines.
         h.locale = "en_US";
         return std::make_unique<ConnectionsTabView>(client, std::nullopt, h);
       }},
      {"connections overview",
       [](core::DaemonClient& client, core::HostNames&) {
         // Asked for before the view exists; the answer comes later through the event loop, which
         // the tests go on running.
         client.fetchTopHosts(500);
         ConnectionsOverviewView::Options o;
         o.hostName = hostile_host;
         o.reverseDns = [] { return true; };
         o.locale = "en_US";
         return std::make_unique<ConnectionsOverviewView>(client, nullptr, o);
       }},
      {"map",
       [](core::DaemonClient& client, core::HostNames&) {
         client.fetchTopHosts(500);
         ConnectionsMapView::Options o;
         o.hostName = hostile_host;
         o.locale = "en_US";
         return std::make_unique<ConnectionsMapView>(client, nullptr, o);
       },
       // The destinations show under a chosen country.
       [](QWidget& w) { static_cast<ConnectionsMapView&>(w).setFilter({std::nullopt, std::nullopt, "DE"}); }},
      {"history",
       [](core::DaemonClient& client, core::HostNames&) { return std::make_unique<HistoryTabView>(client); },
       // The moment under the pointer names its top processes.
       [](QWidget& w) {
         auto& history = static_cast<HistoryTabView&>(w);
         // The chart appears once the history answers have arrived, so it is waited for before its
         // size is used.
         testing::run_until([&] { return history.resourceCard(model::history::Resource::Cpu)->chart() != nullptr; });
         auto* chart = history.resourceCard(model::history::Resource::Cpu)->chart();
         const QPointF at(chart->width() / 2.0, chart->height() / 2.0);
         // A made-up mouse move to the middle of the chart, which falls within the hour of
         // samples. It makes the panel ask for the top processes at that moment, and their names
         // arrive as rows later.
         QMouseEvent move(QEvent::MouseMove, at, chart->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
         QApplication::sendEvent(chart, &move);
         testing::run_until([&] { return !history.panel()->rows().empty(); });
       }},
      {"diagnose",
       [](core::DaemonClient& client, core::HostNames& hosts) {
         DiagnoseView::Options o;
         o.hosts = &hosts;
         o.systemTargets = [] { return testkit::diagnose_fixture().systemTargets; };
         o.publicResolvers = [] { return std::vector<std::string>{"127.0.0.2"}; };
         // A fixed random value and a clock that stands still make each run of this screen alike.
         o.random = [] { return std::uint64_t{99}; };
         o.clock = [] { return 5000.0; };
         client.fetchTopHosts(500);
         return std::make_unique<DiagnoseView>(client, nullptr, o);
       }},
      {"usage",
       [](core::DaemonClient& client, core::HostNames&) {
         UsageTabView::Hooks h;
         h.hostNamer = [] { return new AddressOnlyNamer; };
         return std::make_unique<UsageTabView>(client, [](std::optional<QString>, std::optional<QString>) {}, h);
       }},
      {"process inspector",
       [](core::DaemonClient& client, core::HostNames&) {
         // front() needs a non-empty list; the tests wait for the rows before they call a recipe.
         const auto live = client.topProcesses().front();
         return std::make_unique<ProcessInspectorView>(QString::fromStdString(live.sample.name), live,
                                                       ProcessInspectorView::Mode::Now, client, [] {});
       }},
      {"settings",
       [](core::DaemonClient& client, core::HostNames&) { return std::make_unique<HostileSettings>(client); }},
  };
  return screens;
}

TEST(PlainText, EveryScreenShowsHostileNamesAsWritten) {
  for (const auto& screen : hostile_screens()) {
    SCOPED_TRACE(screen.name);
    // Each screen gets its own daemon and client, so nothing one screen fetched can make up for
    // what the next does not show. The widget is declared last and so goes first.
    FakeDaemon daemon(by_method, hostile_screen_script());
    core::DaemonClient client;
    core::HostNames hosts{hostile_host};
    client.setSocketPath(QString::fromStdString(daemon.socket_path()));
    client.setWallClock([] { return 1765760000.0; });
    client.connect();
    ASSERT_TRUE(testing::run_until([&] { return client.isConnected(); }));
    client.sendProcessView();
    // Connecting is not enough: the process inspector's recipe takes the first row as it is built.
    ASSERT_TRUE(testing::run_until([&] { return client.topProcesses().size() == std::size_t(hostile_names().size()); }));
    auto widget = screen.make(client, hosts);
    widget->resize(1280, 800);
    widget->show();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    // Runs after show(), because the history step needs a chart with a laid-out size.
    if (screen.then) screen.then(*widget);
    // Ready once some text carries a name; a screen that never shows one fails here.
    EXPECT_TRUE(testing::run_until([&] {
      for (const auto& t : texts_under(*widget)) {
        for (const auto& name : hostile_names()) {
          if (t.raw.contains(name) || t.raw.contains(name.toHtmlEscaped())) return true;
        }
      }
      return false;
    })) << screen.name << " shows no name";
    // The first name to appear ends the wait above, so a few more rounds let the remaining texts
    // settle before all are judged.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_GT(expect_names_as_written(texts_under(*widget), screen.name), 0);
    if (const char* dir = std::getenv("ONDARA_PLAIN_TEXT_SHOTS")) {
      widget->grab().save(QString::fromLocal8Bit(dir) + QLatin1Char('/') +
                          QString::fromLatin1(screen.name).replace(QLatin1Char(' '), QLatin1Char('-')) +
                          QStringLiteral(".png"));
    }
  }
}

// Where a screen lets a name widen it: a scroll area that must scroll sideways, or a widget that
// reaches past the screen's right edge. Empty when every name is cut within its place.
std::vector<std::string> sideways_overflows(QWidget& screen) {
  std::vector<std::string> out;
  const auto where = [](const QWidget& w) {
    return std::string(w.metaObject()->className()) + "#" + w.objectName().toStdString();
  };
  // A layout gives way no further than its minimum. If that is more than the width given, a window
  // would be forced wider even though no widget sticks out yet.
  if (screen.minimumSizeHint().width() > screen.width()) {
    out.push_back("the screen asks for " + std::to_string(screen.minimumSizeHint().width()) + " px");
  }
  for (auto* area : screen.findChildren<QAbstractScrollArea*>()) {
    // A scroll bar's maximum is how far the content exceeds the viewport, so anything above 0
    // means a name has widened it. isVisibleTo() leaves out pages that are hidden within the
    // screen.
    if (area->isVisibleTo(&screen) && area->horizontalScrollBar()->maximum() > 0) {
      out.push_back(where(*area) + " scrolls sideways by " + std::to_string(area->horizontalScrollBar()->maximum()));
    }
  }
  for (auto* w : screen.findChildren<QWidget*>()) {
    if (!w->isVisibleTo(&screen) || qobject_cast<QScrollBar*>(w) != nullptr) continue;
    // What a scroll area holds is judged by the area itself.
    bool scrolled = false;
    // Goes up to the screen itself but does not test it. Contents of a scroll area may well reach
    // past the edge without widening the screen.
    for (QWidget* up = w->parentWidget(); up != nullptr && up != &screen; up = up->parentWidget()) {
      if (qobject_cast<QAbstractScrollArea*>(up) != nullptr) scrolled = true;
    }
    if (scrolled) continue;
    // The right edge in the screen's own coordinates, whatever the nesting. One pixel is allowed:
    // at 935 wide, 936 passes and 937 is reported.
    const int right = w->mapTo(&screen, QPoint(w->width(), 0)).x();
    if (right > screen.width() + 1) out.push_back(where(*w) + " reaches " + std::to_string(right));
  }
  return out;
}

// A process, a host, a network and a session each named with 200 characters: every screen cuts the
// names within their places at the width a window of the default size gives it (935 px; the
// inspector its 320), and none scrolls sideways.
TEST(PlainText, EveryScreenKeepsTwoHundredCharacterNamesWithinItsWidth) {
  // Puts the names back however the test ends. A failed ASSERT returns at once, and without this
  // the tests after it would run with the long names.
  struct Restore {
    ~Restore() { current_hostile_names() = kHostileNames; }
  } restore;
  QStringList long_names;
  // 1 + 197 + 2 = 200 characters. The digit at the end keeps the five apart, so they are not
  // merged into one process or host.
  for (int i = 0; i < 5; ++i) long_names << QStringLiteral("l") + QString(197, QLatin1Char('o')) + QStringLiteral("g%1").arg(i);
  current_hostile_names() = long_names;
  for (const auto& screen : hostile_screens()) {
    if (std::string_view(screen.name) == "settings") continue;  // a window of its own size
    SCOPED_TRACE(screen.name);
    FakeDaemon daemon(by_method, hostile_screen_script());
    core::DaemonClient client;
    core::HostNames hosts{hostile_host};
    client.setSocketPath(QString::fromStdString(daemon.socket_path()));
    client.setWallClock([] { return 1765760000.0; });
    client.connect();
    ASSERT_TRUE(testing::run_until([&] { return client.isConnected(); }));
    client.sendProcessView();
    ASSERT_TRUE(testing::run_until([&] { return client.topProcesses().size() == std::size_t(long_names.size()); }));
    auto widget = screen.make(client, hosts);
    // The inspector is a side panel, so it is held to its own narrow width rather than to that of
    // a window.
    const int width = std::string_view(screen.name) == "process inspector" ? 320 : 935;
    widget->resize(width, 700);
    widget->show();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    if (screen.then) screen.then(*widget);
    testing::run_until([&] {
      for (const auto& t : texts_under(*widget)) {
        // Looks for a run of the letter and not for the name, because a label that has cut the
        // name no longer holds all of it.
        if (t.raw.contains(QStringLiteral("ooooo"))) return true;
      }
      return false;
    });
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    // Comparing with an empty list, rather than asking for emptiness, makes a failure print each
    // widget that sticks out and by how much.
    EXPECT_EQ(sideways_overflows(*widget), std::vector<std::string>{});
    if (const char* dir = std::getenv("ONDARA_PLAIN_TEXT_SHOTS")) {
      widget->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/long-") +
                          QString::fromLatin1(screen.name).replace(QLatin1Char(' '), QLatin1Char('-')) +
                          QStringLiteral(".png"));
    }
  }
}

// Names that turn text round (U+202E) or break it (a line feed): every text built from them, the
// headlines of the sidebar and the tray, the tray's tool-tip and History's peak notes among them,
// goes through the one shown-text path. The mark stands where the character was, the level words
// keep their place after the name, and no note is cut at the line feed.
TEST(PlainText, HeadlinesToolTipsAndNotesMarkWhatWouldTurnOrBreakAName) {
  struct Restore {
    ~Restore() { current_hostile_names() = kHostileNames; }
  } restore;
  const QString line_fed = QStringLiteral("nl\nname");
  const QString reversed = QStringLiteral("invoice") + QChar(0x202E) + QStringLiteral("txt.exe");
  // The first is History's peak, the second leads the headline; the fixture names five.
  current_hostile_names() = {line_fed, reversed, QStringLiteral("x3"), QStringLiteral("x4"), QStringLiteral("x5")};
  const QString mark(QChar(0xFFFD));
  // One mark for one character: nothing is dropped, so the person can see where the name held
  // something odd.
  const QString shown_reversed = QStringLiteral("invoice") + mark + QStringLiteral("txt.exe");
  const QString shown_line_fed = QStringLiteral("nl") + mark + QStringLiteral("name");
  const double now = 1765760000.0;
  // The script copies the names into its answers as it is built, so it has to come after the list
  // was replaced.
  FakeDaemon daemon(by_method, hostile_screen_script());
  core::DaemonClient client;
  client.setSocketPath(QString::fromStdString(daemon.socket_path()));
  client.setWallClock([now] { return now; });
  client.connect();
  ASSERT_TRUE(testing::run_until([&] { return client.isConnected(); }));
  client.sendProcessView();
  ASSERT_TRUE(testing::run_until([&] { return client.topProcesses().size() == 5; }));
  model::SystemState state;
  state.total_ram = 16ull << 30;
  state.available_ram = 8ull << 30;
  state.timestamp = std::uint64_t(now);
  client.setSystemState(state);

  // Every text of a screen: labels, tool-tips, and the elided notes of the cards.
  const auto all_texts = [](QWidget& root) {
    // Takes the text as the widget holds it, not as read, because these two characters must be
    // gone before Qt gets the text. Elided labels are asked for theirs directly.
    QStringList out;
    for (const auto& t : texts_under(root)) out << t.raw;
    for (auto* elided : root.findChildren<ElidedLabel*>()) out << elided->text();
    return out;
  };
  const auto expect_marked = [&](const QStringList& texts, const std::string& screen) {
    for (const auto& text : texts) {
      EXPECT_FALSE(text.contains(QChar(0x202E))) << screen << ": " << text.toStdString();
      // Looks for the name with its line feed, not for any line feed, since a tool-tip may have
      // lines of its own.
      EXPECT_FALSE(text.contains(line_fed)) << screen << ": " << text.toStdString();
    }
  };

  MainWindow window(client);
  window.resize(1120, 760);
  window.show();
  QCoreApplication::processEvents();
  const HeaderStatus header = window.headerStatus();
  // All five processes are critical: one is named and the other four are counted, hence "+4".
  EXPECT_EQ(header.headline, shown_reversed + QStringLiteral(" critical +4"));
  expect_marked(all_texts(window), "sidebar");
  auto* headline = window.findChild<QLabel*>(QStringLiteral("headline"));
  ASSERT_NE(headline, nullptr);
  // Compares the end alone: the level and the count must still close the headline, however the
  // label presents the name. An unmarked U+202E would draw them in reverse order.
  EXPECT_TRUE(headline->text().endsWith(QStringLiteral(" critical +4"))) << headline->text().toStdString();

  core::MenuBarSampler sampler(core::MenuBarSampler::Preferences{});
  TrayAgent::Options o;
  o.probes.root_answers = [] { return false; };
  o.probes.user_answers = [] { return false; };
  o.periods = {std::chrono::hours(1), std::chrono::hours(1)};
  o.tray_available = [] { return true; };
  o.sampler = &sampler;
  // Neither probe answers here, so the agent takes its data from the window's client, and the tray
  // has to give the same headline as the sidebar.
  o.window_client = [&client]() -> core::DaemonClient* { return &client; };
  TrayAgent tray(o);
  tray.start();
  tray.draw();
  tray.showStatus();
  const QString tip = read_as(tray.trayIcon()->toolTip(), Qt::AutoText);
  EXPECT_TRUE(tip.startsWith(QStringLiteral("Ondara: ") + shown_reversed + QStringLiteral(" critical +4")))
      << tip.toStdString();
  expect_marked({tip}, "tray tool-tip");
  expect_marked(all_texts(*tray.popup()), "tray popup");
  EXPECT_TRUE(all_texts(*tray.popup()).contains(shown_reversed + QStringLiteral(" critical +4")));
  tray.popup()->hide();
  tray.stop();

  // History: each chart's note names the peak's process.
  HistoryTabView history(client);
  history.resize(1120, 760);
  history.show();
  const auto note = [&]() -> QString {
    // Returns the first peak note, or an empty string while there is none, so the wait below can
    // poll it until the history has arrived.
    for (const auto& text : all_texts(history)) {
      if (text.startsWith(QStringLiteral("Peak "))) return text;
    }
    return {};
  };
  ASSERT_TRUE(testing::run_until([&] { return !note().isEmpty(); })) << "History shows no peak note";
  // The colon before and the comma after frame the name, so the test fails if the note ends at the
  // line feed or drops the second half of the name.
  EXPECT_TRUE(note().contains(QStringLiteral(": ") + shown_line_fed + QStringLiteral(", "))) << note().toStdString();
  expect_marked(all_texts(history), "history");
  if (const char* dir = std::getenv("ONDARA_PLAIN_TEXT_SHOTS")) {
    window.grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/reversed-name-sidebar.png"));
  }
}

}  // namespace
}  // namespace ondara::ui
