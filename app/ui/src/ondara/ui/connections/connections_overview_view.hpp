#pragma once
// The Overview mode of the Connections tab: where the bytes of the chosen history window went,
// by app (a column on the left), by network organisation, by country and by remote host (cards
// on the right), with received, total and sent bytes in a footer. A click on an app, a network
// or a country narrows everything else to it; each list leaves out its own filter. Everything
// shown is derived afresh from the client's host-traffic rows on each change.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QtWidgets/QWidget>

#include "ondara/model/kit/traffic_breakdown.hpp"
#include "ondara/ui/connections/overview_hosts_table.hpp"

class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;

namespace ondara::core {
class DaemonClient;
}

namespace ondara::ui {

class ASNLink;
class SectionCard;
class SliceRow;
class TrafficFilterBar;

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
  ~ConnectionsOverviewView() override;

  const model::TrafficFilter& filter() const { return filter_; }
  void setFilter(model::TrafficFilter filter);
  bool showTail() const { return show_tail_; }
  void setShowTail(bool show);
  // Draws everything again (the rows, or the host names, changed). The rows, cells and links of
  // earlier rebuilds are reused with the new texts; only a longer list makes new ones.
  void rebuild();

 private:
  // One line of the organisations card: the slice row and, for a network with a number, its AS link.
  struct OrganizationLine {
    SliceRow* row = nullptr;
    ASNLink* link = nullptr;
  };

  void rebuildChips();
  void rebuildApps();
  void rebuildOrganizations();
  void rebuildCountries();
  void rebuildHosts();
  void rebuildFooter();
  void toggle(std::optional<std::string> model::TrafficFilter::*field, const std::string& value);
  void clear(std::optional<std::string> model::TrafficFilter::*field);
  SliceRow* makeSliceRow(const QString& name, std::optional<std::string> model::TrafficFilter::*field);
  OrganizationLine makeOrganizationLine();
  // Refills `pool` with `slices` and adds the lines shown to `entries`.
  void showOrganizations(std::vector<OrganizationLine>& pool, const model::OrganizationShare& share,
                         const std::vector<model::TrafficSlice>& slices, std::uint64_t largest, int indent,
                         const QString& base, std::vector<StackedRows::Entry>& entries);

  core::DaemonClient& client_;
  Options options_;
  model::TrafficFilter filter_;
  bool show_tail_ = false;

  TrafficFilterBar* bar_ = nullptr;
  QStackedWidget* body_ = nullptr;
  // The rows of each list are made once and reused for the slices of later rebuilds, in order;
  // rows past the current list are hidden.
  StackedRows* apps_ = nullptr;
  std::vector<SliceRow*> app_rows_;
  SectionCard* organizations_card_ = nullptr;
  // The top lines, the tail's toggle and the tail's lines, in that order.
  StackedRows* organizations_ = nullptr;
  std::vector<OrganizationLine> top_lines_;
  QPushButton* tail_toggle_ = nullptr;
  std::vector<OrganizationLine> tail_lines_;
  StackedRows* countries_ = nullptr;
  std::vector<SliceRow*> country_rows_;
  SectionCard* hosts_card_ = nullptr;
  OverviewHostsTable* hosts_ = nullptr;
  QLabel* more_ = nullptr;
  QLabel* footer_in_ = nullptr;
  QLabel* footer_total_ = nullptr;
  QLabel* footer_out_ = nullptr;
  QLabel* credit_ = nullptr;
};

}  // namespace ondara::ui
