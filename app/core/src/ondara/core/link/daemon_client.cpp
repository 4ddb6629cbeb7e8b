/*
 * Keeps one link to the daemon, a JSON message per line over a Unix socket, and mirrors the
 * answers as signalled state. connect() checks the server and adopt() sets up the stream;
 * sendRequest notes each request in pending_methods_, handleLine parts replies from pushes, and
 * handleResponse matches a reply by id before applyResult stores it. After a reconnect, fresh
 * readings are held until process view and system state can be shown together. disconnect()
 * forgets what is pending, and link_ tells an older link's callbacks from the current one's. No
 * locks are taken, so calls belong on the object's own thread.
 */
#include "ondara/core/link/daemon_client.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QtCore/QDateTime>
#include <QtCore/QSocketNotifier>
#include <QtCore/QTimer>
#include <QtCore/QtDebug>

#include "lib/json_reader.hpp"
#include "lib/json_value.hpp"
#include "ondara/model/advice/security_agents.hpp"
#include "ondara/model/shell/daemon_choice.hpp"
#include "ondara/model/wire/json_records.hpp"
#include "ondara/model/wire/message.hpp"
#include "sys/procctl.hpp"

namespace ondara::core {
namespace {

using ondac::Json;

const QString kNotConnected = QStringLiteral("Not connected to the daemon");
const QString kClosedByDaemon = QStringLiteral("The daemon closed the connection");

QString q(const std::string& text) { return QString::fromStdString(text); }

// Who listens on the socket, as the kernel saw it when the listener started: only root (the
// system daemon) or this user (a user-mode daemon) may answer, as for ondac. Anyone else who could
// put a socket at the path would otherwise read the app's requests, actions included, and feed it
// made-up readings. Returns why the server is refused, or nothing.
std::optional<QString> refused_server(int fd) {
  ucred server{};
  socklen_t length = sizeof server;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &server, &length) != 0) {
    return QStringLiteral("Cannot connect to daemon: who runs it cannot be told (errno %1)").arg(errno);
  }
  const uid_t me = ::geteuid();
  if (server.uid == 0 || server.uid == me) return std::nullopt;
  return QStringLiteral("Cannot connect to daemon: the daemon there runs as uid %1, neither root nor you "
                        "(uid %2); refusing it")
      .arg(server.uid)
      .arg(me);
}

// The request id a reply carries: a positive whole number within 64 signed bits (1.0 counts as
// 1); anything else matches no request.
std::int64_t reply_id(const Json& reply) {
  const auto it = reply.find("id");
  if (it == reply.end()) return 0;
  if (it->is_number_integer()) {
    if (it->is_number_unsigned()) {
      const auto v = it->get<std::uint64_t>();
      // A value above INT64_MAX does not fit the result, so it becomes the no-match value 0
      // instead of being cast.
      return v <= std::uint64_t(INT64_MAX) ? std::int64_t(v) : 0;
    }
    const auto v = it->get<std::int64_t>();
    return v > 0 ? v : 0;
  }
  if (it->is_number_float()) {
    const double v = it->get<double>();
    // 9.2e18 lies just under 2^63 (about 9.223e18), so the cast stays in range. 7.0 gives 7, while
    // 7.5 fails the floor test and gives 0.
    if (std::isfinite(v) && v >= 1 && v < 9.2e18 && std::floor(v) == v) return std::int64_t(v);
  }
  return 0;
}

// Whole seconds of a time or a span, the fraction dropped; none when it is not finite or does not
// fit 64 signed bits.
std::optional<std::int64_t> whole_seconds(double secs) {
  // Casting a double outside the target's range is undefined, hence the limits. 12.9 gives 12 and
  // -12.9 gives -12.
  if (!std::isfinite(secs) || secs <= -9.2e18 || secs >= 9.2e18) return std::nullopt;
  return static_cast<std::int64_t>(std::trunc(secs));
}

// Reads a result as one record or as a list of records; an undecodable one is reported under the
// record's name ("Array<HostTraffic>" for a list) and gives none.
template <class T, class Report>
std::optional<T> decoded(const Json& result, const Report& report) {
  auto r = model::decode_value<T>(result);
  if (r.ok()) return std::move(r).value();
  report(std::string(model::record_name<T>()), std::move(r).error().text);
  return std::nullopt;
}

// One bad row rejects the whole list: the caller gets nothing rather than a list with gaps, and
// the report names the row's index, such as [3].
template <class T, class Report>
std::optional<std::vector<T>> decoded_list(const Json& result, const Report& report) {
  const std::string what = "Array<" + std::string(model::record_name<T>()) + ">";
  if (!result.is_array()) {
    report(what, "expected an array, found " + std::string(result.type_name()));
    return std::nullopt;
  }
  std::vector<T> out;
  out.reserve(result.size());
  for (std::size_t i = 0; i < result.size(); ++i) {
    auto r = model::decode_value<T>(result[i]);
    if (!r.ok()) {
      report(what, "[" + std::to_string(i) + "]: " + std::move(r).error().text);
      return std::nullopt;
    }
    out.push_back(std::move(r).value());
  }
  return out;
}

// A place with all five fields unset says nothing about its address. applyHostTraffic uses this to
// keep such a row from overwriting a place already known.
bool carries_place(const model::GeoPlace& p) {
  return p.scope || p.country || p.asn || p.org || p.cdn;
}

}  // namespace

// --- open views ------------------------------------------------------------------------------

OpenView::~OpenView() {
  // The timer goes first, so no turn can run once the closing step has begun to clear the view's
  // data.
  timer_.reset();
  if (client_ && on_close_) on_close_(*client_);
}

// --- creation --------------------------------------------------------------------------------

DaemonClient::DaemonClient(QObject* parent)
    : QObject(parent),
      caller_uid_(::geteuid()),
      login_uid_min_(ondac::sys::procctl::login_uid_min(ondac::sys::Roots::live())),
      socket_path_(q(model::user_socket_path())) {
  // The security agents are always pinned, whoever else pins what.
  view_spec_.pins = mergedPins();
}

DaemonClient::~DaemonClient() {
  // Only the socket goes: no hook, no signal, no completion runs from a destructor.
  stream_handler_.reset();
  if (fd_ >= 0) ::close(fd_);
}

void DaemonClient::setWallClock(WallClock clock) { wall_clock_ = std::move(clock); }

// Ages and time windows in this class are reckoned from this clock, in seconds, so a replaced
// clock moves them all together.
double DaemonClient::now() const {
  if (wall_clock_) return wall_clock_();
  return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// --- setters ---------------------------------------------------------------------------------

template <class T, class V>
void DaemonClient::publish(T& member, V&& value, void (DaemonClient::*signal)(const T&)) {
  // The member is set before either signal, so a slot that reads the client sees the new value.
  // Both signals are sent even when the value did not change.
  member = std::forward<V>(value);
  emit(this->*signal)(member);
  emit changed();
}

void DaemonClient::setConnected(bool value) {
  is_connected_ = value;
  emit isConnectedChanged(value);
  emit changed();
}

void DaemonClient::setLastError(std::optional<QString> value) {
  publish(last_error_, std::move(value), &DaemonClient::lastErrorChanged);
}

void DaemonClient::setFailure(const std::string& method, const QString& text) {
  // Failures are kept by method name: a later one of the same method replaces the text, and
  // handleResponse removes it at the next result.
  failures_.insert(q(method), text);
  emit failuresChanged(failures_);
  emit changed();
}

void DaemonClient::clearFailure(const std::string& method) {
  failures_.remove(q(method));
  emit failuresChanged(failures_);
  emit changed();
}

void DaemonClient::setLastActionResult(std::optional<QString> value) { setLastActionResult(std::move(value), std::nullopt); }

void DaemonClient::setLastActionResult(std::optional<QString> value, std::optional<model::ActionTarget> target) {
  // Marks the link under which the message was set; dropStaleActionResult removes it once a view
  // is applied over another link.
  action_result_link_ = link_;
  // A repeat for the same run keeps the existing pin and its time, so the waiting time in
  // dropStaleActionResult counts from the first pin and not from the answer.
  if (target != last_action_target_ || !target) {
    // The run stays in the daemon's answers whatever the list's filter or cap leaves out, so that
    // its absence says it ended.
    if (target) {
      pin(PinOwner::Action, {target->pid});
      action_pinned_at_ = now();
    } else {
      pin(PinOwner::Action);
    }
  }
  last_action_target_ = target;
  publish(last_action_result_, std::move(value), &DaemonClient::lastActionResultChanged);
}

void DaemonClient::dropStaleActionResult() {
  if (!last_action_result_) return;
  if (action_result_link_ != link_) {
    // Said over a link that is gone: the daemon that answered was restarted or lost.
    setLastActionResult(std::nullopt, std::nullopt);
    return;
  }
  // Without a target there is no run whose end could be noticed, so the message stays until it is
  // replaced or the link changes. With the pin set at 100.4, a view observed at 101 is passed over
  // (101 < 101.4) and one at 102 is judged.
  if (!last_action_target_ || !process_view_) return;
  // A view read before the pin reached the daemon may leave the run out while it lives.
  if (double(process_view_->observed_at) < action_pinned_at_ + 1) return;
  for (const auto& p : top_processes_) {
    if (last_action_target_->is(p.sample)) return;
  }
  setLastActionResult(std::nullopt, std::nullopt);
}

void DaemonClient::setSelectedWindow(model::TimeWindow window) {
  // Fetches nothing by itself. Replies about one process's history or traffic that were asked for
  // under the earlier window fail the window test in handleResponse and are dropped.
  selected_window_ = window;
  emit selectedWindowChanged(window);
  emit changed();
}

void DaemonClient::setCpuBreakdown(std::optional<model::CpuBreakdown> value) {
  cpu_breakdown_ = std::move(value);
  emit changed();
}

void DaemonClient::setBattery(std::optional<model::BatteryState> value) {
  // The daemon's placeholder on a machine without a battery is no battery.
  if (value && !value->has_reading()) value.reset();
  battery_ = std::move(value);
  emit changed();
}

void DaemonClient::setTopProcesses(std::vector<model::ScoredProcess> value) {
  top_processes_ = std::move(value);
  // The names are built from this list, so the cache goes with it; processNames builds it again on
  // demand.
  cached_names_.reset();
  emit changed();
}

void DaemonClient::setSystemState(std::optional<model::SystemState> value) {
  system_state_ = std::move(value);
  // Each applied state adds a point to the swap trend, stamped with the time it is applied and not
  // with the state's own timestamp.
  if (system_state_) swap_trend_.record(system_state_->swap_used, now());
  emit changed();
}

void DaemonClient::setLiveConnections(std::vector<model::ConnectionSnapshot> value) {
  live_connections_ = std::move(value);
  emit changed();
}

// --- derived values --------------------------------------------------------------------------

std::optional<model::CpuBreakdown> DaemonClient::liveBreakdown(double now) const {
  if (!cpu_breakdown_) return std::nullopt;
  const double age = now - double(cpu_breakdown_->observed_at);
  // A breakdown is old after three intervals, with at least 10 s allowed: an interval of 5 s gives
  // 15 s, one of 1 s gives 10 s.
  const double limit = std::max(3 * cpu_breakdown_->interval_secs, 10.0);
  if (age <= limit) return cpu_breakdown_;
  return std::nullopt;
}

std::optional<double> DaemonClient::busyPct(double now) const {
  // The system state's load comes first; the breakdown fills in only while it is fresh. 3 busy
  // cores of 8 give 37.5, and a core count of 0 is taken as 1 to avoid dividing by zero.
  if (system_state_ && system_state_->cpu) {
    const auto& load = *system_state_->cpu;
    return load.busy_cores / double(std::max<std::int64_t>(load.cores, 1)) * 100.0;
  }
  if (const auto live = liveBreakdown(now)) {
    return live->busy_cores / double(std::max<std::int64_t>(live->cores, 1)) * 100.0;
  }
  return std::nullopt;
}

std::optional<double> DaemonClient::diskIo() const {
  // Once a view has come, its own sum takes the place of the figure from the last status reply.
  if (process_view_) return process_view_->sums.disk_bytes_per_sec;
  return disk_io_bytes_per_sec_;
}

const model::ProcessNames& DaemonClient::processNames() {
  // Built at the first call after the process list changed. The returned reference points into the
  // cache and ends with the next list, so callers must not keep it.
  if (!cached_names_) {
    std::vector<model::ProcessSample> samples;
    samples.reserve(top_processes_.size());
    for (const auto& p : top_processes_) samples.push_back(p.sample);
    cached_names_.emplace(samples, process_view_ ? process_view_->names
                                                 : std::vector<model::ProcessView::DisplayName>{});
  }
  return *cached_names_;
}

// The raw levels go through settled_, which lives as long as the client, rather than through a
// fresh object per call. The load, the swap growth and the settling are all reckoned for the same
// moment.
model::AlertHealth DaemonClient::health(double now) {
  return model::AlertHealth(system_state_, busyPct(now), swap_trend_.growth(now), currentAlerts(), now,
                            [this, now](const model::ConditionLevels& raw) {
                              return settled_.update_machine(raw, now);
                            });
}

std::vector<model::ProcessAlert> DaemonClient::currentAlerts() const {
  // Until the first view, the alerts of the last status reply serve. Afterwards they are rebuilt
  // from the rows, one for each, also for a row without a severity, whose alert keeps its default
  // level.
  if (!process_view_) return process_alerts_;
  std::vector<model::ProcessAlert> alerts;
  alerts.reserve(top_processes_.size());
  for (const auto& row : top_processes_) {
    model::ProcessAlert alert;
    alert.name = row.sample.name;
    if (row.severity) {
      alert.level = row.severity->level;
      if (row.severity->dominant) {
        // Only the reading of the dominant resource is copied; when no reading matches, the
        // alert's dominant stays as constructed.
        for (const auto& reading : row.severity->readings) {
          if (reading.resource == *row.severity->dominant) {
            alert.dominant = reading;
            break;
          }
        }
      }
    }
    alerts.push_back(std::move(alert));
  }
  return alerts;
}

// --- the process view ------------------------------------------------------------------------

model::ProcessViewSpec::Pins DaemonClient::mergedPins() const {
  // Each owner keeps its own set, so releasing one leaves the others in place: a pid pinned by two
  // owners stays until both let go.
  std::vector<model::ProcessViewSpec::Pins> owners;
  owners.reserve(pins_by_owner_.size());
  for (const auto& [owner, pins] : pins_by_owner_) owners.push_back(pins);
  return model::merge_pins(owners);
}

void DaemonClient::updateView(const std::function<void(model::ProcessViewSpec&)>& edit) {
  // The edit works on a copy and its pins are overwritten afterwards, so an edit cannot change
  // them; that is left to pin(). An edit that changes nothing sends nothing.
  model::ProcessViewSpec spec = view_spec_;
  if (edit) edit(spec);
  spec.pins = mergedPins();
  if (spec == view_spec_) return;
  view_spec_ = std::move(spec);
  scheduleViewSend();
}

void DaemonClient::pin(PinOwner owner, std::vector<std::int32_t> pids, std::vector<std::string> names) {
  // A call replaces all that this owner pinned before, and empty lists release it. After {12} and
  // then {40}, only 40 remains for this owner.
  if (!pids.empty() || !names.empty()) {
    model::ProcessViewSpec::Pins pins;
    pins.pids = std::move(pids);
    pins.names = std::move(names);
    pins_by_owner_[owner] = std::move(pins);
  } else {
    pins_by_owner_.erase(owner);
  }
  auto merged = mergedPins();
  if (merged == view_spec_.pins) return;
  view_spec_.pins = std::move(merged);
  scheduleViewSend();
}

void DaemonClient::scheduleViewSend() {
  // One send is queued at a time. The spec is read when the timer fires, so an edit made after the
  // scheduling is still included.
  if (view_send_scheduled_) return;
  view_send_scheduled_ = true;
  // After the current event-loop turn, so that the edits of one turn go out as one request.
  QTimer::singleShot(0, this, [this] {
    view_send_scheduled_ = false;
    // An edit does not start a view on a link that has not asked for one. It stays in view_spec_
    // and goes out with the next sendProcessView.
    if (view_sent_) sendProcessView();
  });
}

void DaemonClient::sendProcessView() {
  // takeSystemState and takeBreakdown consult this to decide whether readings wait for a frame. It
  // is set before the request, so that a write failure, which disconnects, can clear it again.
  view_sent_ = true;
  auto params = ondac::read_json(view_spec_.to_json());
  sendRequest("SetProcessView", params.ok() && params->is_object() ? *params : Json::object());
}

namespace {
// Readings of one kind that came over a new link without the other before that kind is shown on
// its own (the other's readings fail): enough that a first view and a first system state that
// cross never split. The daemon reads the machine every second and its processes every 5 s by
// default, so a first view may come after several system states: a dozen is two passes and more.
constexpr int kFrameViews = 3;
constexpr int kFrameSystemStates = 12;
}  // namespace

// A daemon's first pass after its start: its rows have no figures yet (a rate takes two readings)
// and none is rated, so it would read as a calm machine.
static bool first_pass(const model::ProcessView& view) {
  // none_of is true for an empty list, which would make a view without rows look like a first
  // pass.
  if (view.rows.empty()) return false;
  // A row without an interval at all is not judged (a daemon that does not say).
  const auto read = [](const model::ScoredProcess& p) { return p.sample.interval_secs.value_or(1) > 0; };
  // One row or extra with an interval above 0, or with none given (counted as 1), is enough for
  // the view to be shown.
  return std::none_of(view.rows.begin(), view.rows.end(), read) &&
         std::none_of(view.extra.begin(), view.extra.end(), read);
}

void DaemonClient::takeView(model::ProcessView view) {
  // Views are held only between a reconnect and the first whole frame; at other times they are
  // shown at once.
  if (!frame_pending_) {
    applyView(std::move(view));
    return;
  }
  // A daemon that has not read its processes yet, or read them once: nothing to show, the earlier
  // readings stay.
  if (view.observed_at == 0 && view.total == 0 && view.rows.empty()) return;
  // Views passed over here or above are not counted towards kFrameViews, so a daemon that starts
  // slowly does not release a frame without figures.
  if (first_pass(view)) return;
  held_view_ = std::move(view);
  ++held_views_;
  completeFrame();
}

void DaemonClient::takeSystemState(model::SystemState state) {
  if (!frame_pending_) {
    setSystemState(std::move(state));
    return;
  }
  // A link that asked for no process view (the tray's) has no frame to wait for.
  if (!view_sent_) {
    held_system_ = std::move(state);
    releaseFrame();
    return;
  }
  // A state with timestamp 0 is neither held nor counted, so the earlier readings stay on screen.
  if (state.timestamp == 0) return;
  held_system_ = std::move(state);
  ++held_systems_;
  completeFrame();
}

void DaemonClient::takeBreakdown(std::optional<model::CpuBreakdown> breakdown, bool pushed) {
  if (!frame_pending_ || !view_sent_) {
    // Copied and not moved, because the trend below still reads it. On a link without a process
    // view the breakdown is taken at once even while a frame is pending.
    setCpuBreakdown(breakdown);
    // The trend has a point per push: the pace of the tiles' lines.
    if (breakdown && pushed) {
      // Sums from before an outage must not enter the new trend: view_sums_current_ is false until
      // this link's first view is applied, and until then a point goes without sums.
      trend_.record(process_view_ && view_sums_current_ ? std::optional(process_view_->sums) : std::nullopt,
                    system_state_, *breakdown, now());
    }
    return;
  }
  // Held with the first frame, so that the CPU figures come with the list and the machine.
  if (breakdown || !held_breakdown_) held_breakdown_ = std::move(breakdown);
  // An answer without a breakdown counts as arrived too, so releaseFrame does not ask again. It
  // does not replace a breakdown already held.
  breakdown_in_ = true;
  completeFrame();
}

// A frame is whole with one view and one system state, or is given up after 3 views or 12 states.
// A breakdown is not waited for and does not complete it.
void DaemonClient::completeFrame() {
  // One half that never comes (its readings fail) must not hold the other for long.
  if ((held_view_ && held_system_) || held_views_ >= kFrameViews || held_systems_ >= kFrameSystemStates) {
    releaseFrame();
  }
}

void DaemonClient::releaseFrame() {
  // Cleared first, because takeBreakdown below would otherwise hold the breakdown again. The held
  // readings move to locals and the counters are reset before a signal goes out, so no slot finds
  // a half-released frame.
  frame_pending_ = false;
  auto system = std::move(held_system_);
  auto view = std::move(held_view_);
  auto breakdown = std::move(held_breakdown_);
  const bool breakdown_in = breakdown_in_;
  held_system_.reset();
  held_view_.reset();
  held_breakdown_.reset();
  breakdown_in_ = false;
  held_views_ = held_systems_ = 0;
  // Machine first, then the view, and the breakdown last, since its trend point reads both of
  // them.
  if (system) setSystemState(std::move(*system));
  if (view) applyView(std::move(*view));
  if (breakdown_in) {
    takeBreakdown(std::move(breakdown), true);
  } else if (view_sent_ && is_connected_) {
    // The CPU figures come with the list and the machine, not a pass after them: the breakdown
    // from before the outage goes, and this daemon's is asked for now rather than waited for.
    setCpuBreakdown(std::nullopt);
    fetchCpuBreakdown();
  }
  // An optional whose content was moved out still counts as set, so these tests tell whether
  // something was applied, and announced, above.
  if (!system && !view && !breakdown_in) emit changed();
}

void DaemonClient::applyView(model::ProcessView view) {
  process_view_ = std::move(view);
  // The sums now belong to this link, so trend points may carry them.
  view_sums_current_ = true;
  top_processes_ = model::all_processes(*process_view_);
  cached_names_.reset();
  emit changed();
  // A status reply sets the same count; whichever came last stands.
  process_count_ = process_view_->total;
  emit processCountChanged(process_count_);
  emit changed();
  // Comes last, because it searches the new top_processes_ for the run. It may release the run's
  // pin, which schedules another view request.
  dropStaleActionResult();
}

// --- the link --------------------------------------------------------------------------------

void DaemonClient::connect() {
  // An earlier link is closed first, along with its pending requests, so a failed attempt leaves
  // the client disconnected and not on the old link.
  disconnect();
  const QByteArray path = socket_path_.toUtf8();
  // A zero byte inside the path would end it early in sun_path and name another socket than the
  // one meant.
  if (path.isEmpty() || path.contains('\0')) {
    setLastError(QStringLiteral("Cannot connect to daemon: invalid socket path"));
    return;
  }
  // sun_path has 108 bytes on Linux and the last must stay zero to end the path. The address is
  // zeroed below, so no terminator is written.
  if (std::size_t(path.size()) > model::kMaxSocketPathBytes) {
    setLastError(QStringLiteral("Cannot connect to daemon: the socket path is longer than 107 bytes"));
    return;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    setLastError(QStringLiteral("Failed to create socket"));
    return;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
  int rc;
  // A Unix stream socket connects at once or fails, in non-blocking mode too, so there is no
  // connection in progress to wait for. Only an interrupted call is repeated.
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Saved first, because close may change errno.
    const int error = errno;
    ::close(fd);
    setLastError(QStringLiteral("Cannot connect to daemon (errno %1)").arg(error));
    return;
  }
  // Asked after the connection stands, when the peer is known, and before adopt(), so no request
  // is written to a refused server.
  if (auto refused = refused_server(fd)) {
    ::close(fd);
    setLastError(std::move(refused));
    return;
  }
  adopt(fd);
}

void DaemonClient::adopt(int fd) {
  fd_ = fd;
  // The callbacks below capture this number, so a line still delivered for an older link is
  // ignored. It grows on closing as well as on opening, so a closed link never shares its number
  // with the next one.
  const std::uint64_t link = ++link_;
  // Readings of an earlier link are on screen: they stay until this link brings a whole frame.
  frame_pending_ = process_view_.has_value() || system_state_.has_value();
  held_view_.reset();
  held_system_.reset();
  held_breakdown_.reset();
  breakdown_in_ = false;
  held_views_ = held_systems_ = 0;
  stream_handler_ = std::make_unique<StreamHandler>(
      fd_, this,
      [this, link](const std::string& line) {
        if (link == link_ && stream_handler_) handleLine(line);
      },
      [this, link](StreamEnd end) {
        if (link == link_ && stream_handler_) linkEnded(end);
      });
  write_notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Write, this);
  // A socket is writable nearly all the time, so the notifier is on only while write_queue_ holds
  // bytes; otherwise it would fire at each turn of the event loop.
  write_notifier_->setEnabled(false);
  QObject::connect(write_notifier_, &QSocketNotifier::activated, this, [this] { writeQueued(); });
  setConnected(true);
  setLastError(std::nullopt);
  // Runs once the link's state is complete, so the hook can send requests right away.
  if (onConnected) onConnected();
}

void DaemonClient::closeLink() {
  // Raised first, so the closing link's callbacks are outdated before anything is torn down.
  ++link_;
  stream_handler_.reset();
  if (write_notifier_) {
    // It may be the one whose signal is running.
    write_notifier_->setEnabled(false);
    write_notifier_->deleteLater();
    write_notifier_ = nullptr;
  }
  write_queue_.clear();
  write_queue_.shrink_to_fit();
  // Closed after its watchers are off: the system may give the same descriptor number to the next
  // socket that is opened.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void DaemonClient::disconnect() {
  closeLink();
  setConnected(false);
  view_sent_ = false;
  close_when_idle_ = false;
  // An action without an answer may have been carried out or not, so it is called not known
  // instead of not done. There is room for one message, so the first pending action found is
  // enough. This must run before pending_actions_ is cleared, which holds the target.
  for (const auto& [id, method] : pending_methods_) {
    if (method == "ApplyAction") {
      const auto ask = pending_actions_.find(id);
      setLastActionResult(QStringLiteral("Not known: the connection closed before the daemon answered"),
                          ask != pending_actions_.end() ? ask->second.target : std::nullopt);
      break;
    }
  }
  pending_methods_.clear();
  pending_actions_.clear();
  pending_top_at_.clear();
  // The live trend does not run across an outage: its points and the view's sums are from before
  // it, and the tiles drawn from them would show pre-outage figures beside fresh ones.
  trend_ = model::LiveTrend{};
  view_sums_current_ = false;
  frame_pending_ = false;
  held_view_.reset();
  held_system_.reset();
  held_breakdown_.reset();
  breakdown_in_ = false;
  held_views_ = held_systems_ = 0;
  process_traffic_requests_.clear();
  latest_process_history_.reset();
  latest_process_traffic_.reset();
  // Only the scopes and the failure go here; the points stay until the next fetch empties them.
  publish(process_history_scope_, std::nullopt, &DaemonClient::processHistoryScopeChanged);
  publish(connection_history_scope_, std::nullopt, &DaemonClient::connectionHistoryScopeChanged);
  publish(connection_history_failure_, std::nullopt, &DaemonClient::connectionHistoryFailureChanged);
  // Moved out first, so a callback that starts another lookup changes geo_requests_ and not the
  // map being walked. Each waiting callback still gets its call, with no places.
  auto geo = std::move(geo_requests_);
  geo_requests_.clear();
  for (auto& [id, request] : geo) {
    if (request.done) request.done({});
  }
}

void DaemonClient::disconnectWhenIdle() {
  // With requests outstanding, the closing is left to handleResponse, which disconnects after the
  // last reply. keepOpen() takes the wish back.
  if (pending_methods_.empty()) {
    disconnect();
  } else {
    close_when_idle_ = true;
  }
}

void DaemonClient::keepOpen() { close_when_idle_ = false; }

void DaemonClient::unsubscribe() {
  // Cleared so that a later pin or edit does not send SetProcessView and so ask for the view
  // again.
  view_sent_ = false;
  sendRequest("Unsubscribe", Json::object());
}

void DaemonClient::fetchStatus() { sendRequest("GetStatus", Json::object()); }
void DaemonClient::fetchSystemState() { sendRequest("GetSystemState", Json::object()); }
void DaemonClient::fetchCpuBreakdown() { sendRequest("GetCpuBreakdown", Json::object()); }

void DaemonClient::linkEnded(StreamEnd end) {
  // disconnect() leaves last_error_ alone. The reason set after it stays until the next link is
  // adopted or another error replaces it.
  disconnect();
  setLastError(end == StreamEnd::LineTooLong ? QStringLiteral("The daemon's reply is too large")
                                             : kClosedByDaemon);
}

void DaemonClient::refuse(const std::string& method) {
  setFailure(method, kNotConnected);
  if (method == "ApplyAction") {
    // asking_action_ is set only while apply() is inside sendRequest, which lets the message name
    // the action and its run.
    if (asking_action_) {
      setLastActionResult(q(model::action_refused_text(asking_action_->action, asking_action_->name,
                                                       "not connected to the daemon")),
                          asking_action_->target);
    } else {
      setLastActionResult(QStringLiteral("Not done: not connected to the daemon"));
    }
  }
}

std::int64_t DaemonClient::sendRequest(const std::string& method, const Json& params) {
  // An id is used up and returned even when the request is refused, so callers tell the two cases
  // apart by whether pending_methods_ holds it.
  const std::int64_t id = next_id_++;
  if (fd_ < 0) {
    refuse(method);
    return id;
  }
  pending_methods_[id] = method;
  Json request = Json::object();
  request["jsonrpc"] = "2.0";
  request["method"] = method;
  request["params"] = params;
  request["id"] = id;
  // Text that is not valid UTF-8 gets replacement characters, where the default handler would
  // throw. Newlines inside strings are escaped, so the one added below is the only one and ends
  // the message.
  std::string line = request.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (onRequestLine) onRequestLine(line);
  line.push_back('\n');

  // Written directly only when nothing waits, as this line would otherwise land in the middle of
  // an earlier one. If 600 of 1000 bytes go out, the other 400 are queued.
  if (write_queue_.empty()) {
    std::size_t sent = 0;
    while (sent < line.size()) {
      const ssize_t n = ::send(fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += std::size_t(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        break;
      } else {
        writeFailed(id, method, kClosedByDaemon);
        return id;
      }
    }
    line.erase(0, sent);
  }
  if (line.empty()) return id;
  // The limit covers all bytes waiting, not one line. Going over it closes the link, since the
  // start of this line may already be out and no other line could follow it.
  if (write_queue_.size() + line.size() > kMaxQueuedRequestBytes) {
    writeFailed(id, method, QStringLiteral("The daemon is not reading requests"));
    return id;
  }
  write_queue_ += line;
  write_notifier_->setEnabled(true);
  return id;
}

void DaemonClient::writeFailed(std::int64_t id, const std::string& method, const QString& error) {
  // The entry goes before disconnect(), which would otherwise report a pending action as not
  // known; refuse() reports it as not done instead.
  pending_methods_.erase(id);
  disconnect();
  setLastError(error);
  refuse(method);
}

void DaemonClient::writeQueued() {
  while (!write_queue_.empty()) {
    const ssize_t n = ::send(fd_, write_queue_.data(), write_queue_.size(), MSG_NOSIGNAL);
    if (n > 0) {
      write_queue_.erase(0, std::size_t(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The notifier stays enabled and calls again when there is room.
      return;
    } else {
      // disconnect() sets write_notifier_ to null, so this path has to return and must not reach
      // the line after the loop.
      disconnect();
      setLastError(kClosedByDaemon);
      return;
    }
  }
  write_notifier_->setEnabled(false);
}

// --- requests --------------------------------------------------------------------------------

Json DaemonClient::windowParams() const {
  return Json{{"window", std::string(model::raw_value(selected_window_))}};
}

Json DaemonClient::hostTrafficParams(std::int64_t limit, const std::optional<std::string>& process) const {
  // One reading of the clock serves both ends of the span. At 10000.7 with a window of 3600 s,
  // since is 6400 and until is 10000.
  const double now_secs = now();
  const double since = std::max(now_secs - model::duration_secs(selected_window_), 0.0);
  const auto whole = [](double secs) -> std::uint64_t {
    // The cast is undefined outside the target's range: NaN, infinities and values up to 0 become
    // 0, and the upper limit lies below 2^64 (about 1.845e19).
    if (!std::isfinite(secs) || secs <= 0) return 0;
    if (secs >= 1.8e19) return UINT64_MAX;
    return static_cast<std::uint64_t>(secs);
  };
  Json params{{"since", whole(since)}, {"until", whole(now_secs)}, {"limit", limit}};
  if (process) params["process"] = *process;
  return params;
}

void DaemonClient::fetchProcessHistory(const std::string& name) {
  // The old points go before the request, so they are not shown under the new name. The scope
  // returns with the reply, when the points are known to belong to it.
  publish(process_history_scope_, std::nullopt, &DaemonClient::processHistoryScopeChanged);
  publish(process_history_, std::vector<model::HistoryPoint>{}, &DaemonClient::processHistoryChanged);
  if (failures_.contains("GetProcessHistory")) clearFailure("GetProcessHistory");
  const model::TimeWindow window = selected_window_;
  const auto id = sendRequest("GetProcessHistory",
                              Json{{"name", name}, {"window", std::string(model::raw_value(window))}});
  // Only the reply with this id is used: after asking for A and then for B, A's reply is dropped
  // even if it comes last.
  latest_process_history_ = LatestScope{id, {name, window}};
}

void DaemonClient::fetchBatteryHistory() { sendRequest("GetBatteryHistory", windowParams()); }

void DaemonClient::fetchTopConsumers(std::int64_t limit) {
  auto params = windowParams();
  params["limit"] = limit;
  sendRequest("GetTopConsumers", params);
}

void DaemonClient::fetchTopAt(double at, const std::string& metric, std::int64_t span_secs, bool peak) {
  // The daemon gets whole seconds, 12.9 as 12, while the kept ask holds the exact time. A time
  // that does not fit is not asked about.
  const auto at_secs = whole_seconds(at);
  if (!at_secs) return;
  const auto id = sendRequest(
      "GetTopAt", Json{{"at", *at_secs}, {"metric", metric}, {"span_secs", span_secs}, {"limit", 6}});
  // A refused request has no entry in pending_methods_; an ask kept for it would wait for a reply
  // that cannot come.
  if (pending_methods_.contains(id)) pending_top_at_[id] = TopAtAsk{at, metric, peak};
}

void DaemonClient::fetchClassBreakdown() { sendRequest("GetClassBreakdown", windowParams()); }
void DaemonClient::fetchSystemStateHistory() { sendRequest("GetSystemStateHistory", windowParams()); }
void DaemonClient::fetchSystemResourceHistory() {
  sendRequest("GetSystemResourceHistory", windowParams());
}
void DaemonClient::fetchSessionUsage() { sendRequest("GetSessionUsage", windowParams()); }

// Session usage is not included and is asked for by fetchSessionUsage. The requests go by the
// window selected now.
void DaemonClient::fetchAllHistory(std::int64_t top_limit) {
  fetchBatteryHistory();
  fetchTopConsumers(top_limit);
  fetchClassBreakdown();
  fetchSystemStateHistory();
  fetchSystemResourceHistory();
  fetchScanCorrelation();
}

void DaemonClient::fetchScanCorrelation() {
  publish(scan_correlation_, std::nullopt, &DaemonClient::scanCorrelationChanged);
  const auto scanners = model::SecurityAgents::correlation_names(top_processes_);
  if (scanners.empty()) {
    // Nothing to correlate: an answer still on its way is ignored.
    latest_scan_request_.reset();
    return;
  }
  auto params = windowParams();
  params["scanners"] = scanners;
  // A further call makes this id outdated, and applyResult takes only the latest one.
  latest_scan_request_ = sendRequest("GetScanCorrelation", params);
}

void DaemonClient::startFullRecording(model::RecordingLength length) {
  // The reply to AddWatch is not applied. The list asked for right after it sets full_recording_,
  // and only while a recording view is open.
  sendRequest("AddWatch", Json{{"all", true}, {"ttl_secs", static_cast<std::int64_t>(length)}});
  sendRequest("ListWatches", Json::object());
}

void DaemonClient::stopFullRecording() {
  // The watch is removed by the id from the last list, so without a known recording there is
  // nothing to name.
  if (!full_recording_) return;
  sendRequest("RemoveWatch", Json{{"id", full_recording_->id}});
  sendRequest("ListWatches", Json::object());
  sendRequest("GetRecordingCost", Json::object());
}

void DaemonClient::fetchActionSettings() { sendRequest("GetActionSettings", Json::object()); }

void DaemonClient::setActionSetting(model::RemedyKind kind, bool enabled, bool cli) {
  sendRequest("SetActionSettings",
              Json{{"kind", std::string(model::raw_value(kind))}, {"enabled", enabled}, {"cli", cli}});
}

void DaemonClient::apply(model::RemedyAction action, const std::optional<model::ProcessSample>& to) {
  ActionAsk ask{action, std::nullopt, {}};
  Json params{{"action", std::string(model::raw_value(action))}};
  if (to) {
    params["pid"] = to->pid;
    params["start_time"] = to->start_time;
    ask.target = model::ActionTarget{to->pid, to->start_time};
    ask.name = to->name;
  }
  // Clears the earlier message and pins the run before the request goes out, so the run stays in
  // the views and its end can be noticed.
  setLastActionResult(std::nullopt, ask.target);
  // The answer is matched to this ask by the request's id, so it lands under the run it was for
  // even when another action was asked in between.
  asking_action_ = ask;
  // asking_action_ serves a refusal inside sendRequest. After that, pending_actions_ keeps the ask
  // until the reply or the end of the link.
  const std::int64_t id = sendRequest("ApplyAction", params);
  asking_action_.reset();
  if (pending_methods_.contains(id)) pending_actions_[id] = std::move(ask);
}
void DaemonClient::fetchNetworkDetail() { sendRequest("GetNetworkDetail", Json::object()); }
void DaemonClient::setNetworkDetail(bool on) { sendRequest("SetNetworkDetail", Json{{"on", on}}); }

void DaemonClient::setNetworkInterval(const model::NetworkInterval& interval) {
  // The same method as setNetworkDetail with another key, so one branch of applyResult reads both
  // replies. An interval without seconds is sent as the word auto.
  Json params = Json::object();
  if (interval.seconds) {
    params["network_interval"] = *interval.seconds;
  } else {
    params["network_interval"] = "auto";
  }
  sendRequest("SetNetworkDetail", params);
}

void DaemonClient::fetchNewNetworks() { sendRequest("GetNewNetworks", Json::object()); }

void DaemonClient::acknowledge(const std::vector<model::NewNetworkAlert>& alerts) {
  Json list = Json::array();
  // new_networks_ is not changed here; the list in the reply replaces it.
  for (const auto& a : alerts) list.push_back(Json{{"at", a.at}, {"process", a.process}, {"asn", a.asn}});
  sendRequest("AckNewNetworks", Json{{"alerts", std::move(list)}});
}

void DaemonClient::fetchBuildWarning() { sendRequest("GetBuildWarning", Json::object()); }

void DaemonClient::setBuildWarning(std::int64_t min_builds, std::int64_t min_minutes) {
  sendRequest("SetBuildWarning", Json{{"min_builds", min_builds}, {"min_minutes", min_minutes}});
}

void DaemonClient::restartDaemon() { sendRequest("Restart", Json::object()); }

void DaemonClient::fetchConnections(const std::optional<std::string>& process) {
  Json params = Json::object();
  if (process) params["process"] = *process;
  sendRequest("GetConnections", params);
}

void DaemonClient::fetchConnectionHistory(const std::string& process) {
  publish(connection_history_scope_, std::nullopt, &DaemonClient::connectionHistoryScopeChanged);
  publish(connection_history_, std::vector<model::HostTraffic>{}, &DaemonClient::connectionHistoryChanged);
  publish(connection_history_failure_, std::nullopt, &DaemonClient::connectionHistoryFailureChanged);
  if (failures_.contains("GetHostTraffic")) clearFailure("GetHostTraffic");
  const model::TimeWindow window = selected_window_;
  const auto id = sendRequest("GetHostTraffic", hostTrafficParams(100, process));
  if (pending_methods_.contains(id)) {
    // fetchTopHosts uses the same method. Membership in this set is what sends the reply to the
    // process's connection history and not to the top hosts.
    process_traffic_requests_.insert(id);
  } else {
    std::optional<QString> refused;
    // The request was refused on the spot and refuse() has stored the text under the method's
    // name. It is copied to the failure of the process's own history.
    if (failures_.contains("GetHostTraffic")) refused = failures_.value("GetHostTraffic");
    publish(connection_history_failure_, std::move(refused), &DaemonClient::connectionHistoryFailureChanged);
  }
  latest_process_traffic_ = LatestScope{id, {process, window}};
}

void DaemonClient::fetchTopHosts(std::int64_t limit) {
  sendRequest("GetHostTraffic", hostTrafficParams(limit, std::nullopt));
}

std::optional<std::int64_t> DaemonClient::lookupGeo(const std::vector<std::string>& ips, GeoDone done) {
  std::unordered_set<std::string> in_flight;
  // Without a callback, an address already on its way is not asked for again. With one it is,
  // since the callback runs with the reply to its own request.
  if (!done) {
    for (const auto& [id, request] : geo_requests_) in_flight.insert(request.ips.begin(), request.ips.end());
  }
  std::unordered_set<std::string> seen;
  std::vector<std::string> candidates;
  for (const auto& ip : ips) {
    if (candidates.size() == kMaxGeoAddresses) break;
    // Of A, B, B with A already known, only B is asked for. Addresses beyond kMaxGeoAddresses are
    // not asked for by this call.
    if (places_.contains(ip) || in_flight.contains(ip) || !seen.insert(ip).second) continue;
    candidates.push_back(ip);
  }
  if (candidates.empty()) {
    // Nothing needs asking, so the callback runs before this function returns, and no id is given.
    if (done) {
      Places known;
      for (const auto& ip : ips) {
        if (const auto it = places_.find(ip); it != places_.end()) known.insert(*it);
      }
      done(known);
    }
    return std::nullopt;
  }
  const auto id = sendRequest("LookupGeo", Json{{"ips", candidates}});
  if (pending_methods_.contains(id)) {
    // All of the caller's addresses are kept, not just those asked for, so the callback also gets
    // the places known before.
    geo_requests_[id] = GeoRequest{ips, std::move(done)};
  } else if (done) {
    // The request was refused, so no reply will run the callback; it gets its call here, with no
    // places.
    done({});
  }
  return id;
}

void DaemonClient::startDiagnose(const std::string& target, std::uint64_t run, bool trace) {
  if (failures_.contains("StartDiagnose")) clearFailure("StartDiagnose");
  // The reply itself carries nothing that is applied. Events of the diagnosis arrive as pushes and
  // go to onDiagnoseEvent.
  sendRequest("StartDiagnose", Json{{"target", target}, {"run", run}, {"trace", trace}});
}

void DaemonClient::stopDiagnose() { sendRequest("StopDiagnose", Json::object()); }

void DaemonClient::fetchNetworkPaths(const std::optional<std::string>& target) {
  Json params = Json::object();
  if (target) params["target"] = *target;
  sendRequest("GetNetworkPaths", params);
}

void DaemonClient::compareDns() {
  // Emptied first, so an earlier comparison is not taken for the new one while the answer is
  // awaited.
  publish(dns_comparison_, std::nullopt, &DaemonClient::dnsComparisonChanged);
  if (failures_.contains("CompareDns")) clearFailure("CompareDns");
  sendRequest("CompareDns", Json::object());
}

// --- open views ------------------------------------------------------------------------------

std::unique_ptr<OpenView> DaemonClient::openView(std::chrono::milliseconds period,
                                                 std::function<void(DaemonClient&)> turn,
                                                 std::function<void(DaemonClient&)> on_close) {
  std::unique_ptr<OpenView> view(new OpenView);
  view->client_ = this;
  // The view owns both the timer and the closing step: destroying it ends the turns and then runs
  // on_close. Without a turn there is no timer.
  view->on_close_ = std::move(on_close);
  if (turn) {
    view->timer_ = std::make_unique<QTimer>();
    QTimer* timer = view->timer_.get();
    // The first turn comes after the current one; the next ones at the pace.
    timer->start(0);
    QObject::connect(timer, &QTimer::timeout, this, [this, timer, period, turn = std::move(turn)] {
      // The timer starts at 0 and takes its real period at the first timeout: with 2000 ms the
      // turns come at about 0, 2000 and 4000 ms.
      if (timer->interval() != int(period.count())) timer->setInterval(int(period.count()));
      turn(*this);
    });
  }
  return view;
}

std::unique_ptr<OpenView> DaemonClient::inspectWhileOpen(model::ProcessInspect::Target target) {
  // There is one target for the whole client, and the inspector opened last sets it. Replies for
  // another target are dropped in applyResult.
  inspect_target_ = target;
  publish(inspected_, std::nullopt, &DaemonClient::inspectedChanged);
  if (failures_.contains("GetProcessInspect")) clearFailure("GetProcessInspect");
  return openView(
      periods_.inspector,
      [target](DaemonClient& c) {
        c.sendRequest("GetProcessInspect", Json{{"pid", target.pid}, {"start_time", target.start_time}});
      },
      [target](DaemonClient& c) {
        // An inspector opened meanwhile for another process keeps its target and data.
        if (c.inspect_target_ != target) return;
        c.inspect_target_.reset();
        c.publish(c.inspected_, std::nullopt, &DaemonClient::inspectedChanged);
      });
}

std::unique_ptr<OpenView> DaemonClient::leftBehindWhileOpen() {
  // Counted, since several such views can be open at once. The list is cleared when the last one
  // closes, and replies that arrive later are ignored.
  ++left_behind_open_;
  return openView(
      periods_.left_behind,
      [](DaemonClient& c) { c.sendRequest("GetLeftBehindProcesses", Json::object()); },
      [](DaemonClient& c) {
        if (--c.left_behind_open_ > 0) return;
        c.publish(c.left_behind_, std::vector<model::LeftBehindProcess>{}, &DaemonClient::leftBehindChanged);
      });
}

std::unique_ptr<OpenView> DaemonClient::fullRecordingWhileOpen() {
  ++full_recording_open_;
  // The cost is asked for once per opening, while the list of watches is asked for again at each
  // turn.
  sendRequest("GetRecordingCost", Json::object());
  return openView(
      periods_.full_recording,
      [](DaemonClient& c) { c.sendRequest("ListWatches", Json::object()); },
      [](DaemonClient& c) {
        if (--c.full_recording_open_ > 0) return;
        c.publish(c.full_recording_, std::nullopt, &DaemonClient::fullRecordingChanged);
        c.publish(c.recording_cost_, std::nullopt, &DaemonClient::recordingCostChanged);
      });
}

std::unique_ptr<OpenView> DaemonClient::connectionsWhileOpen() {
  ++connections_open_;
  // Brings the first list. Its reply is applied only while the count is above zero, so the count
  // is raised before.
  sendRequest("GetConnections", Json::object());
  // No repeated request: the daemon's ConnectionUpdate pushes keep the list fresh.
  return openView(std::chrono::milliseconds(0), {}, [](DaemonClient& c) {
    if (--c.connections_open_ > 0) return;
    c.setLiveConnections({});
  });
}

// --- receiving -------------------------------------------------------------------------------

void DaemonClient::handleLine(const std::string& line) {
  auto parsed = ondac::read_json(line);
  // A line that is not a JSON object is dropped and the link stays up; the next line is read on
  // its own.
  if (!parsed.ok() || !parsed->is_object()) return;
  // A message with an id is treated as a reply, even when the id matches no request.
  if (parsed->contains("id")) {
    handleResponse(*parsed);
    return;
  }
  auto message = model::read_parsed_message(*parsed, connections_open_ > 0);
  if (message && message->notification) handleNotification(std::move(*message->notification));
}

void DaemonClient::reportDecodeFailure(const std::string& what, const std::string& error) {
  qWarning("Ondara: cannot decode %s: %s", what.c_str(), error.c_str());
  // The link stays up, so an unreadable record costs only itself.
  setLastError(QStringLiteral("Unreadable %1 from the daemon").arg(q(what)));
}

void DaemonClient::handleResponse(const Json& reply) {
  const std::int64_t id = reply_id(reply);
  std::optional<std::string> method;
  if (const auto it = pending_methods_.find(id); it != pending_methods_.end()) {
    // Entries are taken out before the reply is applied, so a slot that disconnects does not treat
    // this request as unanswered. pending_actions_ is the exception: the ask is still looked up by
    // id below, so it is erased near the end.
    method = std::move(it->second);
    pending_methods_.erase(it);
  }
  std::optional<TopAtAsk> top_at;
  if (const auto it = pending_top_at_.find(id); it != pending_top_at_.end()) {
    top_at = std::move(it->second);
    pending_top_at_.erase(it);
  }
  const bool process_traffic = process_traffic_requests_.erase(id) > 0;
  std::optional<GeoRequest> geo;
  if (const auto it = geo_requests_.find(id); it != geo_requests_.end()) {
    geo = std::move(it->second);
    geo_requests_.erase(it);
  }
  const auto finish_geo = [&geo] {
    if (geo && geo->done) geo->done({});
  };

  // A reply counts only if it answers the latest request and its window is the selected one.
  // Switching to another window and back before the reply makes it current again.
  const auto current = [&](const std::optional<LatestScope>& latest) {
    return latest && latest->id == id && latest->scope.window == selected_window_;
  };
  const bool stale = (method == "GetProcessHistory" && !current(latest_process_history_)) ||
                     (process_traffic && !current(latest_process_traffic_));

  // A stale reply is dropped along with its error, so it cannot mark the newer request as failed.
  if ((method || geo) && !stale) {
    const auto error = reply.find("error");
    const auto result = reply.find("result");
    if (error != reply.end() && error->is_object()) {
      const auto text = error->find("message");
      const QString message = text != error->end() && text->is_string()
                                  ? q(text->get<std::string>())
                                  : QStringLiteral("the daemon refused");
      if (method) setFailure(*method, message);
      if (process_traffic) {
        publish(connection_history_failure_, std::optional<QString>(message),
                &DaemonClient::connectionHistoryFailureChanged);
      }
      finish_geo();
      if (method && *method == "ApplyAction" && pending_actions_.contains(id)) {
        const ActionAsk& ask = pending_actions_.at(id);
        setLastActionResult(q(model::action_refused_text(ask.action, ask.name, message.toStdString())), ask.target);
      } else if (method && (*method == "ApplyAction" || *method == "SetActionSettings")) {
        setLastActionResult(QStringLiteral("Not done: ") + message);
      }
    } else if (result == reply.end()) {
      finish_geo();
    } else {
      // A result ends the failure kept for its method. applyResult may set a new one, as it does
      // for the history of another process.
      if (method && failures_.contains(q(*method))) clearFailure(*method);
      // Null is a real answer here and clears the breakdown. For other methods a null or scalar
      // result is not applied.
      if (method && *method == "GetCpuBreakdown" && result->is_null()) {
        takeBreakdown(std::nullopt, false);
      } else if (!result->is_object() && !result->is_array()) {
        finish_geo();
      } else if (!method) {
        finish_geo();
      } else if (*method == "LookupGeo") {
        const auto report = [this](const std::string& w, const std::string& e) { reportDecodeFailure(w, e); };
        if (auto rows = decoded_list<model::GeoLookupRow>(*result, report)) {
          for (auto& row : *rows) places_[row.ip] = std::move(row.place);
          emit placesChanged(places_);
          emit changed();
        }
        if (geo && geo->done) {
          // When the rows could not be decoded the callback still runs, with the places known from
          // before.
          Places known;
          for (const auto& ip : geo->ips) {
            if (const auto it = places_.find(ip); it != places_.end()) known.insert(*it);
          }
          geo->done(known);
        }
      } else {
        applyResult(*method, id, top_at, process_traffic, *result);
      }
    }
  }
  pending_actions_.erase(id);

  // Checked last, so requests sent while the reply was applied count as pending and keep the link
  // open until they are answered.
  if (close_when_idle_ && pending_methods_.empty()) disconnect();
}

void DaemonClient::applyStatus(const model::StatusResponse& status) {
  setBattery(status.battery);
  // Fields the daemon left out fall back to a plain value: privileged to false, the version to
  // unknown, the alerts to an empty list.
  privileged_ = status.privileged.value_or(false);
  emit privilegedChanged(privileged_);
  emit changed();
  process_count_ = status.process_count;
  emit processCountChanged(process_count_);
  emit changed();
  publish(daemon_version_, std::optional<QString>(q(status.version.value_or("unknown"))),
          &DaemonClient::daemonVersionChanged);
  publish(severity_factors_, status.severity_factors.value_or(SeverityFactors{}),
          &DaemonClient::severityFactorsChanged);
  publish(network_health_, status.collector ? status.collector->network : std::nullopt,
          &DaemonClient::networkHealthChanged);
  publish(last_new_network_, status.last_new_network, &DaemonClient::lastNewNetworkChanged);
  publish(parallel_builds_, status.parallel_builds, &DaemonClient::parallelBuildsChanged);
  // currentAlerts reads these only until a process view has come.
  publish(process_alerts_, status.process_alerts.value_or(std::vector<model::ProcessAlert>{}),
          &DaemonClient::processAlertsChanged);
  publish(disk_io_bytes_per_sec_, status.disk_io_bytes_per_sec, &DaemonClient::diskIoBytesPerSecChanged);
  publish(sampling_, status.sampling, &DaemonClient::samplingChanged);
  publish(damaged_store_, status.damaged_store, &DaemonClient::damagedStoreChanged);
  // Runs after the whole status is stored, so the hook sees no mix of old and new fields.
  if (onStatus) onStatus();
}

void DaemonClient::applyResult(const std::string& method, std::int64_t id,
                               const std::optional<TopAtAsk>& top_at, bool process_traffic,
                               const Json& result) {
  const auto report = [this](const std::string& what, const std::string& error) {
    reportDecodeFailure(what, error);
  };
  // Where a branch tests the decoded record, an undecodable one is reported and the earlier value
  // stays. The breakdown, the network paths and the DNS comparison are passed on untested, so
  // there a failure clears the earlier value.
  if (method == "GetStatus") {
    if (auto status = decoded<model::StatusResponse>(result, report)) applyStatus(*status);
  } else if (method == "GetCpuBreakdown") {
    takeBreakdown(decoded<model::CpuBreakdown>(result, report), false);
  } else if (method == "SetProcessView") {
    if (auto view = decoded<model::ProcessView>(result, report)) takeView(std::move(*view));
  } else if (method == "GetProcessHistory") {
    if (!latest_process_history_) return;
    auto history = decoded<model::ProcessHistory>(result, report);
    if (!history) return;
    // The id has matched, but the name in the record is compared too, so points of another process
    // are not shown under this one.
    if (history->name != latest_process_history_->scope.name) {
      setFailure(method, QStringLiteral("The daemon returned history for another process"));
      return;
    }
    publish(process_history_, std::move(history->points), &DaemonClient::processHistoryChanged);
    publish(process_history_scope_, std::optional(latest_process_history_->scope),
            &DaemonClient::processHistoryScopeChanged);
  } else if (method == "GetBatteryHistory") {
    if (auto list = decoded_list<model::BatteryHistoryPoint>(result, report)) {
      publish(battery_history_, std::move(*list), &DaemonClient::batteryHistoryChanged);
    }
  } else if (method == "GetTopConsumers") {
    if (auto list = decoded_list<model::TopConsumerSeries>(result, report)) {
      publish(top_consumer_series_, std::move(*list), &DaemonClient::topConsumerSeriesChanged);
    }
  } else if (method == "GetTopAt") {
    if (!top_at) return;
    auto list = decoded_list<model::TopAtEntry>(result, report);
    if (!list) return;
    model::TopAtResult found{top_at->at, top_at->metric, std::move(*list)};
    // Answers to askPeakCauses are kept one per metric; a moment asked for directly goes to the
    // single top_at_ and leaves the peaks alone.
    if (top_at->peak) {
      peak_causes_[top_at->metric] = std::move(found);
      emit peakCausesChanged(peak_causes_);
      emit changed();
    } else {
      publish(top_at_, std::optional(std::move(found)), &DaemonClient::topAtChanged);
    }
  } else if (method == "GetClassBreakdown") {
    if (auto list = decoded_list<model::ClassBreakdown>(result, report)) {
      publish(class_breakdown_, std::move(*list), &DaemonClient::classBreakdownChanged);
    }
  } else if (method == "GetSystemState") {
    auto state = decoded<model::SystemState>(result, report);
    if (!state) return;
    takeSystemState(std::move(*state));
    // Also called when takeSystemState held the state back for a frame, so the state on show may
    // still be the earlier one.
    if (onSystemState) onSystemState();
  } else if (method == "GetSystemStateHistory") {
    auto list = decoded_list<model::SystemState>(result, report);
    if (!list) return;
    publish(system_state_history_, std::move(*list), &DaemonClient::systemStateHistoryChanged);
    const double span = double(model::bucket_secs(selected_window_));
    std::vector<PeakPoint> points;
    points.reserve(system_state_history_.size());
    for (const auto& s : system_state_history_) {
      // The memory peak is judged by compressed RAM. A missing figure counts as 0, and when all
      // are 0 no cause is asked for.
      points.push_back({double(s.compressed_ram.value_or(0)), double(s.timestamp), span});
    }
    askPeakCauses(points, "memory");
  } else if (method == "GetSystemResourceHistory") {
    auto list = decoded_list<model::SystemResourcePoint>(result, report);
    if (!list) return;
    publish(system_resource_history_, std::move(*list), &DaemonClient::systemResourceHistoryChanged);
    std::vector<PeakPoint> cpu, disk, network;
    for (const auto& p : system_resource_history_) {
      const double ts = double(p.timestamp);
      const double res = p.resolution_secs;
      // Disk and network totals become rates, so buckets of different length compare: a total of
      // 600 over 60 s counts as 10. A resolution of 1 s or less divides by 1.
      const double per = res > 1 ? res : 1;
      cpu.push_back({p.total_cpu_ns, ts, res});
      disk.push_back({(p.total_disk_read + p.total_disk_write) / per, ts, res});
      network.push_back({p.total_net_io / per, ts, res});
    }
    askPeakCauses(cpu, "cpu");
    askPeakCauses(disk, "disk");
    askPeakCauses(network, "network");
  } else if (method == "GetNetworkDetail" || method == "SetNetworkDetail") {
    if (!result.is_object()) return;
    // Each key is read on its own; one that is missing or malformed leaves its earlier value in
    // place.
    if (const auto on = result.find("on"); on != result.end() && on->is_boolean()) {
      publish(network_detail_, std::optional(on->get<bool>()), &DaemonClient::networkDetailChanged);
    }
    if (const auto it = result.find("network_interval"); it != result.end()) {
      if (auto interval = model::NetworkInterval::from_json(it->dump())) {
        publish(network_interval_, std::move(interval), &DaemonClient::networkIntervalChanged);
      }
    }
  } else if (method == "GetNewNetworks" || method == "AckNewNetworks") {
    if (auto list = decoded_list<model::NewNetworkAlert>(result, report)) {
      publish(new_networks_, std::move(*list), &DaemonClient::newNetworksChanged);
    }
  } else if (method == "ApplyAction") {
    if (!result.is_object()) return;
    const auto text_of = [&result](const char* key) -> std::optional<std::string> {
      const auto it = result.find(key);
      if (it == result.end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    const auto ask = pending_actions_.find(id);
    if (ask != pending_actions_.end()) {
      // The name in the reply wins; the one noted when asking fills in when the reply has none.
      const std::string name = text_of("name").value_or(ask->second.name);
      setLastActionResult(
          q(model::action_done_text(ask->second.action, name, text_of("detail").value_or(std::string()))),
          ask->second.target);
      return;
    }
    std::string done = text_of("action").value_or("Action") + " " + text_of("name").value_or("") + ": done";
    if (const auto detail = text_of("detail"); detail && !detail->empty()) done += " \u2014 " + *detail;
    setLastActionResult(q(done));
  } else if (method == "ListWatches") {
    // A reply that comes after the last view closed would bring back what the closing step has
    // just cleared.
    if (full_recording_open_ <= 0) return;
    publish(full_recording_, model::FullRecording::find(result.dump()), &DaemonClient::fullRecordingChanged);
  } else if (method == "GetRecordingCost") {
    if (full_recording_open_ <= 0) return;
    if (auto cost = decoded<model::RecordingCost>(result, report)) {
      publish(recording_cost_, std::move(cost), &DaemonClient::recordingCostChanged);
    }
  } else if (method == "GetActionSettings" || method == "SetActionSettings") {
    if (auto settings = decoded<model::RemedySettings>(result, report)) {
      publish(remedy_settings_, std::move(settings), &DaemonClient::remedySettingsChanged);
    }
  } else if (method == "GetScanCorrelation") {
    // Either a newer request has replaced the id or there were no scanners and the id was reset;
    // both make this answer outdated.
    if (latest_scan_request_ != id) return;
    if (auto correlation = decoded<model::ScanCorrelation>(result, report)) {
      publish(scan_correlation_, std::move(correlation), &DaemonClient::scanCorrelationChanged);
    }
  } else if (method == "GetSessionUsage") {
    if (auto usage = decoded<model::SessionUsageReply>(result, report)) {
      publish(session_usage_, std::move(usage), &DaemonClient::sessionUsageChanged);
    }
  } else if (method == "GetBuildWarning" || method == "SetBuildWarning") {
    if (auto settings = decoded<model::BuildWarningSettings>(result, report)) {
      publish(build_warning_settings_, std::move(settings), &DaemonClient::buildWarningSettingsChanged);
    }
  } else if (method == "GetLeftBehindProcesses") {
    if (left_behind_open_ <= 0) return;
    if (auto list = decoded_list<model::LeftBehindProcess>(result, report)) {
      publish(left_behind_, std::move(*list), &DaemonClient::leftBehindChanged);
    }
  } else if (method == "GetProcessInspect") {
    if (!inspect_target_) return;
    auto inspected = decoded<model::ProcessInspect>(result, report);
    // A reply on its way when another process was opened for inspection carries the earlier target
    // and is dropped.
    if (!inspected || inspected->target() != *inspect_target_) return;
    publish(inspected_, std::move(inspected), &DaemonClient::inspectedChanged);
  } else if (method == "GetConnections") {
    if (connections_open_ <= 0) return;
    if (auto scan = decoded<model::ConnectionScan>(result, report)) {
      setLiveConnections(std::move(scan->connections));
    }
  } else if (method == "GetHostTraffic") {
    if (auto rows = decoded_list<model::HostTraffic>(result, report)) {
      applyHostTraffic(process_traffic, std::move(*rows));
    }
  } else if (method == "GetNetworkPaths") {
    publish(network_paths_, decoded<model::NetPaths>(result, report), &DaemonClient::networkPathsChanged);
  } else if (method == "CompareDns") {
    publish(dns_comparison_, decoded<model::DnsComparison>(result, report),
            &DaemonClient::dnsComparisonChanged);
  }
  // Restart, StartDiagnose, StopDiagnose, Unsubscribe, AddWatch, RemoveWatch: nothing to apply.
}

void DaemonClient::applyHostTraffic(bool process_traffic, std::vector<model::HostTraffic> rows) {
  bool merged = false;
  for (const auto& row : rows) {
    // A row without a place must not wipe what a lookup has found for the address.
    if (!carries_place(row.place)) continue;
    places_[row.remote_ip] = row.place;
    merged = true;
  }
  if (merged) {
    emit placesChanged(places_);
    emit changed();
  }
  if (process_traffic && latest_process_traffic_) {
    const auto& scope = latest_process_traffic_->scope;
    // An empty list passes as ours: no traffic in the window is a valid answer and is published
    // with its scope.
    const bool ours = std::all_of(rows.begin(), rows.end(),
                                  [&](const model::HostTraffic& r) { return r.process == scope.name; });
    if (ours) {
      publish(connection_history_, std::move(rows), &DaemonClient::connectionHistoryChanged);
      publish(connection_history_scope_, std::optional(scope), &DaemonClient::connectionHistoryScopeChanged);
      publish(connection_history_failure_, std::nullopt, &DaemonClient::connectionHistoryFailureChanged);
    } else {
      const QString text = QStringLiteral("The daemon returned traffic for another process");
      publish(connection_history_failure_, std::optional(text), &DaemonClient::connectionHistoryFailureChanged);
      setFailure("GetHostTraffic", text);
    }
    // Rows asked for one process stay out of top_hosts_, which holds the list asked for without a
    // process.
    return;
  }
  publish(top_hosts_, std::move(rows), &DaemonClient::topHostsChanged);
}

void DaemonClient::askPeakCauses(const std::vector<PeakPoint>& points, const std::string& metric) {
  // The old cause goes first, so it does not stand beside new points while the answer is awaited,
  // or when no question is asked at all.
  peak_causes_.erase(metric);
  emit peakCausesChanged(peak_causes_);
  emit changed();
  if (points.empty()) return;
  const PeakPoint* peak = &points.front();
  for (const auto& p : points) {
    // Strictly greater, so the first of equals wins: of 2, 5, 5 the second point is taken.
    if (p.value > peak->value) peak = &p;
  }
  // Written as a negation so that NaN is turned away along with 0 and negative values.
  if (!(peak->value > 0)) return;
  // A time or a span the daemon could not have meant is not asked about.
  const auto span = whole_seconds(peak->span_secs);
  if (!whole_seconds(peak->timestamp) || !span || *span < 0) return;
  fetchTopAt(peak->timestamp, metric, *span, true);
}

// --- notifications ---------------------------------------------------------------------------

void DaemonClient::handleNotification(model::Notification notification) {
  std::visit(
      [this](auto& value) {
        using T = std::decay_t<decltype(value)>;
        // A kind without a branch in this chain is ignored. Views, states and breakdowns go
        // through the same take functions as replies, so pushes wait for a pending frame as well.
        if constexpr (std::is_same_v<T, model::Unreadable>) {
          reportDecodeFailure(value.type, value.error);
        } else if constexpr (std::is_same_v<T, model::ProcessView>) {
          takeView(std::move(value));
        } else if constexpr (std::is_same_v<T, model::CpuBreakdown>) {
          // The true marks a push, which is what adds a point to the live trend.
          takeBreakdown(std::move(value), true);
        } else if constexpr (std::is_same_v<T, model::BatteryState>) {
          setBattery(value);
        } else if constexpr (std::is_same_v<T, model::SystemState>) {
          takeSystemState(std::move(value));
        } else if constexpr (std::is_same_v<T, model::ConnectionScan>) {
          setLiveConnections(std::move(value.connections));
        } else if constexpr (std::is_same_v<T, model::NewNetworkAlert>) {
          addNewNetwork(value);
        } else if constexpr (std::is_same_v<T, model::DiagnoseEvent>) {
          if (onDiagnoseEvent) onDiagnoseEvent(value);
        }
      },
      notification);
}

void DaemonClient::addNewNetwork(const model::NewNetworkAlert& alert) {
  // An equal alert already in the list is not added again, nor moved to the front.
  if (std::find(new_networks_.begin(), new_networks_.end(), alert) != new_networks_.end()) return;
  std::vector<model::NewNetworkAlert> list;
  list.reserve(std::min(new_networks_.size() + 1, kMaxNewNetworks));
  list.push_back(alert);
  for (const auto& a : new_networks_) {
    // The newest comes first, so at the cap the last entries fall off: with a cap of 3, adding D
    // to C, B, A gives D, C, B.
    if (list.size() == kMaxNewNetworks) break;
    list.push_back(a);
  }
  publish(new_networks_, std::move(list), &DaemonClient::newNetworksChanged);
}

}  // namespace ondara::core
