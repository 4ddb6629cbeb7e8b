#pragma once
// The Overview mode of the Connections tab: where the bytes of the chosen history window went,
// by app (a column on the left), by network organisation, by country and by remote host (cards
// on the right), with received, total and sent bytes in a footer. A click on an app, a network
// or a country narrows everything else to it; each list leaves out its own filter. Everything
// shown is derived afresh from the client's host-traffic rows on each change.

#include <functional>
#include <optional>
#include <string>

#include <QtWidgets/QWidget>

#include "ondara/model/traffic_breakdown.hpp"

class QLabel;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class QHBoxLayout;
class QGridLayout;

namespace ondara::core {
class DaemonClient;
}

namespace ondara::ui {

class SectionCard;
class TimeWindowPicker;

class ConnectionsOverviewView final : public QWidget {
  Q_OBJECT

 public:
  // The reverse DNS name of an address, else its range label, else nothing.
  using HostNameLookup = std::function<std::optional<std::string>(const std::string& ip)>;

  struct Options {
    HostNameLookup hostName;
    // Whether host names are asked of the resolver; by default the shared preference.
    std::function<bool()> reverseDns;
    // The locale the country names are written in; by default the system's.
    std::string locale;
  };

  // `leading` (the tab's mode picker) is shown first in the filter bar; the view takes it.
  ConnectionsOverviewView(core::DaemonClient& client, QWidget* leading, Options options, QWidget* parent = nullptr);
  ConnectionsOverviewView(core::DaemonClient& client, QWidget* leading = nullptr, QWidget* parent = nullptr);

  const model::TrafficFilter& filter() const { return filter_; }
  void setFilter(model::TrafficFilter filter);
  bool showTail() const { return show_tail_; }
  void setShowTail(bool show);
  // Draws everything again (the rows, or the host names, changed).
  void rebuild();

 private:
  void rebuildChips();
  void rebuildApps();
  void rebuildOrganizations();
  void rebuildCountries();
  void rebuildHosts();
  void rebuildFooter();
  void toggle(std::optional<std::string> model::TrafficFilter::*field, const std::string& value);
  QWidget* chip(const QString& title, std::function<void()> clear);

  core::DaemonClient& client_;
  Options options_;
  model::TrafficFilter filter_;
  bool show_tail_ = false;

  QHBoxLayout* chips_ = nullptr;
  QLabel* hint_ = nullptr;
  TimeWindowPicker* picker_ = nullptr;
  QStackedWidget* body_ = nullptr;
  QVBoxLayout* apps_ = nullptr;
  SectionCard* organizations_card_ = nullptr;
  QVBoxLayout* organizations_ = nullptr;
  QVBoxLayout* countries_ = nullptr;
  SectionCard* hosts_card_ = nullptr;
  QGridLayout* hosts_ = nullptr;
  QLabel* more_ = nullptr;
  QLabel* footer_in_ = nullptr;
  QLabel* footer_total_ = nullptr;
  QLabel* footer_out_ = nullptr;
  QLabel* credit_ = nullptr;
};

}  // namespace ondara::ui
