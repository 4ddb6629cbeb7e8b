#pragma once
// A stand-in for ondacd: listens on a Unix socket in a fresh temporary directory, logs every
// request line it receives and answers each from a script, in order or by method.

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ondac::cli::testing {

// A temporary directory removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// What the fake daemon does with one request line.
struct Step {
  enum class Then { Continue, Close, Silent };
  // Each text is sent with its own write; "$ID" becomes the request's id as it was sent.
  std::vector<std::string> writes;
  Then then = Then::Continue;
};

// A reply line with the request's own id.
Step reply_result(const std::string& result_json);
Step reply_error(const std::string& error_json);
// Raw bytes, exactly as given.
Step raw(std::string bytes, Step::Then then = Step::Then::Continue);
Step silence();
Step close_connection();

// Answers chosen by the request's "method" rather than by order: a method without an answer is
// left unanswered and the connection stays open.
struct MethodScript {
  std::map<std::string, Step> answers;
  // Lines (each its own write, "$ID" not replaced) sent right after the answer to the method.
  std::map<std::string, std::vector<std::string>> pushes_after;
};

class FakeDaemon {
 public:
  // Serves connections one after the other until destroyed. After the last step a connection is
  // closed.
  explicit FakeDaemon(std::vector<Step> script);
  // Answers by method: FakeDaemon daemon(by_method, {...}).
  struct ByMethod {};
  FakeDaemon(ByMethod, MethodScript script);
  ~FakeDaemon();
  FakeDaemon(const FakeDaemon&) = delete;
  FakeDaemon& operator=(const FakeDaemon&) = delete;

  const std::string& socket_path() const { return socket_path_; }
  // Every request line received so far, without its line feed.
  std::vector<std::string> requests() const;
  // Waits until at least `count` request lines have arrived; false when the time ran out.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
  // Sends the bytes, as one write, on the connection being served (or the next one).
  void push(std::string bytes);

 private:
  void start();
  void serve();
  void serve_connection(int fd);
  const Step* step_for(const std::string& line);
  void send_pushes(int fd);

  TempDir dir_;
  std::string socket_path_;
  int listen_fd_ = -1;
  int stop_fds_[2] = {-1, -1};
  int wake_fds_[2] = {-1, -1};
  std::vector<Step> script_;
  std::size_t next_step_ = 0;
  bool by_method_ = false;
  MethodScript methods_;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<std::string> requests_;
  std::vector<std::string> pushes_;
  std::thread thread_;
};

inline constexpr FakeDaemon::ByMethod by_method{};

// A socket file that refuses connections: bound, never listening.
std::string refusing_socket(const TempDir& dir, const std::string& name);

// A listener whose backlog is full: a connect to it waits until its send time-out.
class FullListener {
 public:
  explicit FullListener(const TempDir& dir);
  ~FullListener();
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;
  const std::string& socket_path() const { return path_; }

 private:
  std::string path_;
  int listen_fd_ = -1;
  std::vector<int> queued_;
};

}  // namespace ondac::cli::testing
