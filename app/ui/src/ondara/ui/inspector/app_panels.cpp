/*
 * Binds the inspector, its remedy buttons, the process menu and host naming to the app's client
 * and shared caches. The factories capture the client by reference in the callbacks they return,
 * so it must outlive them and the widgets built from them. AppHostNamer keeps no names itself: it
 * forwards lookups and passes on the cache's change signal.
 */
#include "ondara/ui/inspector/app_panels.hpp"

#include <QtCore/QPointer>

#include "ondara/core/network/host_names.hpp"
#include "ondara/model/advice/advice.hpp"
#include "ondara/model/kit/traffic_breakdown.hpp"
#include "ondara/ui/inspector/process_actions.hpp"
#include "ondara/ui/inspector/process_inspector_view.hpp"
#include "ondara/ui/inspector/process_menu.hpp"
#include "ondara/ui/inspector/remedy_buttons.hpp"

namespace ondara::ui {

RemedySlot app_remedy_slot(core::DaemonClient& client) {
  RemedySlot slot;
  slot.make = [&client](const model::ScoredProcess& process, const model::Advice::Text& advice) -> QWidget* {
    return new RemedyButtons(process, advice, ProcessActions::forApp(client));
  };
  // Refreshed in place: a new widget would close an open confirmation, which counts as Cancel.
  slot.refresh = [](QWidget* buttons, const model::ScoredProcess& process, const model::Advice::Text& advice) {
    // A widget of another type, or null, makes the cast null and is left alone.
    if (auto* remedies = qobject_cast<RemedyButtons*>(buttons)) remedies->setProcess(process, advice);
  };
  return slot;
}

ProcessInspectorView* make_app_inspector(const QString& name, std::optional<model::ScoredProcess> live,
                                         model::Inspector::Mode startsOn, core::DaemonClient& client,
                                         std::function<void()> onClose, std::function<QWidget*()> footer) {
  auto* inspector =
      new ProcessInspectorView(name, std::move(live), startsOn, client, std::move(onClose), std::move(footer));
  // The slot is set after construction, which is what gives this inspector the app's remedy
  // buttons.
  inspector->setRemedySlot(app_remedy_slot(client));
  return inspector;
}

ProcessMenuHook app_process_menu(core::DaemonClient& client, QWidget* host) {
  // The guarded pointer turns null when the host is destroyed, so a late call passes no parent
  // instead of a dangling one. The hook is made anew at each call to read the pointer at that
  // moment.
  return [&client, host = QPointer<QWidget>(host)](std::int32_t pid, const QString& fallbackName,
                                                    const QPoint& globalPos) {
    makeProcessMenuHook(client, host.data())(pid, fallbackName, globalPos);
  };
}

AppHostNamer::AppHostNamer(QObject* parent) : HostNamer(parent) {
  // Signal to signal: listeners need only know HostNamer to hear that the shared names changed.
  connect(&core::HostNames::shared(), &core::HostNames::namesChanged, this, &HostNamer::namesChanged);
}

std::optional<std::string> AppHostNamer::reverseName(const std::string& ip) {
  return core::HostNames::shared().name(ip);
}

std::optional<std::string> AppHostNamer::rangeLabel(const std::string& ip) { return core::HostNames::rangeLabel(ip); }

std::optional<std::string> AppHostNamer::network(const model::GeoPlace& place) {
  return model::GroupKey::network(&place);
}

}  // namespace ondara::ui
