/*
 * Carries a loaded BPF program's descriptors from a short-lived loader process to its parent as
 * one datagram. The parent's run makes a socket pair, spawns the loader on one end, receives once
 * and reaps it; run_for_answer turns the result into descriptors or a reason. On the loader's side
 * send_answer lays out the bytes that run_for_answer decodes, so the two must change together.
 * LoadMessages points a process-wide libbpf hook at a caller's string without locking, so its user
 * holds load_turn meanwhile.
 */
#include "sys/linux/bpf/loader_channel.hpp"

#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#if defined(ONDARA_HAVE_BPF)
#include <bpf/libbpf.h>
#endif

namespace ondac::sys::bpf::loader {

bool runnable(const char* path) {
  struct stat st {};
  // The file type is tested because a directory with search permission also passes X_OK; stat
  // follows links, so a link to a program is accepted.
  return ::stat(path, &st) == 0 && S_ISREG(st.st_mode) && ::access(path, X_OK) == 0;
}

void send(int channel, std::span<const char> message, std::span<const int> fds) {
  iovec io{const_cast<char*>(message.data()), message.size()};
  msghdr msg{};
  msg.msg_iov = &io;
  msg.msg_iovlen = 1;
  std::vector<char> control;
  if (!fds.empty()) {
    // CMSG_SPACE includes the trailing padding that CMSG_LEN leaves out: three descriptors on a
    // 64-bit machine take 32 bytes of room but a length of 28.
    control.resize(CMSG_SPACE(fds.size_bytes()));
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(fds.size_bytes());
    std::memcpy(CMSG_DATA(c), fds.data(), fds.size_bytes());
  }
  // With MSG_NOSIGNAL a vanished reader yields an error here instead of a fatal SIGPIPE. Only an
  // interrupted call is repeated.
  while (::sendmsg(channel, &msg, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

namespace {

// Copied as raw bytes in native order, which works because both ends run on one machine.
struct Answer {
  std::uint32_t ok = 0;
  std::uint32_t length = 0;
};
// Longer reasons are cut to this, so the largest answer is 8 + 1024 + 4 = 1036 bytes and fits the
// buffer that run_for_answer offers.
constexpr std::size_t kMaxReason = 1024;

}  // namespace

void send_answer(int channel, const Result<std::vector<int>, std::string>& loaded, int error) {
  Answer answer;
  const std::string reason = loaded ? std::string() : loaded.error().substr(0, kMaxReason);
  answer.ok = loaded ? 1 : 0;
  answer.length = static_cast<std::uint32_t>(reason.size());
  std::array<char, sizeof(Answer) + kMaxReason + sizeof(std::int32_t)> payload{};
  std::memcpy(payload.data(), &answer, sizeof answer);
  std::memcpy(payload.data() + sizeof answer, reason.data(), reason.size());
  std::size_t size = sizeof answer + reason.size();
  // The reader detects the errno by size alone: a 20-byte reason makes 28 bytes without it and 32
  // with it.
  if (!loaded && error != 0) {
    const std::int32_t value = error;
    std::memcpy(payload.data() + size, &value, sizeof value);
    size += sizeof value;
  }
  // Sending duplicates the descriptors into the receiver; the ones in `loaded` stay open and
  // remain the caller's.
  const std::span<const int> fds = loaded ? std::span<const int>(*loaded) : std::span<const int>();
  send(channel, std::span<const char>(payload.data(), size), fds);
}

Result<std::vector<int>, std::string> run_for_answer(const char* path, const std::vector<std::string>& arguments,
                                                     std::string_view what, std::size_t min_fds, std::size_t max_fds,
                                                     int* error) {
  const std::string failed = "loading " + std::string(what) + " failed: ";
  std::array<char, sizeof(Answer) + kMaxReason + sizeof(std::int32_t)> payload{};
  int here = 0;
  auto replied = run(path, arguments, payload, max_fds, &here);
  if (error) *error = here;
  if (!replied) return Failure{failed + std::move(replied).error()};
  Reply& reply = *replied;
  const std::size_t n = reply.size;
  // run reports size 0 for a closed channel, a failed receive or a truncated message; `here` is
  // set when missing descriptor slots were the cause.
  if (n < sizeof(Answer)) {
    reply.close_fds();
    if (here != 0) return Failure{failed + "no room for the loader's descriptors: " + std::strerror(here)};
    return Failure{failed + "the loader ended without an answer"};
  }
  Answer answer;
  std::memcpy(&answer, payload.data(), sizeof answer);
  if (answer.ok == 0) {
    reply.close_fds();
    // The stated length is capped by what arrived, so the copy stays inside the message. The size
    // check above keeps the subtraction from wrapping.
    const std::size_t length = std::min<std::size_t>(answer.length, n - sizeof answer);
    std::int32_t theirs = 0;
    if (n >= sizeof answer + length + sizeof theirs) std::memcpy(&theirs, payload.data() + sizeof answer + length, sizeof theirs);
    if (error) *error = theirs;
    return Failure{std::string(payload.data() + sizeof answer, length)};
  }
  if (reply.fds.size() < min_fds || reply.fds.size() > max_fds) {
    reply.close_fds();
    return Failure{failed + "the loader sent no link"};
  }
  return std::move(reply.fds);
}

// Reply has no destructor, so a path that drops one must call this. Clearing the list makes a
// second call harmless.
void Reply::close_fds() {
  for (const int fd : fds) {
    if (fd >= 0) ::close(fd);
  }
  fds.clear();
}

Result<Reply, std::string> run(const char* path, const std::vector<std::string>& arguments, std::span<char> buffer,
                               std::size_t max_fds, int* error) {
  if (error) *error = 0;
  int pair[2];
  // SOCK_SEQPACKET keeps the message whole and still signals end of file when the other end
  // closes. Close-on-exec keeps both ends out of unrelated programs started meanwhile.
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    const int why = errno;
    if (error) *error = why;
    return Failure{std::string("no channel to the loader: ") + std::strerror(why)};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy dup2 makes lacks the close-on-exec flag, so it survives into the loader.
  posix_spawn_file_actions_adddup2(&actions, pair[1], kChannel);
  // argv needs writable pointers, and these copies must live until the spawn returns.
  std::vector<std::string> copies = arguments;
  std::vector<char*> argv{const_cast<char*>(path)};
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  char* envp[] = {nullptr};
  pid_t child = -1;
  // posix_spawn returns its error number; errno is not the place to look.
  const int spawned = ::posix_spawn(&child, path, &actions, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pair[1]);
  if (spawned != 0) {
    ::close(pair[0]);
    if (error) *error = spawned;
    return Failure{std::string("the loader did not start: ") + std::strerror(spawned)};
  }
  iovec io{buffer.data(), buffer.size()};
  msghdr msg{};
  msg.msg_iov = &io;
  msg.msg_iovlen = 1;
  std::vector<char> control(CMSG_SPACE(max_fds * sizeof(int)));
  msg.msg_control = control.data();
  msg.msg_controllen = control.size();
  ssize_t n;
  // This process's copy of the child's end is closed by now; otherwise a loader that exits
  // silently would leave this call waiting forever.
  while ((n = ::recvmsg(pair[0], &msg, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
  }
  ::close(pair[0]);
  int status = 0;
  // The exit status is collected only to reap the child; the datagram alone decides the outcome.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  Reply reply;
  // Descriptors are gathered before the truncation check, so those that came with a cut message
  // can be closed, not leaked.
  if (n > 0) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS || c->cmsg_len < CMSG_LEN(0)) continue;
      const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      const std::size_t at = reply.fds.size();
      reply.fds.resize(at + count);
      std::memcpy(reply.fds.data() + at, CMSG_DATA(c), count * sizeof(int));
    }
  }
  if (n <= 0 || (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) {
    // The room given fits every descriptor a loader sends: the kernel cuts them off where this
    // process had no free slot for them.
    if (n > 0 && (msg.msg_flags & MSG_CTRUNC) != 0 && error) *error = EMFILE;
    reply.close_fds();
    return reply;  // size 0: no answer
  }
  reply.size = static_cast<std::size_t>(n);
  return reply;
}

std::mutex& load_turn() {
  static std::mutex turn;
  return turn;
}

namespace {

// libbpf's print callback has no context argument, so the target string has to be reached through
// a global.
std::string* load_messages = nullptr;

#if defined(ONDARA_HAVE_BPF)
int collect_message(enum libbpf_print_level level, const char* format, va_list args) {
  if (level == LIBBPF_DEBUG || !load_messages) return 0;
  char line[512];
  const int n = std::vsnprintf(line, sizeof line, format, args);
  if (n > 0) {
    // vsnprintf returns the untruncated length: for a 700-character message n is 700, but only 511
    // characters are in `line`.
    std::string text(line, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // Each message replaces the one before, so the last non-blank one remains.
    if (!text.empty()) *load_messages = std::move(text);
  }
  return 0;
}
#endif

}  // namespace

// `into` is kept by address and must outlive this object.
LoadMessages::LoadMessages(std::string& into) {
  load_messages = &into;
#if defined(ONDARA_HAVE_BPF)
  libbpf_set_print(collect_message);
#endif
}

// The hook stays installed; with a null target it discards what libbpf prints.
LoadMessages::~LoadMessages() { load_messages = nullptr; }

}  // namespace ondac::sys::bpf::loader
