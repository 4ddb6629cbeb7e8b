/*
 * Shows the traffic of one process per remote host, one line each, or a placeholder when there is
 * nothing to list. refresh() runs at construction and at every change of the client: it gives the
 * fetch task its key, reads the history back from the client and rebuilds the lines only if the
 * entries differ. Host names are filled in separately by updateNames(), so a name that arrives
 * late does not rebuild the lines. shown_, lines_ and names_ run in parallel, with one index
 * standing for the same host in all three.
 */
#include "ondara/ui/inspector/process_traffic_card.hpp"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "ondara/core/link/daemon_client.hpp"
#include "ondara/model/inspector/process_panels.hpp"
#include "ondara/ui/kit/app_theme.hpp"
#include "ondara/ui/kit/host_namer.hpp"
#include "ondara/ui/kit/inspector_card.hpp"
#include "ondara/ui/kit/keyed_task.hpp"
#include "ondara/ui/kit/section_card.hpp"
#include "ondara/ui/kit/symbols.hpp"
#include "ondara/ui/kit/tool_tip.hpp"

namespace ondara::ui {
namespace {

// Used for the header and the traffic amounts; addresses, host names and process names go through
// shownText instead.
QString trafficText(const std::string& text) { return QString::fromStdString(text); }

// A whole line that acts as one flat button: Tab, Enter and Space reach it.
class TrafficLineButton final : public QPushButton {
 public:
  explicit TrafficLineButton(QWidget* parent = nullptr) : QPushButton(parent) {
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
  }
  // QPushButton takes its size from its own text and icon and ignores a layout placed inside it,
  // so without these two overrides the line would not get the room its labels need.
  QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QPushButton::sizeHint(); }
  QSize minimumSizeHint() const override {
    return layout() ? layout()->minimumSize() : QPushButton::minimumSizeHint();
  }
};

}  // namespace

ProcessTrafficCard::ProcessTrafficCard(const QString& process, core::DaemonClient& client,
                                       OpenConnections openConnections, HostNamer* hosts, QWidget* parent)
    : QWidget(parent),
      process_(process),
      client_(client),
      open_(std::move(openConnections)),
      hosts_(hosts),
      header_(panelLabel({}, TextStyle::Caption2, true)),
      placeholder_(panelLabel({}, TextStyle::Caption, true)),
      list_(new QVBoxLayout) {
  const std::string name = process_.toStdString();
  // The task returns nothing of its own: the history stays with the client, where refresh() reads
  // it.
  fetch_ = std::make_unique<KeyedTask>([this, name](const std::string&) -> std::shared_ptr<void> {
    client_.fetchConnectionHistory(name);
    return nullptr;
  });
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  auto* headerRow = new QHBoxLayout;
  headerRow->addWidget(header_);
  headerRow->addStretch(1);
  // Without an open callback the card only displays: there is no Connections button and the lines
  // are plain widgets.
  if (open_) {
    connections_ = new QToolButton;
    connections_->setText(QStringLiteral("Connections"));
    connections_->setIcon(symbolIcon("arrow.up.right", palette().color(QPalette::ButtonText)));
    connections_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connections_->setFont(AppTheme::font(TextStyle::Caption));
    connections_->setFocusPolicy(Qt::StrongFocus);
    connections_->setToolTip(plain_tool_tip(QStringLiteral("Show live connections for ") + shownText(name)));
    // No address is given here, so the connections are opened for the process as a whole; a click
    // on a line passes its address as well.
    QObject::connect(connections_, &QToolButton::clicked, this, [this] { open_(process_, std::nullopt); });
    headerRow->addWidget(connections_);
  }
  column->addLayout(headerRow);
  placeholder_->setWordWrap(true);
  placeholder_->setObjectName(QStringLiteral("trafficPlaceholder"));
  column->addWidget(placeholder_);
  list_->setSpacing(6);
  column->addLayout(list_);
  card_ = new SectionCard(QStringLiteral("Traffic per Host"), std::nullopt, content);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(card_);
  QObject::connect(&client_, &core::DaemonClient::changed, this, &ProcessTrafficCard::refresh);
  if (hosts_) QObject::connect(hosts_, &HostNamer::namesChanged, this, &ProcessTrafficCard::updateNames);
  refresh();
}

ProcessTrafficCard::~ProcessTrafficCard() = default;

// Can be entered again from within itself, when a step of the loop makes the client emit
// `changed`. The inner call only sets again_ and returns, and the outer one then makes another
// pass with fresh values. Several such calls during one pass cost a single extra pass, and the
// loop ends after a pass without one.
void ProcessTrafficCard::refresh() {
  if (refreshing_) {
    again_ = true;
    return;
  }
  refreshing_ = true;
  do {
    again_ = false;
    // Read once per pass, so that the key, the header, the entries and the placeholder all speak
    // of the same window.
    const auto window = client_.selectedWindow();
    const std::string name = process_.toStdString();
    fetch_->setKey(model::Inspector::fetch_key(name, window, client_.isConnected()));
    header_->setText(trafficText(model::TrafficCard::header(window)));
    const auto entries =
        model::TrafficCard::entries(name, window, client_.connectionHistoryScope(), client_.connectionHistory());
    // A fetch failure is reported only when there are no entries; lines that can be shown take
    // precedence over it.
    if (entries.empty()) {
      std::optional<std::string> failure;
      if (client_.connectionHistoryFailure()) failure = client_.connectionHistoryFailure()->toStdString();
      placeholder_->setText(shownText(
          model::TrafficCard::placeholder(name, window, client_.connectionHistoryScope(), failure)));
    }
    placeholder_->setVisible(entries.empty());
    // The client changes for many reasons that do not touch this list. Keeping the widgets when
    // the entries are equal preserves keyboard focus and spares the layout work.
    if (entries != shown_) rebuildLines(entries);
  } while (again_);
  refreshing_ = false;
}

void ProcessTrafficCard::rebuildLines(const std::vector<model::HostTraffic>& entries) {
  // Deleting a line also takes it out of the layout and destroys its labels, so the pointers in
  // names_ are dangling from here on and are cleared along with lines_.
  for (auto* line : lines_) delete line;
  lines_.clear();
  names_.clear();
  shown_ = entries;
  for (const auto& row : entries) {
    QWidget* line = open_ ? static_cast<QWidget*>(new TrafficLineButton) : new QWidget;
    auto* h = new QHBoxLayout(line);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    auto* address = new QVBoxLayout;
    address->setSpacing(1);
    address->addWidget(panelLabel(shownText(row.remote_ip), TextStyle::Caption));
    auto* name = new CutLabel(Qt::ElideMiddle);
    name->setFont(AppTheme::font(TextStyle::Caption2));
    setTextColor(name, AppTheme::secondaryText(palette()));
    // Hidden until updateNames() finds a name; a hidden label takes no room in the layout.
    name->hide();
    address->addWidget(name);
    h->addLayout(address, 1);
    h->addSpacing(4);
    h->addWidget(panelLabel(trafficText(row.traffic_label()), TextStyle::Caption, true), 0, Qt::AlignTop);
    if (open_) {
      // The cast holds because open_ is set, the same condition under which the line was created
      // as a button.
      auto* button = static_cast<QPushButton*>(line);
      const QString ip = QString::fromStdString(row.remote_ip);
      button->setToolTip(plain_tool_tip(QStringLiteral("Open Connections filtered to ") +
                                        shownText(process_.toStdString()) + QStringLiteral(" and ") +
                                        shownText(row.remote_ip)));
      // The button has no text of its own, only labels inside it, so a screen reader needs the
      // address given here.
      button->setAccessibleName(shownText(row.remote_ip));
      QObject::connect(button, &QPushButton::clicked, this, [this, ip] { open_(process_, ip); });
    }
    list_->addWidget(line);
    lines_.push_back(line);
    names_.push_back(name);
  }
  updateNames();
}

// Sets the name under each address in place, and hides it again where none is known. Without a
// HostNamer no line gets a name.
void ProcessTrafficCard::updateNames() {
  for (std::size_t i = 0; i < shown_.size() && i < names_.size(); ++i) {
    std::optional<std::string> name;
    if (hosts_) {
      const auto& row = shown_[i];
      name = model::TrafficCard::host_name(hosts_->reverseName(row.remote_ip), hosts_->rangeLabel(row.remote_ip),
                                           hosts_->network(row.place));
    }
    names_[i]->setVisible(name.has_value());
    if (name) names_[i]->setFullText(shownText(*name), shownTip(*name));
  }
}

QString ProcessTrafficCard::headerText() const { return header_->text(); }

// Gives the texts of each line in display order of the lines, leaving out a name that is not set.
std::vector<QStringList> ProcessTrafficCard::lineTexts() const {
  std::vector<QStringList> out;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    QStringList texts;
    for (auto* label : lines_[i]->findChildren<QLabel*>()) {
      // isHidden() and not isVisible(), which would be false for every label as long as the card
      // itself is not on screen.
      if (label->isHidden()) continue;
      auto* cut = qobject_cast<CutLabel*>(label);
      // A CutLabel may be showing a shortened text; the full one is returned, whatever the width.
      texts << (cut ? cut->fullText() : label->text());
    }
    out.push_back(texts);
  }
  return out;
}

}  // namespace ondara::ui
