/*
 * Runs the app's link to the daemon: requests go out as JSON-RPC lines on a non-blocking Unix
 * socket, and replies and pushes come back as lines from the StreamHandler. sendRequest records
 * each request's method under its id, and handleResponse uses that id to find out how to decode
 * the reply. Setters store the decoded values and emit signals. Link failures go through
 * disconnect(), which settles what was still waiting, before the error text is set. Requests need
 * a successful connect() first; without one they are refused with a failure text.
 */
#include "ondara/core/daemon_client.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QtCore/QSocketNotifier>
#include <QtCore/QtDebug>

#include "lib/json_reader.hpp"
#include "lib/json_value.hpp"
#include "ondara/model/daemon_choice.hpp"
#include "ondara/model/decode.hpp"
#include "ondara/model/message.hpp"

namespace ondara::core {
namespace {

using ondac::Json;

const QString kNotConnected = QStringLiteral("Not connected to the daemon");
const QString kClosedByDaemon = QStringLiteral("The daemon closed the connection");

QString q(const std::string& text) { return QString::fromStdString(text); }

// The request id a reply carries: a positive whole number within 64 signed bits (1.0 counts as
// 1); anything else matches no request.
std::int64_t reply_id(const Json& reply) {
  // Returns 0 for an unusable id, which matches nothing because next_id_ starts at 1. So 3 and 3.0
  // give 3, while 2.5, -4 and "3" give 0.
  const auto it = reply.find("id");
  if (it == reply.end()) return 0;
  if (it->is_number_integer()) {
    if (it->is_number_unsigned()) {
      const auto v = it->get<std::uint64_t>();
      return v <= std::uint64_t(INT64_MAX) ? std::int64_t(v) : 0;
    }
    const auto v = it->get<std::int64_t>();
    return v > 0 ? v : 0;
  }
  if (it->is_number_float()) {
    const double v = it->get<double>();
    // The bound lies just below 2^63, about 9.223e18, so the cast cannot overflow.
    if (std::isfinite(v) && v >= 1 && v < 9.2e18 && std::floor(v) == v) return std::int64_t(v);
  }
  return 0;
}

}  // namespace

DaemonClient::DaemonClient(QObject* parent)
    : QObject(parent), socket_path_(q(model::user_socket_path())) {}

DaemonClient::~DaemonClient() {
  // Only the socket goes: no hook, no signal, no completion runs from a destructor.
  stream_handler_.reset();
  if (fd_ >= 0) ::close(fd_);
}

// --- setters ---------------------------------------------------------------------------------

void DaemonClient::setConnected(bool value) {
  // The value is stored before the signals go out, so a slot that reads the getter sees the new
  // state. The other setters keep the same order.
  is_connected_ = value;
  emit isConnectedChanged(value);
  emit changed();
}

void DaemonClient::setLastError(std::optional<QString> value) {
  last_error_ = std::move(value);
  emit lastErrorChanged(last_error_);
  emit changed();
}

void DaemonClient::setFailure(const std::string& method, const QString& text) {
  failures_.insert(q(method), text);
  emit failuresChanged(failures_);
  emit changed();
}

void DaemonClient::clearFailure(const std::string& method) {
  failures_.remove(q(method));
  emit failuresChanged(failures_);
  emit changed();
}

void DaemonClient::setLastActionResult(std::optional<QString> value) {
  last_action_result_ = std::move(value);
  emit lastActionResultChanged(last_action_result_);
  emit changed();
}

void DaemonClient::setCpuBreakdown(std::optional<model::CpuBreakdown> value) {
  // Emits only changed(), as do the battery and system state setters.
  cpu_breakdown_ = std::move(value);
  emit changed();
}

void DaemonClient::setBattery(std::optional<model::BatteryState> value) {
  // The daemon's placeholder on a machine without a battery is no battery.
  if (value && !value->has_reading()) value.reset();
  battery_ = std::move(value);
  emit changed();
}

void DaemonClient::setSystemState(std::optional<model::SystemState> value) {
  system_state_ = std::move(value);
  emit changed();
}

// --- the link --------------------------------------------------------------------------------

void DaemonClient::connect() {
  // Any earlier link is closed first, which settles its pending requests and publishes a
  // disconnected state even if this attempt then fails.
  disconnect();
  const QByteArray path = socket_path_.toUtf8();
  // An embedded zero byte would cut the path short or, in first place, name an abstract socket.
  if (path.isEmpty() || path.contains('\0')) {
    setLastError(QStringLiteral("Cannot connect to daemon: invalid socket path"));
    return;
  }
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
  // The address was zeroed above, so the bytes after the copied path already hold its terminator.
  std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Saved first, because close() may overwrite errno.
    const int error = errno;
    ::close(fd);
    setLastError(QStringLiteral("Cannot connect to daemon (errno %1)").arg(error));
    return;
  }
  fd_ = fd;
  // The callbacks remember this number, and closeLink() raises link_ too. On a new client the
  // first connect makes link 2; after a disconnect link_ is 3, so a line still queued for link 2
  // is ignored.
  const std::uint64_t link = ++link_;
  stream_handler_ = std::make_unique<StreamHandler>(
      fd_, this,
      [this, link](const std::string& line) {
        if (link == link_ && stream_handler_) handleLine(line);
      },
      [this, link](StreamEnd end) {
        if (link == link_ && stream_handler_) linkEnded(end);
      });
  write_notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Write, this);
  // Kept off while nothing is queued, because a socket is writable nearly all the time and the
  // notifier would fire without pause.
  write_notifier_->setEnabled(false);
  QObject::connect(write_notifier_, &QSocketNotifier::activated, this, [this] { writeQueued(); });
  setConnected(true);
  setLastError(std::nullopt);
  // Called last, with the link fully set up, so the hook can send requests at once.
  if (onConnected) onConnected();
}

void DaemonClient::closeLink() {
  // Raised before anything is torn down, so callbacks of this link no longer match. The handler
  // and the notifier then stop using the descriptor before it is closed and its number can be
  // reused.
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
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void DaemonClient::disconnect() {
  // Also works without an open link. The last error, the failures and the last decoded values stay
  // published; only the link and its waiting requests go.
  closeLink();
  setConnected(false);
  view_sent_ = false;
  close_when_idle_ = false;
  for (const auto& [id, method] : pending_methods_) {
    // The action may or may not have been carried out, so the result says unknown instead of
    // failed. One report covers several pending actions, since the text is the same.
    if (method == "ApplyAction") {
      setLastActionResult(
          QStringLiteral("Not known: the connection closed before the daemon answered"));
      break;
    }
  }
  pending_methods_.clear();
  // Moved out before the calls, so a completion that comes back into this client does not change
  // the map being walked. An empty result tells it that no place was found.
  auto geo = std::move(geo_requests_);
  geo_requests_.clear();
  for (auto& [id, request] : geo) {
    if (request.done) request.done({});
  }
}

void DaemonClient::disconnectWhenIdle() {
  // With replies outstanding, handleResponse does the closing once the last one is in, unless
  // keepOpen() cancels it first.
  if (pending_methods_.empty()) {
    disconnect();
  } else {
    close_when_idle_ = true;
  }
}

void DaemonClient::keepOpen() { close_when_idle_ = false; }

void DaemonClient::unsubscribe() {
  view_sent_ = false;
  sendRequest("Unsubscribe", Json::object());
}

void DaemonClient::fetchStatus() { sendRequest("GetStatus", Json::object()); }
void DaemonClient::fetchSystemState() { sendRequest("GetSystemState", Json::object()); }
void DaemonClient::fetchCpuBreakdown() { sendRequest("GetCpuBreakdown", Json::object()); }

void DaemonClient::linkEnded(StreamEnd end) {
  // The link goes down first, so a slot on lastErrorChanged already sees isConnected() as false.
  disconnect();
  setLastError(end == StreamEnd::LineTooLong ? QStringLiteral("The daemon's reply is too large")
                                             : kClosedByDaemon);
}

void DaemonClient::refuse(const std::string& method) {
  // An action also gets a lastActionResult, so its outcome is told there as well as under
  // failures.
  setFailure(method, kNotConnected);
  if (method == "ApplyAction") {
    setLastActionResult(QStringLiteral("Not done: not connected to the daemon"));
  }
}

std::int64_t DaemonClient::sendRequest(const std::string& method, const Json& params) {
  // An id is used up and returned even when the request is refused, so the return value does not
  // show success.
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
  // Bytes that are not valid UTF-8 are replaced instead of making dump() throw. The output holds
  // no raw line break, so the one added next marks the end of the request.
  std::string line = request.dump(-1, ' ', false, Json::error_handler_t::replace);
  line.push_back('\n');

  // Written directly only when nothing is queued; otherwise these bytes would land in the middle
  // of, or ahead of, earlier requests.
  if (write_queue_.empty()) {
    std::size_t sent = 0;
    while (sent < line.size()) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
      // end the app.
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
    // Keeps what the socket did not take: 50 bytes accepted out of 80 leave 30 to queue.
    line.erase(0, sent);
  }
  if (line.empty()) return id;
  // With 1,048,000 bytes queued, 600 more make 1,048,600, above the limit of 1,048,576, and the
  // link is closed.
  if (write_queue_.size() + line.size() > kMaxQueuedRequestBytes) {
    writeFailed(id, method, QStringLiteral("The daemon is not reading requests"));
    return id;
  }
  write_queue_ += line;
  write_notifier_->setEnabled(true);
  return id;
}

void DaemonClient::writeFailed(std::int64_t id, const std::string& method, const QString& error) {
  // Erased before disconnect(), so that an action whose line could not be written is not reported
  // as unknown; refuse() then reports it as not done.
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
      // The socket is full again. The notifier stays on and calls back when there is room.
      return;
    } else {
      disconnect();
      setLastError(kClosedByDaemon);
      // Must return here, because disconnect() has set write_notifier_ to null and the line after
      // the loop uses it.
      return;
    }
  }
  write_notifier_->setEnabled(false);
}

// --- receiving -------------------------------------------------------------------------------

void DaemonClient::handleLine(const std::string& line) {
  auto message = model::read_message(line, connections_open_ > 0);
  if (!message) return;
  // The id decides: a message with one is treated as a reply and parsed as Json, since its shape
  // depends on the method that was asked. Lines that cannot be read are dropped, and the link
  // stays up.
  if (message->has_id) {
    auto parsed = ondac::read_json(line);
    if (!parsed.ok() || !parsed->is_object()) return;
    handleResponse(*parsed);
  } else if (message->notification) {
    handleNotification(*message->notification);
  }
}

void DaemonClient::reportDecodeFailure(const std::string& what, const std::string& error) {
  // The log gets the decoder's detail, while the published text names just the record.
  qWarning("Ondara: cannot decode %s: %s", what.c_str(), error.c_str());
  setLastError(QStringLiteral("Unreadable %1 from the daemon").arg(q(what)));
}

namespace {

// The reporter comes in as a member pointer because it is private: this free function could not
// name it, but may call it through a pointer that a member passes.
template <class T>
std::optional<T> decoded(DaemonClient& client, const std::string& text,
                         void (DaemonClient::*report)(const std::string&, const std::string&)) {
  auto r = model::decode<T>(text);
  if (r.ok()) return std::move(r).value();
  (client.*report)(std::string(model::record_name<T>()), std::move(r).error().text);
  return std::nullopt;
}

}  // namespace

void DaemonClient::handleResponse(const Json& reply) {
  const std::int64_t id = reply_id(reply);
  std::optional<std::string> method;
  // Taken out of the map before any signal or hook runs, so the request no longer counts as
  // pending and a repeated reply finds nothing.
  if (const auto it = pending_methods_.find(id); it != pending_methods_.end()) {
    method = std::move(it->second);
    pending_methods_.erase(it);
  }
  std::optional<GeoRequest> geo;
  if (const auto it = geo_requests_.find(id); it != geo_requests_.end()) {
    geo = std::move(it->second);
    geo_requests_.erase(it);
  }
  const auto finish_geo = [&geo] {
    if (geo && geo->done) geo->done({});
  };

  if (method || geo) {
    const auto error = reply.find("error");
    const auto result = reply.find("result");
    // An error that is not an object, such as null, is passed over and the result is looked at
    // instead.
    if (error != reply.end() && error->is_object()) {
      const auto text = error->find("message");
      const QString message = text != error->end() && text->is_string()
                                  ? q(text->get<std::string>())
                                  : QStringLiteral("the daemon refused");
      if (method) setFailure(*method, message);
      finish_geo();
      if (method && (*method == "ApplyAction" || *method == "SetActionSettings")) {
        setLastActionResult(QStringLiteral("Not done: ") + message);
      }
    } else if (result == reply.end()) {
      finish_geo();
    } else {
      // A good reply clears the failure an earlier request of the same method left behind.
      if (method && failures_.contains(q(*method))) clearFailure(*method);
      // Null is a valid answer to this one method and means there is no breakdown now, so the old
      // value is cleared.
      if (method && *method == "GetCpuBreakdown" && result->is_null()) {
        setCpuBreakdown(std::nullopt);
      } else if (!result->is_object() && !result->is_array()) {
        finish_geo();
      } else if (method) {
        applyResult(*method, *result);
      }
    }
  }

  // Checked after the hooks have run: a request sent from onStatus is pending again and puts off
  // the close until it is answered.
  if (close_when_idle_ && pending_methods_.empty()) disconnect();
}

void DaemonClient::applyResult(const std::string& method, const Json& result) {
  std::string text;
  try {
    // dump() throws on text that is not valid UTF-8; such a result is dropped and the published
    // values stay.
    text = result.dump();
  } catch (const Json::exception&) {
    return;
  }
  const auto report = &DaemonClient::reportDecodeFailure;
  if (method == "GetStatus") {
    auto status = decoded<model::StatusResponse>(*this, text, report);
    if (!status) return;
    setBattery(status->battery);
    // Missing fields get defaults: not privileged, and below, the version "unknown".
    privileged_ = status->privileged.value_or(false);
    emit privilegedChanged(privileged_);
    emit changed();
    process_count_ = status->process_count;
    emit processCountChanged(process_count_);
    emit changed();
    daemon_version_ = q(status->version.value_or("unknown"));
    emit daemonVersionChanged(daemon_version_);
    emit changed();
    // Runs after every status field is stored, so the hook reads one consistent set.
    if (onStatus) onStatus();
  } else if (method == "GetCpuBreakdown") {
    // An undecodable breakdown clears the old one, whereas an undecodable status or system state
    // leaves the previous values in place.
    setCpuBreakdown(decoded<model::CpuBreakdown>(*this, text, report));
  } else if (method == "GetSystemState") {
    auto state = decoded<model::SystemState>(*this, text, report);
    if (!state) return;
    setSystemState(std::move(state));
    if (onSystemState) onSystemState();
  }
}

void DaemonClient::handleNotification(const model::Notification& notification) {
  // Pushes arrive already decoded and use the same setters as replies, but run no hook:
  // onSystemState follows a GetSystemState reply, not a push. Other alternatives of the variant
  // are ignored.
  std::visit(
      [this](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, model::Unreadable>) {
          reportDecodeFailure(value.type, value.error);
        } else if constexpr (std::is_same_v<T, model::CpuBreakdown>) {
          setCpuBreakdown(value);
        } else if constexpr (std::is_same_v<T, model::BatteryState>) {
          setBattery(value);
        } else if constexpr (std::is_same_v<T, model::SystemState>) {
          setSystemState(value);
        }
      },
      notification);
}

}  // namespace ondara::core
