// The watch of process ends on this machine: loaded with the kernel's reader, and loaded again
// later when descriptors ran out at the moment it was first tried.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include "macos/process.hpp"
#include "sys/linux/bpf/task_iter.hpp"

namespace ondac::platform {
namespace {

// Every descriptor slot of this process taken but `free`, as when the daemon ran out of them: the
// soft limit lowered to just above the highest descriptor open and the slots below it filled.
// Given back as they were at the end of the scope.
class NoFreeDescriptors {
 public:
  explicit NoFreeDescriptors(int free) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      highest = std::max(highest, std::atoi(entry.path().filename().c_str()));
    }
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(highest) + 1;
    ok_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    for (int fd; ok_ && (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers_.push_back(fd);
    short_ = ok_ && errno == EMFILE;
    for (int i = 0; i < free && !fillers_.empty(); ++i) {
      ::close(fillers_.back());
      fillers_.pop_back();
    }
  }
  ~NoFreeDescriptors() {
    for (const int fd : fillers_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  bool short_of_them() const { return short_; }

 private:
  rlimit saved_{};
  std::vector<int> fillers_;
  bool ok_ = false;
  bool short_ = false;
};

// The load fails where it first needs a descriptor it cannot have: reading this process's rights
// (none free), the channel to the loader program (one), taking the loader's descriptors (two).
TEST(EndWatch, ALoadThatFoundNoFreeDescriptorIsTriedAgainLater) {
  for (const int free : {0, 1, 2}) {
    SCOPED_TRACE(::testing::Message() << free << " descriptors free");
    std::atomic<std::int64_t> now{1'000'000'000};
    MacOSProcessProvider::Options o;
    o.roots = sys::Roots::live();
    o.reader = sys::ProcessTable::Options::Reader::kernel_iterator;
    o.clock = [&now] { return now.load(); };
    o.exits_retry_ns = 60'000'000'000;
    MacOSProcessProvider provider(std::move(o), Failure{std::string("no traffic feed in tests")});
    provider.wait_for_kernel_reader();
    if (!provider.kernel_reader_active()) GTEST_SKIP() << "the kernel task iterator cannot be loaded here";
    if (sys::bpf::in_first_pid_namespace() != true) GTEST_SKIP() << "ends are told only in the first pid namespace";

    std::vector<EndedRun> ended;
    {
      NoFreeDescriptors full(free);
      ASSERT_TRUE(full.short_of_them());
      provider.take_ended_runs(ended);
    }
    EXPECT_FALSE(provider.ends_told());
    // Descriptors are free again; not tried before the retry is due, and loaded once it is.
    provider.take_ended_runs(ended);
    EXPECT_FALSE(provider.ends_told());
    now += 60'000'000'000;
    provider.take_ended_runs(ended);
    ASSERT_TRUE(provider.ends_told()) << "the watch did not load on its second try";

    // It tells ends from then on: a child that ends is among the next take's runs.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    provider.take_ended_runs(ended);
    EXPECT_TRUE(std::any_of(ended.begin(), ended.end(), [child](const EndedRun& e) { return e.pid == child; }));
  }
}

}  // namespace
}  // namespace ondac::platform
