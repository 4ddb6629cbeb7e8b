#pragma once
// The channel between a process that wants BPF programs loaded and the loader program that loads
// them (ondara-task-loader): one datagram each way, its bytes and the descriptors that ride on it.

#include <cstddef>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

namespace ondac::sys::bpf::loader {

// The descriptor the loader program finds its channel on.
inline constexpr int kChannel = 3;

// Whether `path` is a program this process may run: a regular, executable file.
bool runnable(const char* path);

// Sends `message` with `fds` over `channel` in one datagram (the loader's side).
void send(int channel, std::span<const char> message, std::span<const int> fds);

// What came back: the message's bytes (in the caller's buffer) and the descriptors, which the
// caller owns. A message that did not fit the buffer, or descriptors that did not fit, count as none.
struct Reply {
  std::size_t size = 0;
  std::vector<int> fds;
  void close_fds();
};

// Runs the loader program `path` with `arguments` (its channel on kChannel, an empty environment),
// takes its one datagram into `buffer` with at most `max_fds` descriptors, and waits for its end.
// The error says why it did not start. `error`, when given, takes the errno of a failure on this
// side (no channel, no start, or descriptors that this process had no room to take: EMFILE),
// and 0 otherwise.
Result<Reply, std::string> run(const char* path, const std::vector<std::string>& arguments, std::span<char> buffer,
                               std::size_t max_fds, int* error = nullptr);

// A watch's answer (the TCP open watch, the process end watch): its descriptors, or why not. One
// datagram: a header (ok, the reason's length), the reason after it and, for a failure whose
// errno is known (`error`, not 0), that errno after the reason; a reader that does not look for
// it reads the rest as before.
void send_answer(int channel, const Result<std::vector<int>, std::string>& loaded, int error = 0);

// Runs the loader program `path` with `arguments` for the watch `what` ("the TCP open watch") and
// takes its answer: between `min_fds` and `max_fds` descriptors, which the caller owns, or why not.
// `error`, when given, takes the errno of the failure where it is known (on either side), else 0.
Result<std::vector<int>, std::string> run_for_answer(const char* path, const std::vector<std::string>& arguments,
                                                     std::string_view what, std::size_t min_fds, std::size_t max_fds,
                                                     int* error = nullptr);

// Loads in one process take turns: hold this across a load (libbpf's message hook is the
// process's).
std::mutex& load_turn();

// libbpf's messages while it lives: the last warning, which says why a load failed, goes to `into`
// instead of standard error. Within a load's turn only.
class LoadMessages {
 public:
  explicit LoadMessages(std::string& into);
  ~LoadMessages();
  LoadMessages(const LoadMessages&) = delete;
  LoadMessages& operator=(const LoadMessages&) = delete;
};

}  // namespace ondac::sys::bpf::loader
