#pragma once
// A stand-in for ondacd: listens on a Unix socket in a fresh temporary directory, logs every
// request line it receives and answers each from a script.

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

class FakeDaemon {
 public:
  // Serves connections one after the other until destroyed. After the last step a connection is
  // closed.
  explicit FakeDaemon(std::vector<Step> script);
  ~FakeDaemon();
  FakeDaemon(const FakeDaemon&) = delete;
  FakeDaemon& operator=(const FakeDaemon&) = delete;

  const std::string& socket_path() const { return socket_path_; }
  // Every request line received so far, without its line feed.
  std::vector<std::string> requests() const;

 private:
  void serve();
  void serve_connection(int fd);

  TempDir dir_;
  std::string socket_path_;
  int listen_fd_ = -1;
  int stop_fds_[2] = {-1, -1};
  std::vector<Step> script_;
  std::size_t next_step_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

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
