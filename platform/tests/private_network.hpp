#pragma once
// A test thread in a network namespace of its own, with its loopback interface up, while the
// object lives (so that no other process's connections or links come and go in it); then back in
// the namespace it came from. Needs the right to make namespaces (root): `why_not` says otherwise.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace ondac::platform::private_network {

class PrivateNetwork {
 public:
  PrivateNetwork() {
    home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (home_ < 0 || ::unshare(CLONE_NEWNET) != 0) {
      why_ = std::string("a network namespace cannot be made here: ") + std::strerror(errno);
      return;
    }
    const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq lo{};
    std::strcpy(lo.ifr_name, "lo");
    if (control < 0 || ::ioctl(control, SIOCGIFFLAGS, &lo) != 0 ||
        (lo.ifr_flags = static_cast<short>(lo.ifr_flags | IFF_UP), ::ioctl(control, SIOCSIFFLAGS, &lo) != 0)) {
      why_ = "the loopback interface cannot be brought up";
    }
    if (control >= 0) ::close(control);
  }
  ~PrivateNetwork() {
    if (home_ < 0) return;
    EXPECT_EQ(::setns(home_, CLONE_NEWNET), 0);
    ::close(home_);
  }
  const std::string& why_not() const { return why_; }

 private:
  int home_ = -1;
  std::string why_;
};

}  // namespace ondac::platform::private_network
