// The world map over a fake daemon: clicks on the map, its chips, buttons and rows, the cards,
// hover texts, the pixels it paints, and the tab hosting it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QtGui/QImage>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>

#include "../shell/shell_test_support.hpp"
#include "ondara/core/link/daemon_client.hpp"
#include "ondara/core/network/host_names.hpp"
#include "ondara/model/kit/format.hpp"
#include "ondara/model/map/world_map.hpp"
#include "ondara/testkit/appearance.hpp"
#include "ondara/testkit/map_fixture.hpp"
#include "ondara/ui/connections/connections_tab_view.hpp"
#include "ondara/ui/kit/app_theme.hpp"
#include "ondara/ui/kit/section_card.hpp"
#include "ondara/ui/kit/traffic_bar.hpp"
#include "ondara/ui/map/connections_map_view.hpp"

namespace ondara::ui {
namespace {

using ondac::cli::testing::by_method;
using ondac::cli::testing::MethodScript;
using ondac::cli::testing::reply_result;
using Methods = std::vector<std::string>;

// Answers by method name, so each GetHostTraffic request gets the same rows, whatever window or
// limit it asks for. The traffic is raw JSON placed in the reply as its result.
MethodScript map_script(const std::string& traffic) {
  MethodScript s;
  s.answers["GetHostTraffic"] = reply_result(traffic);
  s.answers["GetConnections"] = reply_result(R"({"connections":[]})");
  s.answers["GetNetworkDetail"] = reply_result(R"({"on":true})");
  return s;
}

// A client with the fixture's rows and a map view over it, 1000 x 600.
struct MapView {
  // The order of the members matters. The fixture comes first because the daemon's script is built
  // from its traffic; the view comes last so that it is destroyed before the client it watches,
  // and the client before the daemon.
  testkit::MapFixture fixture = testkit::map_fixture();
  testing::FakeDaemon daemon;
  core::DaemonClient client;
  std::unique_ptr<ConnectionsMapView> view;

  // Without an argument the fixture's rows are served. Exactly "[]" selects the other wait below,
  // because a client that gets no rows never leaves the empty state the first wait looks at.
  explicit MapView(const std::optional<std::string>& traffic = std::nullopt)
      : daemon(by_method, map_script(traffic.value_or(fixture.traffic))) {
    testkit::use_appearance(false);
    client.setSocketPath(QString::fromStdString(daemon.socket_path()));
    client.connect();
    EXPECT_TRUE(testing::run_until([&] { return client.isConnected(); }));
    client.fetchTopHosts(500);
    if (!traffic || *traffic != "[]") {
      EXPECT_TRUE(testing::run_until([&] { return !client.topHosts().empty(); }));
    } else {
      // The answer with no rows: wait for the request to be served.
      EXPECT_TRUE(daemon.wait_for_requests(1, std::chrono::seconds(10)));
      // A served request only means that the daemon has seen it; the client still has to read the
      // reply, and nothing in the rows would show that it did.
      for (int i = 0; i < 10; ++i) QApplication::processEvents();
    }
    ConnectionsMapView::Options options;
    // The fixture's names win, then the label of a known address range. The names are copied into
    // the function, so it does not refer back to the fixture.
    options.hostName = [names = fixture.hostNames](const std::string& ip) -> std::optional<std::string> {
      if (auto it = names.find(ip); it != names.end()) return it->second;
      return core::HostNames::rangeLabel(ip);
    };
    options.locale = "en_US";
    view = std::make_unique<ConnectionsMapView>(client, nullptr, options);
    view->resize(1000, 600);
    view->show();
    settle();
  }
  // Runs the event loop several times because handling one event can post another, as a shown
  // child leads to a new layout.
  static void settle() {
    for (int i = 0; i < 4; ++i) QApplication::processEvents();
  }
  // The point of the canvas at a place in degrees.
  QPointF at(double lon, double lat) const {
    // The projection takes tenths of a degree, so Germany's 10.4 goes in as 104, and gives
    // fractions of the map's rectangle. With a rectangle that starts at x = 100 and is 800 wide, a
    // fraction of 0.5 lands at 500.
    const auto r = view->canvas()->mapRect();
    const auto p = model::CountryShapes::project(lon * 10, lat * 10);
    return {r.x + p.x * r.width, r.y + p.y * r.height};
  }
  // Sends the press and the release straight to the canvas, so neither the window system nor a
  // widget on top decides who gets them. The release names the left button as its cause but lists
  // no button as still held.
  void click(double lon, double lat) {
    const QPointF p = at(lon, lat);
    QMouseEvent press(QEvent::MouseButtonPress, p, view->canvas()->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, p, view->canvas()->mapToGlobal(p), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(view->canvas(), &press);
    QApplication::sendEvent(view->canvas(), &release);
    settle();
  }
  template <class T>
  T* child(const char* name) const { return view->findChild<T*>(QString::fromLatin1(name)); }
  template <class T>
  std::vector<T*> visible(const char* name) const {
    // Rows can exist while they or a parent are hidden, so a plain search by name would count too
    // many. Visibility is asked relative to the view, which leaves the state of the window itself
    // out of it.
    std::vector<T*> out;
    for (auto* w : view->findChildren<T*>(QString::fromLatin1(name))) {
      if (w->isVisibleTo(view.get())) out.push_back(w);
    }
    return out;
  }
  // The label must exist: a name that is not found gives null, and this reads through it.
  QString label(const char* name) const { return child<QLabel>(name)->text(); }
};

// Longitude first, then latitude, in degrees, as at() and click() take them. Each point lies well
// inside its country, so that the pixels around it have the same colour on a small map too.
constexpr double kGermany[] = {10.4, 51.1};
constexpr double kBrazil[] = {-47.9, -15.8};
constexpr double kLesotho[] = {28.2, -29.6};
constexpr double kSouthAfrica[] = {22.0, -31.0};
constexpr double kAustralia[] = {134.0, -25.0};
constexpr double kSea[] = {-30.0, 0.0};

// Builds the filter up and takes it down again one part at a time: country, then app, then the
// country off by a second click on the map, then the app off by its chip. Each stage checks that
// the other part is left alone.
TEST(ConnectionsMap, AClickOnACountryFiltersAndASecondClickClears) {
  MapView m;
  EXPECT_TRUE(m.child<QLabel>("filterHint")->isVisibleTo(m.view.get()));
  EXPECT_FALSE(m.child<SectionCard>("destinationsCard")->isVisibleTo(m.view.get()));
  EXPECT_EQ(m.child<SectionCard>("countriesCard")->subtitle(), QStringLiteral("12"));
  EXPECT_EQ(m.visible<SliceRow>("countryRow").size(), 12U);

  m.click(kBrazil[0], kBrazil[1]);  // no traffic: nothing happens
  EXPECT_EQ(m.view->filter(), model::TrafficFilter{});

  m.click(kGermany[0], kGermany[1]);
  EXPECT_EQ(m.view->filter().country, std::optional<std::string>("DE"));
  EXPECT_FALSE(m.child<QLabel>("filterHint")->isVisibleTo(m.view.get()));
  auto* chip = m.child<QToolButton>("chipCountry");
  ASSERT_NE(chip, nullptr);
  EXPECT_EQ(chip->text(), QStringLiteral("🇩🇪 Germany  ✕"));
  EXPECT_EQ(chip->toolTip(), QStringLiteral("Clear this filter"));
  EXPECT_EQ(chip->accessibleName(), QStringLiteral("Clear this filter"));
  EXPECT_EQ(chip->accessibleDescription(), QStringLiteral("🇩🇪 Germany"));
  auto* destinations = m.child<SectionCard>("destinationsCard");
  EXPECT_TRUE(destinations->isVisibleTo(m.view.get()));
  EXPECT_EQ(destinations->subtitle(), QStringLiteral("13 hosts"));
  // The card lists 12 of the 13 hosts, and the line below it accounts for the rest: 13 - 12 = 1.
  EXPECT_EQ(m.visible<QWidget>("destinationRow").size(), 12U);
  EXPECT_EQ(m.label("moreDestinations"), QStringLiteral("+ 1 more"));
  // The first destination has a name: the name first, the address first in the details.
  EXPECT_EQ(m.visible<QLabel>("destinationName").front()->text(), QStringLiteral("www.rhein-hosting.example"));
  EXPECT_EQ(m.visible<QLabel>("destinationDetails").front()->accessibleName(),
            QStringLiteral("192.0.2.10 · Rhein Hosting · firefox"));
  EXPECT_EQ(m.child<SectionCard>("appsCard")->subtitle(), QStringLiteral("↓ received ↑ sent"));
  EXPECT_EQ(m.visible<SliceRow>("appRow").size(), 3U);
  // The Countries card still lists every country, Germany selected.
  const auto rows = m.visible<SliceRow>("countryRow");
  // The list is not narrowed by its own filter, otherwise choosing a country would leave no other
  // country to choose from.
  EXPECT_EQ(rows.size(), 12U);
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](SliceRow* r) { return r->selected(); }), 1);
  // The expected total is worked out from the client's rows with the view's current filter, so
  // this checks that the footer follows the filter and not a fixed number.
  EXPECT_EQ(m.label("footerTotal"), QString::fromStdString(model::format::bytes(
                                        model::TrafficBreakdown::totals(m.client.topHosts(), m.view->filter()).total())));

  // An app from the Apps card: the country stays, the map shades that app's traffic alone.
  m.visible<SliceRow>("appRow").back()->click();
  // The click changes the filter, and the cards and chips are looked up by name again only after
  // the events that follow it have run.
  m.settle();
  ASSERT_TRUE(m.view->filter().process.has_value());
  EXPECT_EQ(m.view->filter().country, std::optional<std::string>("DE"));
  EXPECT_TRUE(m.child<QToolButton>("chipApp")->text().startsWith(QStringLiteral("App: ")));
  EXPECT_EQ(m.visible<SliceRow>("appRow").size(), 3U);  // the other apps stay listed

  // The same country again switches it off; the app chosen from the card has to survive that.
  m.click(kGermany[0], kGermany[1]);
  EXPECT_FALSE(m.view->filter().country.has_value());
  EXPECT_TRUE(m.view->filter().process.has_value());
  m.child<QToolButton>("chipApp")->click();
  m.settle();
  EXPECT_EQ(m.view->filter(), model::TrafficFilter{});
  EXPECT_FALSE(m.child<SectionCard>("appsCard")->isVisibleTo(m.view.get()));
}

// Calls hoverAt() directly instead of moving the pointer, so the tooltip depends on the place
// alone and no hover delay has to be waited for.
TEST(ConnectionsMap, HoverShowsOnlyCountriesWithTraffic) {
  MapView m;
  auto* canvas = m.view->canvas();
  auto* tip = canvas->tooltip();
  canvas->hoverAt(m.at(kGermany[0], kGermany[1]));
  ASSERT_TRUE(tip->isVisible());
  QStringList texts;
  for (auto* l : tip->findChildren<QLabel*>()) texts << l->text();
  EXPECT_EQ(texts, (QStringList{QStringLiteral("🇩🇪 Germany"), QStringLiteral("↓ 1.5 GB · ↑ 81.8 MB"), QStringLiteral("13 hosts")}));
  // A tooltip that took mouse events would get between the pointer and the canvas.
  EXPECT_TRUE(tip->testAttribute(Qt::WA_TransparentForMouseEvents));

  // Lesotho lies wholly inside South Africa. It has one host and South Africa has no traffic, so a
  // tip here shows that the inner country is found and not the one around it.
  canvas->hoverAt(m.at(kLesotho[0], kLesotho[1]));
  ASSERT_TRUE(tip->isVisible());
  EXPECT_EQ(tip->findChildren<QLabel*>().back()->text(), QStringLiteral("1 host"));
  // Two apps to one address count two rows.
  canvas->hoverAt(m.at(-100.0, 40.0));
  EXPECT_EQ(tip->findChildren<QLabel*>().back()->text(), QStringLiteral("7 hosts"));

  // The sea belongs to no country, while Brazil and South Africa are countries without traffic.
  // The tip is still up from the step before, so the first pass also proves that it gets hidden.
  for (const auto* place : {kSea, kBrazil, kSouthAfrica}) {
    canvas->hoverAt(m.at(place[0], place[1]));
    EXPECT_FALSE(tip->isVisible()) << place[0];
  }
  // Shown again first, so that the pointer leaving has a tip to hide.
  canvas->hoverAt(m.at(kGermany[0], kGermany[1]));
  canvas->hoverAt(std::nullopt);  // the pointer left
  EXPECT_FALSE(tip->isVisible());
}

// Local and unknown traffic have no shape on the map to click, so these buttons set the filter in
// its place.
TEST(ConnectionsMap, TotalButtonsFilterTheLocalNetworkAndTheUnknown) {
  MapView m;
  auto* local = m.child<QToolButton>("totalLocal");
  auto* unknown = m.child<QToolButton>("totalUnknown");
  ASSERT_NE(local, nullptr);
  ASSERT_NE(unknown, nullptr);
  EXPECT_TRUE(local->text().startsWith(QStringLiteral("🏠 Local Network  ")));
  EXPECT_TRUE(unknown->text().startsWith(QStringLiteral("🌐 Unknown country  ")));
  local->click();
  m.settle();
  // The local network goes into the country field under the code "local", which is why the country
  // chip and the destinations card serve it too.
  EXPECT_EQ(m.view->filter().country, std::optional<std::string>("local"));
  EXPECT_EQ(m.child<QToolButton>("chipCountry")->text(), QStringLiteral("🏠 Local Network  ✕"));
  EXPECT_EQ(m.child<SectionCard>("destinationsCard")->subtitle(), QStringLiteral("3 hosts"));
  // Looked up by name again instead of through the earlier pointer, so the test holds even if a
  // filter change replaces the buttons.
  m.child<QToolButton>("totalLocal")->click();
  m.settle();
  EXPECT_FALSE(m.view->filter().country.has_value());

  // An app without local traffic: both buttons stay, at zero.
  m.view->setFilter(model::TrafficFilter{"apt", std::nullopt, std::nullopt});
  m.settle();
  // A total of zero is shown as a plain 0, and the button stays in place.
  EXPECT_EQ(m.child<QToolButton>("totalLocal")->text(), QStringLiteral("🏠 Local Network  0"));
  EXPECT_EQ(m.child<QToolButton>("totalUnknown")->text(), QStringLiteral("🌐 Unknown country  0"));
}

// Process and organisation names come from outside the app and may look like markup. The single
// row carries tags in both, and the test follows them into a label and a tooltip.
TEST(ConnectionsMap, OutsideTextsStayPlain) {
  const std::string traffic =
      R"([{"process":"<b>x</b>","remote_ip":"192.0.2.1","bytes_in":5,"bytes_out":5,"scope":"public","country":"DE","org":"<i>Evil</i>"}])";
  MapView m(traffic);
  m.view->setFilter(model::TrafficFilter{std::nullopt, std::nullopt, "DE"});
  m.settle();
  // Stops here if the row is absent, since front() on an empty list is undefined.
  ASSERT_EQ(m.visible<QLabel>("destinationDetails").size(), 1U);
  auto* details = m.visible<QLabel>("destinationDetails").front();
  EXPECT_EQ(details->textFormat(), Qt::PlainText);
  EXPECT_TRUE(details->text().contains(QStringLiteral("<i>Evil</i>")));
  // A Qt tooltip has no plain text format to set and treats text that looks like markup as rich
  // text. The name therefore has to arrive escaped: <b> as &lt;b&gt;.
  EXPECT_TRUE(m.visible<QWidget>("destinationRow").front()->toolTip().contains(QStringLiteral("&lt;b&gt;x&lt;/b&gt;")));
}

// The answer "[]" must replace the map by a message, and the footer still gives a total.
TEST(ConnectionsMap, WithoutRowsItSaysSo) {
  MapView m(std::string("[]"));
  EXPECT_TRUE(m.child<QLabel>("noTraffic")->isVisibleTo(m.view.get()));
  EXPECT_FALSE(m.view->canvas()->isVisibleTo(m.view.get()));
  EXPECT_EQ(m.label("footerTotal"), QStringLiteral("0"));
  EXPECT_TRUE(m.label("creditLine").startsWith(
      QStringLiteral("Country and network: ip-location-db (CC0 1.0, CC BY 4.0), installed with the daemon. ")));
}

// The colour of a canvas pixel and of its neighbours `r` pixels away, all the same.
std::optional<QColor> steady(const QImage& image, QPointF at, int r) {
  const QPoint p = at.toPoint();
  const QColor c = image.pixelColor(p);
  // Looks at nine points, the corners, edge middles and centre of a square: with r = 2 they are
  // two pixels apart. A border or a softened edge under one of them gives no colour at all instead
  // of a misleading one.
  for (int dx : {-r, 0, r}) {
    for (int dy : {-r, 0, r}) {
      if (image.pixelColor(p + QPoint(dx, dy)) != c) return std::nullopt;
    }
  }
  return c;
}

// Draws a canvas of its own into an image filled with the window colour, then compares single
// places. Colours are compared with each other or with the theme, so only the full blue has to
// match exactly.
TEST(ConnectionsMap, PaintsTheLargestFullBlueTheRestLighterAndNoTrafficGrey) {
  MapView m;
  for (const QSize size : {QSize(1000, 300), QSize(500, 600)}) {
    // Germany is about 12 pixels wide on the smaller map: its interior there is one pixel around.
    const int r = size.width() >= 1000 ? 2 : 1;
    WorldMapCanvas canvas;
    canvas.setTraffic(model::CountryTraffic(m.client.topHosts()), {});
    canvas.resize(size);
    QImage image(size, QImage::Format_ARGB32);
    const QColor background = canvas.palette().color(QPalette::Window);
    image.fill(background);
    canvas.render(&image);
    // The same conversion as MapView::at(), but for this canvas and its size. The r inside is the
    // map's rectangle and hides the pixel distance r outside.
    const auto point = [&](const double* place) {
      const auto r = canvas.mapRect();
      const auto p = model::CountryShapes::project(place[0] * 10, place[1] * 10);
      return QPointF(r.x + p.x * r.width, r.y + p.y * r.height);
    };
    const QColor blue = AppTheme::blue.in(canvas);
    // Nothing is painted over the sea, so the fill from before the drawing is still there.
    EXPECT_EQ(image.pixelColor(point(kSea).toPoint()).rgb(), background.rgb());
    const auto germany = steady(image, point(kGermany), r);
    const auto brazil = steady(image, point(kBrazil), r);
    const auto south_africa = steady(image, point(kSouthAfrica), r);
    const auto australia = steady(image, point(kAustralia), r);
    // Saved before the checks, because a failed ASSERT leaves the test at once and the picture
    // would be lost.
    if (!(germany && brazil && south_africa && australia)) image.save(QStringLiteral("/tmp/map-test-failure.png"));
    ASSERT_TRUE(germany) << size.width();
    ASSERT_TRUE(brazil) << size.width();
    ASSERT_TRUE(south_africa) << size.width();
    ASSERT_TRUE(australia) << size.width();
    EXPECT_EQ(germany->rgb(), blue.rgb()) << size.width();
    EXPECT_EQ(brazil->rgb(), south_africa->rgb());
    // Grey land must still stand out from the sea, otherwise a country without traffic would
    // vanish.
    EXPECT_NE(brazil->rgb(), background.rgb());
    // A country with a little traffic: bluer than the grey, lighter than Germany.
    EXPECT_GT(australia->blue() - australia->red(), brazil->blue() - brazil->red());
    EXPECT_NE(australia->rgb(), germany->rgb());
    // Lesotho is painted over South Africa.
    const QColor lesotho = image.pixelColor(point(kLesotho).toPoint());
    // Blue minus red measures how blue a pixel is, whatever its brightness: a grey of 200, 200,
    // 200 gives 0, while 150, 180, 240 gives 90.
    EXPECT_GT(lesotho.blue() - lesotho.red(), south_africa->blue() - south_africa->red()) << size.width();
  }
}

// The map is drawn again only when what it shows changes; otherwise the last drawing is copied,
// and a copy looks exactly like a fresh drawing.
TEST(ConnectionsMap, DrawsAgainOnlyWhenWhatItShowsChanges) {
  // Two things are compared throughout: the count of real drawings, and the pixels. The count
  // alone would miss a stale copy, and the pixels alone would miss needless work.
  MapView m;
  const model::CountryTraffic traffic(m.client.topHosts());
  auto rows = m.client.topHosts();
  // Changes the proportions, not just the sizes: Germany keeps its bytes while the others receive
  // a thousand times as much. Scaling all rows alike could leave the shading as it was.
  for (auto& row : rows) row.bytes_in *= (row.place.country == "DE" ? 1 : 1000);
  const model::CountryTraffic other(rows);
  ASSERT_NE(traffic, other);

  WorldMapCanvas canvas;
  canvas.resize(1000, 300);
  canvas.setTraffic(traffic, {});
  // The image has scale times as many pixels but covers the same 1000 x 300 points: at 2 it is
  // 2000 x 600. The white fill gives each shot the same start, so whole images can be compared.
  const auto shot = [&](double scale) {
    QImage image(QSize(1000, 300) * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::white);
    canvas.render(&image);
    return image;
  };
  // A new canvas has no earlier drawing to copy, which makes its picture the reference. It takes
  // the palette of the canvas under test, so that a change of theme does not show up as a
  // difference.
  const auto fresh = [&](const model::CountryTraffic& t, std::optional<std::string> selected) {
    WorldMapCanvas again;
    again.resize(1000, 300);
    again.setPalette(canvas.palette());
    again.setTraffic(t, {});
    again.setSelected(std::move(selected));
    QImage image(1000, 300, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    again.render(&image);
    return image;
  };
  const QImage first = shot(1);
  EXPECT_EQ(canvas.drawings(), 1);
  // The same rows again, an expose, a hover: copied.
  canvas.setTraffic(traffic, {});
  EXPECT_EQ(shot(1), first);
  canvas.hoverAt(QPointF(500, 100));
  EXPECT_EQ(shot(1), first);
  EXPECT_EQ(canvas.drawings(), 1);

  struct Step {
    const char* what;
    std::function<void()> change;
  };
  // The steps build on each other and must keep their order: clearing needs the selection before
  // it, and the size back needs the 900. They end with the other traffic, nothing selected, 1000 x
  // 300 and the dark palette, which the comparison after the loop relies on.
  const std::vector<Step> steps = {
      {"selection", [&] { canvas.setSelected("DE"); }},
      {"selection cleared", [&] { canvas.setSelected(std::nullopt); }},
      {"traffic", [&] { canvas.setTraffic(other, {}); }},
      {"size", [&] { canvas.resize(900, 300); }},
      {"size back", [&] { canvas.resize(1000, 300); }},
      {"theme", [&] {
         testkit::use_appearance(true);
         canvas.setPalette(QApplication::palette());
       }},
  };
  int drawings = canvas.drawings();
  for (const auto& step : steps) {
    step.change();
    const QImage drawn = shot(1);
    // Each change costs exactly one drawing and the second shot none: a count of 1 before the loop
    // is 7 after its six steps.
    EXPECT_EQ(canvas.drawings(), ++drawings) << step.what;
    EXPECT_EQ(shot(1), drawn) << step.what;
    EXPECT_EQ(canvas.drawings(), drawings) << step.what;
  }
  // Copies of the dark map with another country's traffic equal a fresh drawing of it.
  EXPECT_EQ(shot(1), fresh(other, std::nullopt));
  canvas.setSelected("DE");
  EXPECT_EQ(shot(1), fresh(other, "DE"));
  // Shows that a selection alters the pixels at all; without that, the check above could pass with
  // the selection ignored.
  EXPECT_NE(shot(1), fresh(other, std::nullopt));
  // The appearance applies to the whole application, so it is put back here for the canvas and for
  // later tests. Back in its first state, the canvas must give the first picture again, pixel for
  // pixel.
  testkit::use_appearance(false);
  canvas.setPalette(QApplication::palette());
  canvas.setSelected(std::nullopt);
  canvas.setTraffic(traffic, {});
  EXPECT_EQ(shot(1), first);
  // A device with another pixel ratio gets its own drawing.
  drawings = canvas.drawings();
  (void)shot(2);
  EXPECT_EQ(canvas.drawings(), drawings + 1);
}

// Tab and map share one client. The test counts the traffic requests the daemon receives, to show
// that opening the map reuses the rows at hand and that a new time window is asked for once, not
// once per view.
TEST(ConnectionsMap, HostedInTheTabAWindowChangeAsksOnce) {
  testing::FakeDaemon daemon(by_method, map_script(testkit::map_fixture().traffic));
  core::DaemonClient client;
  client.setSocketPath(QString::fromStdString(daemon.socket_path()));
  client.connect();
  ASSERT_TRUE(testing::run_until([&] { return client.isConnected(); }));
  // Finds no name for any address, so the test does not depend on a name server.
  core::HostNames hosts{[](const std::string&) -> std::optional<std::string> { return std::nullopt; }};
  ConnectionsTabView::Hooks hooks;
  hooks.hosts = &hosts;
  hooks.locale = "en_US";
  const TabEntry entry = connections_tab_entry(hooks);
  std::unique_ptr<QWidget> tab(entry.make(TabContext{client, std::nullopt, {}}));
  tab->resize(1200, 700);
  tab->show();
  std::size_t seen = 0;
  ASSERT_TRUE(testing::run_until([&] { return !client.topHosts().empty(); }));
  // The result is dropped on purpose: it moves past the requests made while the tab loaded, so
  // that the counts below start from here.
  testing::sent_since(client, daemon, seen);
  // The entry hands out a plain QWidget; the cast holds because this entry makes a
  // ConnectionsTabView.
  auto* view = static_cast<ConnectionsTabView*>(tab.get());
  view->setMode(ConnectionsTabView::Mode::Map);
  QApplication::processEvents();
  auto* map = tab->findChild<ConnectionsMapView*>();
  ASSERT_NE(map, nullptr);
  EXPECT_TRUE(map->isVisible());
  const auto on_entry = testing::sent_since(client, daemon, seen);
  EXPECT_EQ(std::count(on_entry.begin(), on_entry.end(), "GetHostTraffic"), 0);
  // Sets a filter before the window changes, so the last check has something that could be lost.
  map->clickCountry("DE");
  QApplication::processEvents();
  client.setSelectedWindow(model::TimeWindow::Last6Hours);
  const auto after = testing::sent_since(client, daemon, seen);
  EXPECT_EQ(std::count(after.begin(), after.end(), "GetHostTraffic"), 1);
  EXPECT_EQ(map->filter().country, std::optional<std::string>("DE"));  // the window keeps the filter
}

}  // namespace
}  // namespace ondara::ui
