#pragma once
// The Map mode of the Connections tab: the bytes of the chosen history window per country,
// shaded on a world map, with the local-network and no-country totals under it, and beside it
// the destinations, apps and countries behind the traffic; received, total and sent bytes in a
// footer. A click on a country (or its row, or a total button) filters by country, a click on an
// app by app. The map's shading ignores the country filter, so the other countries stay visible.
// Everything is derived afresh from the client's host-traffic rows; the tab asks for them.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QtGui/QImage>
#include <QtGui/QPainterPath>
#include <QtGui/QRgba64>
#include <QtWidgets/QWidget>

#include "ondara/model/kit/traffic_breakdown.hpp"
#include "ondara/model/map/country_shapes.hpp"
#include "ondara/model/map/world_map.hpp"
#include "ondara/model/usage/usage.hpp"

class QFrame;
class QHBoxLayout;
class QLabel;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace ondara::core {
class DaemonClient;
class HostNames;
}

namespace ondara::ui {

class SectionCard;
class TrafficFilterBar;

// The map itself: every country of the outline table, shaded by its traffic, the selected one
// outlined; a tooltip over a country with traffic; clicks on such a country.
class WorldMapCanvas final : public QWidget {
  Q_OBJECT

 public:
  // Everything the drawn map depends on: where it sits, the device's pixel ratio, each country's
  // fill in paint order, the border and outline colours and the selected country.
  struct Look {
    model::MapRect rect;
    double scale = 1;
    std::vector<QRgba64> fills;
    QRgba64 border{};
    QRgba64 outline{};
    int selected = -1;  // index in paint order, -1 for none
    bool operator==(const Look&) const = default;
  };

  explicit WorldMapCanvas(QWidget* parent = nullptr);

  // The countries to shade; the display names the tooltip shows.
  void setTraffic(model::CountryTraffic countries, std::function<QString(const std::string&)> nameOf);
  void setSelected(std::optional<std::string> code);

  model::MapRect mapRect() const;
  std::optional<std::string> codeAt(const QPointF& point) const;
  const std::optional<std::string>& hovered() const { return hovered_; }
  // The hover as the pointer would set it (absent: the pointer left).
  void hoverAt(std::optional<QPointF> point);
  QWidget* tooltip() const;
  // How many times the countries were drawn (not copied from the last drawing).
  int drawings() const { return drawings_; }

  QSize sizeHint() const override { return {720, 286}; }
  QSize minimumSizeHint() const override { return {200, 80}; }

 signals:
  void countryClicked(const std::string& code);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void updateTooltip();

  Look look(const model::MapRect& rect, double scale) const;
  // Draws the countries into `drawing_` for `look`.
  void draw(const Look& look);

  // The countries' outlines in paint order, carried to the view for `rect`: one list per band of
  // the drawing, since the bands are drawn at the same time.
  const std::vector<std::vector<QPainterPath>>& bandPaths(const model::MapRect& rect, int bands);

  const model::CountryShapes& shapes_;
  model::CountryTraffic countries_;
  std::optional<model::MapRect> paths_rect_;
  std::vector<std::vector<QPainterPath>> band_paths_;
  // The map as last drawn, in device pixels, and where its top-left corner sits in the widget.
  // Painting again with the same look (an expose, the tooltip moving) only copies it.
  QImage drawing_;
  QPointF drawing_at_;
  std::optional<Look> drawn_look_;
  int drawings_ = 0;
  std::function<QString(const std::string&)> name_of_;
  std::optional<std::string> selected_;
  std::optional<std::string> hovered_;
  QFrame* tooltip_ = nullptr;
  QLabel* tip_name_ = nullptr;
  QLabel* tip_bytes_ = nullptr;
  QLabel* tip_hosts_ = nullptr;
};

class ConnectionsMapView final : public QWidget {
  Q_OBJECT

 public:
  // The reverse DNS name of an address, else its range label, else nothing.
  using HostNameLookup = std::function<std::optional<std::string>(const std::string& ip)>;

  struct Options {
    HostNameLookup hostName;
    // The locale the country names are written in; by default the system's.
    std::string locale;
    // Told when new host names arrive; the destinations are drawn again then.
    core::HostNames* names = nullptr;
  };

  // `leading` (the tab's mode picker) is shown first in the filter bar; the view takes it.
  ConnectionsMapView(core::DaemonClient& client, QWidget* leading, Options options, QWidget* parent = nullptr);

  const model::TrafficFilter& filter() const { return filter_; }
  void setFilter(model::TrafficFilter filter);
  // A click on the map at a country: selects it, or clears it when it is the one selected.
  void clickCountry(const std::string& code);
  WorldMapCanvas* canvas() const { return canvas_; }
  // Draws everything again (the rows, or the host names, changed).
  void rebuild();

 private:
  QString nameOf(const std::string& code) const;
  void toggle(std::optional<std::string> model::TrafficFilter::*field, const std::string& value);
  void clear(std::optional<std::string> model::TrafficFilter::*field);
  QWidget* totalButton(const model::GroupKey& key, const model::TrafficBytes& bytes);
  QWidget* destinationRow(const model::Destination& destination);
  void rebuildChips();
  void rebuildMap();
  void rebuildPanel();
  void rebuildFooter();

  core::DaemonClient& client_;
  Options options_;
  model::TrafficFilter filter_;

  TrafficFilterBar* bar_ = nullptr;
  QStackedWidget* body_ = nullptr;
  WorldMapCanvas* canvas_ = nullptr;
  QHBoxLayout* totals_ = nullptr;
  SectionCard* destinations_card_ = nullptr;
  QVBoxLayout* destinations_ = nullptr;
  SectionCard* apps_card_ = nullptr;
  QVBoxLayout* apps_ = nullptr;
  SectionCard* countries_card_ = nullptr;
  QVBoxLayout* countries_ = nullptr;
  QLabel* footer_in_ = nullptr;
  QLabel* footer_total_ = nullptr;
  QLabel* footer_out_ = nullptr;
  QLabel* credit_ = nullptr;
};

}  // namespace ondara::ui
