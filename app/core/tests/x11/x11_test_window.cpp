// A bare X11 client for the tests of the application registry: one top-level window with the
// properties a regular application sets, or a chosen fault. Prints "ready <window>" once the
// window is mapped and exits 0 when asked to close through WM_DELETE_WINDOW. Never installed.
//
//   x11-test-window [--host NAME] [--no-delete] [--transient] [--pid N] [--pid-as-string]
//                   [--pid-twice]

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <xcb/xcb.h>

namespace {

// Asks the server for the atom and waits for the answer. The second argument 0 creates a missing
// atom, so a name nobody has used yet still gets one. xcb allocates the reply with malloc and the
// caller frees it.
xcb_atom_t atom(xcb_connection_t* c, std::string_view name) {
  auto* reply = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
  if (reply == nullptr) std::exit(2);
  const xcb_atom_t a = reply->atom;
  std::free(reply);
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  // The zeroed buffer and the length of one less keep the name terminated even when gethostname
  // truncates it.
  char host[HOST_NAME_MAX + 1] = {};
  ::gethostname(host, sizeof host - 1);
  std::string machine = host;
  bool with_delete = true;
  bool transient = false;
  bool pid_as_string = false;
  bool pid_twice = false;
  long pid = ::getpid();
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // An option that needs a value but comes last fails this test and ends in the unknown-argument
    // branch.
    if (arg == "--host" && i + 1 < argc) {
      machine = argv[++i];
    } else if (arg == "--no-delete") {
      with_delete = false;
    } else if (arg == "--transient") {
      transient = true;
    } else if (arg == "--pid" && i + 1 < argc) {
      // Text that is not a number becomes 0, and the window then carries pid 0.
      pid = std::strtol(argv[++i], nullptr, 10);
    } else if (arg == "--pid-as-string") {
      pid_as_string = true;
    } else if (arg == "--pid-twice") {
      pid_twice = true;
    } else {
      std::fprintf(stderr, "x11-test-window: unknown argument %s\n", argv[i]);
      return 64;
    }
  }

  int screen_number = 0;
  // xcb_connect returns an object even on failure, so the error is asked for separately. A null
  // name takes the display from DISPLAY, which also sets the screen number.
  xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(c) != 0) return 2;
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
  // The iterator starts at screen 0; for screen 1 it advances once.
  for (int i = 0; i < screen_number; ++i) xcb_screen_next(&it);
  xcb_screen_t* screen = it.data;

  const xcb_window_t w = xcb_generate_id(c);
  // Without this mask the server sends no MapNotify to this client, and "ready" would never be
  // printed.
  const std::uint32_t mask_values[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 100, 100, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK,
                    mask_values);

  const xcb_atom_t wm_protocols = atom(c, "WM_PROTOCOLS");
  const xcb_atom_t wm_delete = atom(c, "WM_DELETE_WINDOW");
  const xcb_atom_t wm_take_focus = atom(c, "WM_TAKE_FOCUS");
  const xcb_atom_t net_wm_pid = atom(c, "_NET_WM_PID");

  if (pid_as_string) {
    // The fault is in type and format: pid 1234 becomes the four bytes "1234" as STRING, not one
    // 32-bit CARDINAL.
    const std::string text = std::to_string(pid);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, net_wm_pid, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(text.size()), text.data());
  } else {
    // Both elements hold the same pid; the count passed below decides whether one or two are set.
    const std::uint32_t values[] = {static_cast<std::uint32_t>(pid), static_cast<std::uint32_t>(pid)};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, net_wm_pid, XCB_ATOM_CARDINAL, 32,
                        pid_twice ? 2 : 1, values);
  }
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(machine.size()), machine.data());
  // WM_TAKE_FOCUS is always listed, so with --no-delete the property still exists and a reader has
  // to search it for WM_DELETE_WINDOW.
  std::vector<xcb_atom_t> protocols{wm_take_focus};
  if (with_delete) protocols.push_back(wm_delete);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, wm_protocols, XCB_ATOM_ATOM, 32,
                      static_cast<std::uint32_t>(protocols.size()), protocols.data());
  if (transient) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW,
                        32, 1, &screen->root);
  }
  xcb_map_window(c, w);
  // Requests sit in the client's buffer until flushed; waiting for events without this could wait
  // for a map the server never heard of.
  xcb_flush(c);

  while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
    // The top bit marks events sent by another client. A close request arrives as 33 + 128 = 161,
    // and the mask turns it back into 33, XCB_CLIENT_MESSAGE.
    const auto type = event->response_type & 0x7f;
    if (type == XCB_MAP_NOTIFY) {
      std::printf("ready %u\n", w);
      // Output to a pipe is buffered in blocks, so without the flush a waiting parent would not
      // see the line.
      std::fflush(stdout);
    } else if (type == XCB_CLIENT_MESSAGE) {
      const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
      // WM_TAKE_FOCUS arrives with the same message type; the first data word tells the two apart,
      // and anything but a close request keeps the loop running.
      if (message->type == wm_protocols && message->format == 32 &&
          message->data.data32[0] == wm_delete) {
        // This return skips the free at the end of the loop body, so the event is released here.
        std::free(event);
        xcb_disconnect(c);
        return 0;
      }
    }
    std::free(event);
  }
  xcb_disconnect(c);
  return 3;  // the display went away
}
