#pragma once
// The app's process panels put together: the inspector with its remedy buttons, the process menu
// over the shared digest cache, and host names from the reverse-DNS cache. The tabs take these
// where their callers bring nothing of their own.

#include <functional>
#include <optional>

#include <QtCore/QString>

#include "ondara/model/inspector/process_panels.hpp"
#include "ondara/model/wire/records.hpp"
#include "ondara/ui/inspector/process_live_detail_view.hpp"
#include "ondara/ui/kit/host_namer.hpp"
#include "ondara/ui/kit/process_menu_hook.hpp"

namespace ondara::core {
class DaemonClient;
}

namespace ondara::ui {

class ProcessInspectorView;

// Remedy buttons under the inspector's advice, acting through the app's client.
RemedySlot app_remedy_slot(core::DaemonClient& client);

// The inspector of `name`, with the app's remedy buttons.
ProcessInspectorView* make_app_inspector(const QString& name, std::optional<model::ScoredProcess> live,
                                         model::Inspector::Mode startsOn, core::DaemonClient& client,
                                         std::function<void()> onClose, std::function<QWidget*()> footer = {});

// The process menu over the app's client and shared digest cache; confirmations open over `host`
// (or no window once it is gone).
ProcessMenuHook app_process_menu(core::DaemonClient& client, QWidget* host);

// Host names from the app's reverse-DNS cache, range labels and the place's network.
class AppHostNamer final : public HostNamer {
  Q_OBJECT

 public:
  explicit AppHostNamer(QObject* parent = nullptr);
  std::optional<std::string> reverseName(const std::string& ip) override;
  std::optional<std::string> rangeLabel(const std::string& ip) override;
  std::optional<std::string> network(const model::GeoPlace& place) override;
};

}  // namespace ondara::ui
