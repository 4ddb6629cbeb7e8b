/*
 * Finds the windows through which a user could close a process, and asks them to close, over one X
 * connection opened on demand. windows_of collects top-level candidates, then keeps those whose
 * properties match the pid, this host and the close protocol; is_regular_app and request_quit both
 * build on its answer. Connection holds the link with the roots and atoms read when it opened, so
 * they are replaced together when a display is lost. Property requests go out in batches and their
 * replies are read afterwards, which saves round trips. The calls share connection_ without a
 * lock.
 */
#include "ondara/core/inspector/x11_app_registry.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <xcb/xcb.h>
#include <xcb/xproto.h>

namespace ondara::core {
namespace {

// Replies are malloc'ed by xcb.
template <class T>
struct Freed {
  T* p = nullptr;
  explicit Freed(T* reply) : p(reply) {}
  ~Freed() { std::free(p); }
  Freed(const Freed&) = delete;
  Freed& operator=(const Freed&) = delete;
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// The reply of a request whose error (a window that vanished meanwhile) only means "nothing".
Freed<xcb_get_property_reply_t> property(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
  xcb_generic_error_t* error = nullptr;
  auto* reply = xcb_get_property_reply(c, cookie, &error);
  std::free(error);
  return Freed(reply);
}

// The 32-bit items of a property of `type`; none for another type, format or a cut-off value.
std::optional<std::vector<std::uint32_t>> items32(xcb_get_property_reply_t* r, xcb_atom_t type) {
  // A property that does not exist comes back with type None, so it fails the type test too.
  // bytes_after is above zero when the requested length did not reach the end, and a partial list
  // could hide the item looked for.
  if (r == nullptr || r->type != type || r->format != 32 || r->bytes_after != 0) return std::nullopt;
  const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(r));
  const int length = xcb_get_property_value_length(r);
  // value_len counts items while the value length counts bytes: 3 items of 32 bits must give 12.
  if (length < 0 || static_cast<std::uint32_t>(length) != r->value_len * 4u) return std::nullopt;
  return std::vector<std::uint32_t>(data, data + r->value_len);
}

std::string host_name() {
  std::array<char, HOST_NAME_MAX + 1> name{};
  // One byte less than the array is offered, so the zeroed last byte ends the name even when it
  // was cut off.
  if (::gethostname(name.data(), name.size() - 1) != 0) return {};
  return name.data();
}

}  // namespace

struct X11AppRegistry::Connection {
  xcb_connection_t* c = nullptr;
  std::vector<xcb_window_t> roots;
  xcb_atom_t client_list = XCB_NONE;
  xcb_atom_t wm_pid = XCB_NONE;
  xcb_atom_t wm_protocols = XCB_NONE;
  xcb_atom_t wm_delete_window = XCB_NONE;
  std::string host = host_name();

  ~Connection() {
    if (c != nullptr) xcb_disconnect(c);
  }
  bool broken() const { return xcb_connection_has_error(c) != 0; }

  // Interned all at once: one round trip.
  bool intern_atoms() {
    constexpr std::string_view names[] = {"_NET_CLIENT_LIST", "_NET_WM_PID", "WM_PROTOCOLS",
                                          "WM_DELETE_WINDOW"};
    xcb_atom_t* const out[] = {&client_list, &wm_pid, &wm_protocols, &wm_delete_window};
    xcb_intern_atom_cookie_t cookies[std::size(names)];
    // All requests leave before the first reply is waited for. The 0 is only_if_exists: the server
    // creates a name it does not know yet, so a desktop without a window manager does not fail
    // here.
    for (std::size_t i = 0; i < std::size(names); ++i) {
      cookies[i] = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(names[i].size()), names[i].data());
    }
    bool ok = true;
    for (std::size_t i = 0; i < std::size(names); ++i) {
      xcb_generic_error_t* error = nullptr;
      Freed reply(xcb_intern_atom_reply(c, cookies[i], &error));
      std::free(error);
      if (!reply) {
        // The loop goes on after a failure so that the remaining replies are still collected and
        // freed.
        ok = false;
        continue;
      }
      *out[i] = reply->atom;
    }
    return ok;
  }
};

X11AppRegistry::X11AppRegistry(std::optional<std::string> display) : display_(std::move(display)) {}

X11AppRegistry::~X11AppRegistry() = default;

X11AppRegistry::Connection* X11AppRegistry::connection() {
  // windows_of comes through here on each call, so a dead link is noticed and replaced; its atoms
  // and roots go with it.
  if (connection_ && !connection_->broken()) return connection_.get();
  connection_.reset();  // a display that went away: try afresh
  const char* const env = std::getenv("DISPLAY");
  const std::string name = display_ ? *display_ : std::string(env != nullptr ? env : "");
  if (name.empty()) return nullptr;
  auto conn = std::make_unique<Connection>();
  // xcb_connect returns an object even on failure, so the result is judged by broken() and not by
  // null.
  conn->c = xcb_connect(name.c_str(), nullptr);
  if (conn->broken() || !conn->intern_atoms()) return nullptr;
  for (auto it = xcb_setup_roots_iterator(xcb_get_setup(conn->c)); it.rem > 0; xcb_screen_next(&it)) {
    conn->roots.push_back(it.data->root);
  }
  // Stored only once complete, so connection_ never holds a link without its atoms. A failed
  // attempt is repeated at the next call.
  connection_ = std::move(conn);
  return connection_.get();
}

std::vector<std::uint32_t> X11AppRegistry::windows_of(std::int32_t pid) {
  if (pid <= 0) return {};
  Connection* const conn = connection();
  if (conn == nullptr) return {};
  xcb_connection_t* const c = conn->c;

  // Top-level windows: the window manager's client list, else the roots' viewable children.
  std::vector<xcb_window_t> candidates;
  std::vector<xcb_get_property_cookie_t> lists;
  for (const auto root : conn->roots) {
    lists.push_back(xcb_get_property(c, 0, root, conn->client_list, XCB_ATOM_WINDOW, 0, 1u << 20));
  }
  std::vector<xcb_window_t> unmanaged_roots;
  for (std::size_t i = 0; i < lists.size(); ++i) {
    const auto reply = property(c, lists[i]);
    if (const auto windows = items32(reply.p, XCB_ATOM_WINDOW)) {
      candidates.insert(candidates.end(), windows->begin(), windows->end());
    } else {
      // A root without a usable client list is searched by its children instead; the lists of
      // other roots are still used.
      unmanaged_roots.push_back(conn->roots[i]);
    }
  }
  for (const auto root : unmanaged_roots) {
    xcb_generic_error_t* error = nullptr;
    Freed tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), &error));
    std::free(error);
    if (!tree) continue;
    const xcb_window_t* children = xcb_query_tree_children(tree.p);
    const int count = xcb_query_tree_children_length(tree.p);
    std::vector<xcb_get_window_attributes_cookie_t> attributes;
    attributes.reserve(static_cast<std::size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) attributes.push_back(xcb_get_window_attributes(c, children[i]));
    for (int i = 0; i < count; ++i) {
      Freed a(xcb_get_window_attributes_reply(c, attributes[static_cast<std::size_t>(i)], &error));
      std::free(error);
      error = nullptr;
      // A window that is unmapped, or has an unmapped ancestor, is not viewable and is left out.
      // One destroyed since the tree was read gives no reply and is skipped.
      if (a && a->map_state == XCB_MAP_STATE_VIEWABLE) candidates.push_back(children[i]);
    }
  }

  // Four properties of every candidate, asked for at once.
  struct Asked {
    xcb_window_t window;
    xcb_get_property_cookie_t pid, machine, protocols, transient;
  };
  std::vector<Asked> asked;
  asked.reserve(candidates.size());
  for (const auto w : candidates) {
    // Lengths are in 32-bit units. Two are asked for the pid though one is expected, so a longer
    // value shows up and is rejected. 64 units hold 256 bytes of host name or 64 atoms; anything
    // longer fails on bytes_after.
    asked.push_back({w, xcb_get_property(c, 0, w, conn->wm_pid, XCB_ATOM_CARDINAL, 0, 2),
                     xcb_get_property(c, 0, w, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 0, 64),
                     xcb_get_property(c, 0, w, conn->wm_protocols, XCB_ATOM_ATOM, 0, 64),
                     xcb_get_property(c, 0, w, XCB_ATOM_WM_TRANSIENT_FOR,
                                      XCB_GET_PROPERTY_TYPE_ANY, 0, 1)});
  }
  std::vector<std::uint32_t> out;
  for (const auto& a : asked) {
    // Every reply is collected, also after a window has failed, so none is left waiting.
    const auto pid_reply = property(c, a.pid);
    const auto machine = property(c, a.machine);
    const auto protocols = property(c, a.protocols);
    const auto transient = property(c, a.transient);

    const auto pids = items32(pid_reply.p, XCB_ATOM_CARDINAL);
    if (!pids || pids->size() != 1 || (*pids)[0] != static_cast<std::uint32_t>(pid)) continue;
    // A pid means something only on the host that issued it, so a remote client's window with the
    // same number must not pass.
    if (!machine || machine->type != XCB_ATOM_STRING || machine->format != 8 ||
        machine->bytes_after != 0) {
      continue;
    }
    std::string_view host(static_cast<const char*>(xcb_get_property_value(machine.p)),
                          static_cast<std::size_t>(std::max(xcb_get_property_value_length(machine.p), 0)));
    while (!host.empty() && host.back() == '\0') host.remove_suffix(1);
    if (host.empty() || host != conn->host) continue;
    const auto atoms = items32(protocols.p, XCB_ATOM_ATOM);
    if (!atoms || std::find(atoms->begin(), atoms->end(), conn->wm_delete_window) == atoms->end()) {
      continue;
    }
    // Type None in a reply says the property does not exist. A null reply says nothing either way,
    // so that window is left out.
    if (!transient || transient->type != XCB_NONE) continue;  // a dialog of another window
    out.push_back(a.window);
  }
  return out;
}

bool X11AppRegistry::is_regular_app(std::int32_t pid) { return !windows_of(pid).empty(); }

// Gives nothing when the pid has no qualifying window, false when the flush failed or each window
// gave an error, and true when at least one took the event: with two windows, one of them gone
// meanwhile, the answer is true.
std::optional<bool> X11AppRegistry::request_quit(std::int32_t pid) {
  const auto windows = windows_of(pid);
  if (windows.empty()) return std::nullopt;
  // windows_of found windows, so connection_ is set here.
  xcb_connection_t* const c = connection_->c;
  std::vector<xcb_void_cookie_t> sent;
  for (const auto w : windows) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = w;
    event.type = connection_->wm_protocols;
    event.data.data32[0] = connection_->wm_delete_window;
    event.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the X server hands the event to the client that created the window,
    // whatever events that client selected.
    sent.push_back(xcb_send_event_checked(c, 0, w, XCB_EVENT_MASK_NO_EVENT,
                                          reinterpret_cast<const char*>(&event)));
  }
  if (xcb_flush(c) <= 0) return false;
  bool delivered = false;
  for (const auto cookie : sent) {
    xcb_generic_error_t* const error = xcb_request_check(c, cookie);
    if (error == nullptr) delivered = true;
    std::free(error);
  }
  return delivered;
}

}  // namespace ondara::core
