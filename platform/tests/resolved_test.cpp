// The local caching resolver's servers per link: the rules that turn its state into resolvers, as
// tables, and the bus reading against a fake resolver on a private dbus-daemon this test starts.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "macos/path_probe.hpp"
#include "sys/netservices.hpp"
#include "sys/resolved.hpp"

// Checks how a caching resolver's state becomes a list of resolvers, first as a table of states
// and expected results, then over a real D-Bus connection. PrivateBus runs a dbus-daemon in a
// temporary directory, and FakeService claims a name on it and answers property reads from a table
// on its own thread. The functions returning writers fill such tables, and ResolvedBusTest adds a
// file tree that the prober reads next to the bus. Order matters: the bus must listen before a
// service connects, and the service must hold its name before the code under test asks, so the
// tests assert ready() first.
extern char** environ;

namespace ondac::platform::resolved_test {

namespace fs = std::filesystem;
using sys::ResolvedDomain;
using sys::ResolvedServer;
using sys::ResolvedState;

// The parse result is dereferenced unchecked, so the text must be a valid IPv4 literal.
Ipv4Addr ip(const char* text) { return *Ipv4Addr::parse(text); }

// Stands in for the system's lookup of interface names, so the table test does not depend on the
// machine. An index outside the map, such as 99, gives nullopt and plays a link that is gone.
std::optional<std::string> names(int ifindex) {
  static const std::map<int, std::string> kNames = {{2, "eth0"}, {3, "wlan0"}, {7, "tun0"}, {8, "wg0"}};
  const auto it = kNames.find(ifindex);
  if (it == kNames.end()) return std::nullopt;
  return it->second;
}

// label is the service name of the interface; both are nullopt for a server that belongs to no
// link.
diagnose::Resolver resolver(std::vector<std::string> domains, std::optional<std::string> label,
                            std::optional<std::string> interface, const char* address, bool is_default) {
  return {std::move(domains), std::move(label), std::move(interface), ip(address), is_default};
}

TEST(ResolvedRulesTest, LinksThenGlobalServers) {
  struct Case {
    const char* what;
    // Written as three lists: servers {ifindex, address}, domains {ifindex, name, routing_only}
    // and each link's own default-route flag {ifindex, value}. Index 0 marks global entries.
    ResolvedState state;
    std::map<std::string, std::string> services;
    std::vector<diagnose::Resolver> want;
  };
  const std::vector<Case> cases = {
      {"a VPN's split DNS beside the LAN's general server",
       {{{0, ip("1.1.1.1")}, {2, ip("192.168.1.1")}, {7, ip("10.8.0.1")}, {7, ip("10.8.0.2")}},
        {{2, "lan", false}, {7, "corp.example.", true}, {7, "internal", true}, {7, "corp.example", true}},
        {{2, true}, {7, false}}},
       {{"eth0", "Home"}, {"tun0", "Office VPN"}},
       {resolver({"lan"}, "Home", "eth0", "192.168.1.1", true),
        resolver({"corp.example", "internal"}, "Office VPN", "tun0", "10.8.0.1", false),
        resolver({"corp.example", "internal"}, "Office VPN", "tun0", "10.8.0.2", false),
        resolver({}, std::nullopt, std::nullopt, "1.1.1.1", true)}},
      {"without the link's own say: the root routing domain makes it general, other routing domains do not",
       {{{8, ip("10.9.0.1")}, {7, ip("10.8.0.1")}, {3, ip("192.168.2.1")}},
        {{8, ".", true}, {8, "vpn.test", true}, {7, "search.test", false}, {7, "corp", true}, {3, "home.arpa", false}},
        {}},
       {},
       {resolver({"vpn.test"}, std::nullopt, "wg0", "10.9.0.1", true),
        resolver({"search.test", "corp"}, std::nullopt, "tun0", "10.8.0.1", false),
        resolver({"home.arpa"}, std::nullopt, "wlan0", "192.168.2.1", true)}},
      {"a gone link is skipped; one server on two links and globally is one resolver",
       {{{99, ip("10.0.0.9")}, {7, ip("10.0.0.1")}, {2, ip("10.0.0.1")}, {0, ip("10.0.0.1")}, {0, ip("9.9.9.9")}},
        {{7, "a.test", true}, {2, "b.test", true}, {0, "global.test", false}},
        {{7, false}, {2, false}}},
       {{"eth0", "Wired"}},
       {resolver({"a.test", "b.test", "global.test"}, std::nullopt, "tun0", "10.0.0.1", true),
        resolver({"global.test"}, std::nullopt, std::nullopt, "9.9.9.9", true)}},
      {"nothing configured", {}, {}, {}},
  };
  for (const auto& c : cases) {
    // Comparing vectors makes the order of resolvers and of their domains part of the expectation.
    EXPECT_EQ(path_probe::resolvers_from_resolved(c.state, names, c.services), c.want) << c.what;
  }
}

// ---- a private bus and a fake resolver on it -----------------------------------------------------

class PrivateBus {
 public:
  // Starts the daemon and waits for the address it prints. If the pipe, the spawn or the read
  // fails, address_ stays empty, which SetUp takes as no bus.
  PrivateBus() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char pattern[] = "/tmp/ondac-bus.XXXXXX";
    dir_ = ::mkdtemp(pattern);
    const std::string config = dir_ + "/bus.conf";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // daemon reads it. The policy allows owning names and sending to them, which the fakes need to
    // claim theirs and be called.
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:path="
                          << dir_ << "/bus</listen><auth>EXTERNAL</auth>"
                          << "<policy context=\"default\"><allow send_destination=\"*\"/><allow own=\"*\"/>"
                             "<allow receive_sender=\"*\"/></policy></busconfig>\n";
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, descriptor 1 becomes the write end of the pipe, matching --print-address=1
    // below.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    const std::string config_arg = "--config-file=" + config;
    // --nofork keeps the daemon as the direct child, so pid_ is the process to signal and reap.
    // The array points into config_arg, which must live until the spawn returns.
    char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>(config_arg.c_str()),
                    const_cast<char*>("--nofork"), const_cast<char*>("--print-address=1"), nullptr};
    const int spawned = ::posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (spawned != 0) {
      // After a failed spawn the value of pid_ is unspecified; zero keeps the destructor from
      // signalling some other process.
      pid_ = 0;
      ::close(pipe_fds[0]);
      return;
    }
    // The daemon prints its address once it listens.
    FILE* out = ::fdopen(pipe_fds[0], "r");
    char line[512] = {};
    // This process has closed its write end by now, so a daemon that exits without printing gives
    // end of file here instead of blocking the read.
    if (out != nullptr && std::fgets(line, sizeof line, out) != nullptr) {
      address_ = line;
      while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) address_.pop_back();
    }
    // Closes pipe_fds[0] too, as the stream took over the descriptor.
    if (out != nullptr) std::fclose(out);
  }
  // The daemon is stopped and reaped first, since its socket and configuration lie in the
  // directory removed afterwards.
  ~PrivateBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    // The overload with an error code does not throw on a file system error, which matters in a
    // destructor.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // A copy would signal the same process and remove the same directory a second time.
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  pid_t pid_ = 0;
  std::string address_;
};

// A service on the bus that answers Properties.Get from a table: "path interface.property" ->
// what appends the value (a variant) to the reply. Anything else: no such property.
class FakeService {
 public:
  using Writer = std::function<void(sd_bus_message*)>;
  // Connects, claims the name and installs the handler before the thread starts, so calls can be
  // answered once ready() is true. On failure ready_ stays false and no thread runs.
  FakeService(const std::string& address, const char* name, std::map<std::string, Writer> properties)
      : properties_(std::move(properties)) {
    if (sd_bus_new(&bus_) < 0) return;
    // The steps depend on their order: being a bus client makes the start register with the
    // daemon, and only then can a name be requested. The fallback at "/" covers every object path,
    // so one handler serves the manager, links and devices alike.
    if (sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0 ||
        sd_bus_request_name(bus_, name, 0) < 0 ||
        sd_bus_add_fallback(bus_, nullptr, "/", &FakeService::on_call, this) < 0) {
      return;
    }
    ready_ = true;
    thread_ = std::thread([this] {
      while (!stop_) {
        // A positive result means something was processed and more may be queued, so the loop goes
        // round at once. Zero means idle, and the wait is then capped at 50,000 microseconds, or
        // 50 ms.
        const int r = sd_bus_process(bus_, nullptr);
        if (r < 0) break;
        if (r == 0) sd_bus_wait(bus_, 50'000);  // wakes to see the stop flag
      }
    });
  }
  // The thread is joined before the connection is closed, because it uses bus_ until it ends.
  ~FakeService() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
  }
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  bool ready() const { return ready_; }
  // Counts Get calls, also those answered with an error.
  int calls() const { return calls_; }

 private:
  // Runs on the service thread, inside sd_bus_process. Returning 0 leaves the message to other
  // handlers, a positive value marks it handled, and a negative one is reported as an error.
  static int on_call(sd_bus_message* m, void* self_ptr, sd_bus_error* /*error*/) {
    auto* self = static_cast<FakeService*>(self_ptr);
    if (!sd_bus_message_is_method_call(m, "org.freedesktop.DBus.Properties", "Get")) return 0;
    ++self->calls_;
    const char* interface = nullptr;
    const char* property = nullptr;
    // The two strings point into the message and stay valid only as long as it does.
    if (sd_bus_message_read(m, "ss", &interface, &property) < 0) return -EINVAL;
    // For example "/org/freedesktop/resolve1 org.freedesktop.resolve1.Manager.DNS"; table keys
    // must match this form exactly, with one space after the path.
    const std::string key = std::string(sd_bus_message_get_path(m)) + " " + interface + "." + property;
    const auto found = self->properties_.find(key);
    if (found == self->properties_.end()) {
      return sd_bus_reply_method_errorf(m, "org.freedesktop.DBus.Error.UnknownProperty", "no %s", key.c_str());
    }
    sd_bus_message* reply = nullptr;
    sd_bus_message_new_method_return(m, &reply);
    found->second(reply);
    // With no bus given, the reply goes out on the connection its message belongs to. The unref
    // after it drops only this function's own reference.
    const int sent = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    // Success becomes 1, because 0 would tell sd-bus that the call is still unhandled.
    return sent < 0 ? sent : 1;
  }

  std::map<std::string, Writer> properties_;
  sd_bus* bus_ = nullptr;
  bool ready_ = false;
  // Atomic, like calls_, because the test's thread and the service thread both touch it.
  std::atomic<bool> stop_{false};
  std::atomic<int> calls_{0};
  std::thread thread_;
};

// A leading digit is not allowed as such in the encoded label and is escaped as its hex code: link
// 7 becomes "/org/freedesktop/resolve1/link/_37". The encoded string is allocated for the caller,
// hence the free.
std::string link_path(int ifindex) {
  char* path = nullptr;
  sd_bus_path_encode("/org/freedesktop/resolve1/link", std::to_string(ifindex).c_str(), &path);
  std::string out = path != nullptr ? path : "";
  std::free(path);
  return out;
}

// The resolver's manager DNS and Domains, and DefaultRoute of each link that says it; other links
// answer as an older resolver would: no such property.
std::map<std::string, FakeService::Writer> resolved_properties(const ResolvedState& state) {
  std::map<std::string, FakeService::Writer> out;
  // The state is captured by value, since the writer runs later on the service thread, when the
  // argument may be gone.
  out["/org/freedesktop/resolve1 org.freedesktop.resolve1.Manager.DNS"] = [state](sd_bus_message* reply) {
    // A variant holding an array of structs: interface index, address family, address bytes.
    // Containers must be closed from the innermost outwards.
    sd_bus_message_open_container(reply, 'v', "a(iiay)");
    sd_bus_message_open_container(reply, 'a', "(iiay)");
    for (const auto& s : state.servers) {
      sd_bus_message_open_container(reply, 'r', "iiay");
      sd_bus_message_append(reply, "ii", s.ifindex, 2);
      sd_bus_message_append_array(reply, 'y', s.address.octets.data(), 4);
      sd_bus_message_close_container(reply);
    }
    // An IPv6 server is not one of ours.
    const std::uint8_t v6[16] = {0x20, 0x01, 0x0d, 0xb8};
    // Added to every reply, so a reading equals the given state only if this entry was filtered
    // out.
    sd_bus_message_open_container(reply, 'r', "iiay");
    sd_bus_message_append(reply, "ii", 0, 10);
    sd_bus_message_append_array(reply, 'y', v6, sizeof v6);
    sd_bus_message_close_container(reply);
    sd_bus_message_close_container(reply);
    sd_bus_message_close_container(reply);
  };
  out["/org/freedesktop/resolve1 org.freedesktop.resolve1.Manager.Domains"] = [state](sd_bus_message* reply) {
    sd_bus_message_open_container(reply, 'v', "a(isb)");
    sd_bus_message_open_container(reply, 'a', "(isb)");
    for (const auto& d : state.domains) {
      // A D-Bus boolean is passed through the variable arguments as an int, hence the cast.
      sd_bus_message_append(reply, "(isb)", d.ifindex, d.name.c_str(), static_cast<int>(d.routing_only));
    }
    sd_bus_message_close_container(reply);
    sd_bus_message_close_container(reply);
  };
  for (const auto& [ifindex, value] : state.default_route) {
    // Only links in default_route get a key; for others the lookup fails and the error reply
    // follows. The init capture copies the value out of the structured binding.
    out[link_path(ifindex) + " org.freedesktop.resolve1.Link.DefaultRoute"] = [value = value](sd_bus_message* reply) {
      sd_bus_message_append(reply, "v", "b", static_cast<int>(value));
    };
  }
  return out;
}

FakeService::Writer text(std::string value) {
  return [value](sd_bus_message* reply) { sd_bus_message_append(reply, "v", "s", value.c_str()); };
}
FakeService::Writer flag(bool value) {
  return [value](sd_bus_message* reply) { sd_bus_message_append(reply, "v", "b", static_cast<int>(value)); };
}
// An empty list still yields a well-formed, empty array of object paths.
FakeService::Writer paths(std::vector<std::string> list) {
  return [list](sd_bus_message* reply) {
    sd_bus_message_open_container(reply, 'v', "ao");
    sd_bus_message_open_container(reply, 'a', "o");
    for (const auto& p : list) sd_bus_message_append(reply, "o", p.c_str());
    sd_bus_message_close_container(reply);
    sd_bus_message_close_container(reply);
  };
}

class ResolvedBusTest : public ::testing::Test {
 protected:
  // A skip here also keeps the test body from running. Each test gets its own bus, so names and
  // answers do not carry over.
  void SetUp() override {
    if (::access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "dbus-daemon is not installed";
    bus_ = std::make_unique<PrivateBus>();
    if (bus_->address().empty()) GTEST_SKIP() << "the private dbus-daemon did not start";
    // Lies inside the bus directory, so PrivateBus removes it as well.
    root_ = bus_->dir() + "/root";
  }
  void write(const std::string& relative, const std::string& text) const {
    fs::create_directories(fs::path(root_ + "/" + relative).parent_path());
    std::ofstream(root_ + "/" + relative) << text;
  }
  MacOSPathProber prober() const { return MacOSPathProber(sys::Roots::fixture(root_), 53, bus_->address()); }

  // Outlives the services, which are locals of the test bodies, so the daemon is still up when
  // they disconnect.
  std::unique_ptr<PrivateBus> bus_;
  std::string root_;
};

TEST_F(ResolvedBusTest, ReadsServersDomainsAndEachLinksSay) {
  // Interface 1 is lo everywhere; 2147483000 names no interface.
  const ResolvedState state{{{0, ip("9.9.9.9")}, {1, ip("10.8.0.1")}, {2147483000, ip("10.7.0.1")}},
                            {{1, "corp.example", true}, {0, "home.arpa", false}},
                            {{1, false}}};
  FakeService fake(bus_->address(), "org.freedesktop.resolve1", resolved_properties(state));
  ASSERT_TRUE(fake.ready());
  // The link without a say answers "no such property" and is left out of the map.
  const auto read = sys::read_resolved(bus_->address());
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, state);

  write("etc/resolv.conf", "nameserver 127.0.0.53\noptions edns0\n");
  write("run/systemd/resolve/resolv.conf", "nameserver 10.1.1.1\n");
  const auto got = prober().resolvers();
  ASSERT_TRUE(got.ok()) << got.error().message();
  // lo is not general because its link says so, the server on the nameless interface is dropped,
  // and the global one comes last.
  const std::vector<diagnose::Resolver> want = {resolver({"corp.example"}, std::nullopt, "lo", "10.8.0.1", false),
                                                resolver({"home.arpa"}, std::nullopt, std::nullopt, "9.9.9.9", true)};
  EXPECT_EQ(got.value(), want);
}

TEST_F(ResolvedBusTest, FilesServeWhenTheResolverIsNotAskedOrNotThere) {
  write("run/systemd/resolve/resolv.conf", "nameserver 10.1.1.1\n");
  const std::vector<diagnose::Resolver> upstream = {resolver({}, std::nullopt, std::nullopt, "10.1.1.1", true)};
  {
    // Nobody owns the resolver's name: the stub's upstream file, and nothing was started.
    write("etc/resolv.conf", "nameserver 127.0.0.53\n");
    EXPECT_FALSE(sys::read_resolved(bus_->address()).has_value());
    const auto got = prober().resolvers();
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got.value(), upstream);
  }
  {
    // A configuration naming a real server never asks the resolver.
    FakeService fake(bus_->address(), "org.freedesktop.resolve1", resolved_properties({{{0, ip("9.9.9.9")}}, {}, {}}));
    ASSERT_TRUE(fake.ready());
    write("etc/resolv.conf", "nameserver 10.2.2.2\n");
    const auto got = prober().resolvers();
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got.value(), (std::vector{resolver({}, std::nullopt, std::nullopt, "10.2.2.2", true)}));
    EXPECT_EQ(fake.calls(), 0);
  }
  // No bus at all.
  EXPECT_FALSE(sys::read_resolved("unix:path=" + bus_->dir() + "/no-such-bus").has_value());
}

TEST_F(ResolvedBusTest, ServiceNamesComeFromTheActiveConnections) {
  const std::string nm = "/org/freedesktop/NetworkManager";
  const std::string active = nm + "/ActiveConnection/";
  const std::string device = nm + "/Devices/";
  // The leading space and trailing dot complete a FakeService key when set between an object path
  // and a property name.
  constexpr const char* kActive = " org.freedesktop.NetworkManager.Connection.Active.";
  constexpr const char* kDevice = " org.freedesktop.NetworkManager.Device.";
  FakeService manager(bus_->address(), "org.freedesktop.NetworkManager",
                      {
                          {nm + " org.freedesktop.NetworkManager.ActiveConnections",
                           paths({active + "1", active + "2", active + "3", active + "4"})},
                          // The loopback connection names lo.
                          {active + "1" + kActive + "Id", text("lo")},
                          {active + "1" + kActive + "Vpn", flag(false)},
                          {active + "1" + kActive + "Devices", paths({device + "1"})},
                          {device + "1" + kDevice + "IpInterface", text("lo")},
                          // A VPN names the device it runs over: left out.
                          {active + "2" + kActive + "Id", text("Office VPN")},
                          {active + "2" + kActive + "Vpn", flag(true)},
                          {active + "2" + kActive + "Devices", paths({device + "1"})},
                          // Without an IP interface the device's own name; no Vpn property: not one.
                          {active + "3" + kActive + "Id", text("Wired connection 1")},
                          {active + "3" + kActive + "Devices", paths({device + "2"})},
                          {device + "2" + kDevice + "IpInterface", text("")},
                          {device + "2" + kDevice + "Interface", text("eth9")},
                          // No name: nothing.
                          {active + "4" + kActive + "Devices", paths({device + "3"})},
                          {device + "3" + kDevice + "Interface", text("eth8")},
                      });
  ASSERT_TRUE(manager.ready());
  // Connections 1 and 2 both point to device 1, yet lo keeps the name of the first, since the
  // second is a VPN. eth9 comes from the fallback for an empty IpInterface.
  const std::map<std::string, std::string> want = {{"eth9", "Wired connection 1"}, {"lo", "lo"}};
  EXPECT_EQ(sys::read_network_services(bus_->address()), want);

  // The prober's interfaces and the resolver labels carry them.
  const auto interfaces = prober().interfaces();
  ASSERT_TRUE(interfaces.ok()) << interfaces.error().message();
  const auto lo = std::find_if(interfaces.value().begin(), interfaces.value().end(),
                               [](const diagnose::NetInterface& i) { return i.name == "lo"; });
  ASSERT_NE(lo, interfaces.value().end());
  EXPECT_EQ(lo->service, std::optional<std::string>("lo"));

  // A second connection to the same bus, so both names are served side by side.
  FakeService resolver_service(bus_->address(), "org.freedesktop.resolve1",
                               resolved_properties({{{1, ip("10.8.0.1")}}, {}, {}}));
  ASSERT_TRUE(resolver_service.ready());
  write("etc/resolv.conf", "nameserver 127.0.0.53\n");
  const auto resolvers = prober().resolvers();
  ASSERT_TRUE(resolvers.ok()) << resolvers.error().message();
  // The link has no flag and no domains, which leaves it general; its label is the service name
  // found through the manager.
  EXPECT_EQ(resolvers.value(), (std::vector{resolver({}, "lo", "lo", "10.8.0.1", true)}));

  // Without the manager: no names.
  EXPECT_TRUE(sys::read_network_services("unix:path=" + bus_->dir() + "/no-such-bus").empty());
}

}  // namespace ondac::platform::resolved_test
