#pragma once
// The History tab and its full recording bar, over the "history" fixture (a scripted daemon with
// the fixture's answers, on the fixture's clock) or over a daemon's socket.
//   ondara-shot --fixture history -o DIR      (every History picture of the fixture into DIR)
//   ondara-shot history -o FILE [--socket S] [--width W] [--window 1h|6h|24h|7d]
//   ondara-shot recording-bar -o FILE [--socket S] [--press start] [--wait SECS]

namespace ondara::shots {

// Whether the tool's arguments ask for these shots.
bool is_history_call(int argc, char** argv);
// The whole run of the tool for these shots; its exit status.
int history_shot_main(int argc, char** argv);

}  // namespace ondara::shots
