// The machine readings that keep their files open between readings and remember what only a
// kernel event can change: over a private tree without sidecars (so that files are kept open as on
// the live roots), the files rewritten in place as the kernel's would read anew.

#include <gtest/gtest.h>

#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sys/clock.hpp"
#include "sys/host.hpp"
#include "sys/netif.hpp"
#include "sys/sensors.hpp"
#include "sys/thermal.hpp"
#include "private_network.hpp"

namespace ondac::sys {
namespace {

namespace fs = std::filesystem;

class KeptTree {
 public:
  KeptTree() {
    char pattern[] = "/tmp/ondac-kept.XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~KeptTree() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // The roots below the tree, files kept open as on the live roots.
  Roots roots() const { return {path_ + "/proc", path_ + "/sys", path_ + "/etc", path_ + "/run", path_ + "/dev", false}; }
  // Rewritten in place (same file), as a kernel file reads anew.
  void write(const std::string& relative, const std::string& text) const {
    fs::create_directories(fs::path(path_ + "/" + relative).parent_path());
    std::ofstream(path_ + "/" + relative, std::ios::trunc) << text;
  }
  void remove(const std::string& relative) const { fs::remove_all(path_ + "/" + relative); }

 private:
  std::string path_;
};

constexpr const char* kMeminfo =
    "MemTotal: 1000 kB\nMemAvailable: 500 kB\nSwapTotal: 0 kB\nSwapFree: 0 kB\nZswap: 1 kB\n";

std::string mm_stat(std::uint64_t used) { return "4096 1024 " + std::to_string(used) + " 0 0 0 0 0 0\n"; }

std::uint64_t compressed(MachineReader& reader) {
  auto m = reader.memory();
  EXPECT_TRUE(m) << m.error();
  return m ? m->compressed : 0;
}

// The zram devices are listed again when the device event count moves, when it cannot be read,
// and when a device listed could not be read; in between, the kept files give fresh values.
TEST(KeptMachineReaderTest, ZramDevicesAreListedAgainOnlyWhenTheyMayHaveChanged) {
  KeptTree tree;
  tree.write("proc/meminfo", kMeminfo);
  tree.write("sys/kernel/uevent_seqnum", "10\n");
  tree.write("sys/block/zram0/mm_stat", mm_stat(2000));
  tree.write("sys/block/sda/size", "1\n");
  MachineReader reader(tree.roots());
  EXPECT_EQ(compressed(reader), 1024u + 2000);
  EXPECT_EQ(reader.zram_listings(), 1u);

  // Values move without an event; a device added is announced by one.
  tree.write("sys/block/zram0/mm_stat", mm_stat(3000));
  EXPECT_EQ(compressed(reader), 1024u + 3000);
  EXPECT_EQ(reader.zram_listings(), 1u);
  tree.write("sys/block/zram1/mm_stat", mm_stat(5));
  tree.write("sys/kernel/uevent_seqnum", "11\n");
  EXPECT_EQ(compressed(reader), 1024u + 3005);
  EXPECT_EQ(reader.zram_listings(), 2u);

  // A device that does not read when listed is listed again at the next reading.
  tree.write("sys/block/zram2/disksize", "0\n");
  tree.write("sys/kernel/uevent_seqnum", "12\n");
  EXPECT_EQ(compressed(reader), 1024u + 3005);
  tree.write("sys/block/zram2/mm_stat", mm_stat(7));
  EXPECT_EQ(compressed(reader), 1024u + 3012);
  EXPECT_EQ(reader.zram_listings(), 4u);
  EXPECT_EQ(compressed(reader), 1024u + 3012);
  EXPECT_EQ(reader.zram_listings(), 4u);

  // A device removed is gone after its event.
  tree.remove("sys/block/zram0");
  tree.write("sys/kernel/uevent_seqnum", "13\n");
  EXPECT_EQ(compressed(reader), 1024u + 12);

  // Without the event count every reading lists.
  tree.remove("sys/kernel/uevent_seqnum");
  MachineReader uncounted(tree.roots());
  EXPECT_EQ(compressed(uncounted), 1024u + 12);
  tree.write("sys/block/zram3/mm_stat", mm_stat(100));
  EXPECT_EQ(compressed(uncounted), 1024u + 112);
  EXPECT_EQ(uncounted.zram_listings(), 2u);
}

// The online processors are read again only when the device event count moves (a processor
// brought online or offline sends an event), at every reading without the count, and until a
// list reads.
TEST(KeptMachineReaderTest, OnlineProcessorsAreReadAgainOnlyAfterADeviceEvent) {
  KeptTree tree;
  tree.write("sys/kernel/uevent_seqnum", "10\n");
  tree.write("sys/devices/system/cpu/online", "0-7\n");
  MachineReader reader(tree.roots());
  EXPECT_EQ(reader.online_cpus(), 8u);
  EXPECT_EQ(reader.online_cpus(), 8u);
  EXPECT_EQ(reader.online_reads(), 1u);

  tree.write("sys/devices/system/cpu/online", "0-3,6\n");
  tree.write("sys/kernel/uevent_seqnum", "12\n");
  EXPECT_EQ(reader.online_cpus(), 5u);
  EXPECT_EQ(reader.online_cpus(), 5u);
  EXPECT_EQ(reader.online_reads(), 2u);

  // A list that does not read is read again at the next reading, event or not.
  tree.write("sys/devices/system/cpu/online", "garbage\n");
  tree.write("sys/kernel/uevent_seqnum", "13\n");
  EXPECT_FALSE(reader.online_cpus());
  tree.write("sys/devices/system/cpu/online", "0-1\n");
  EXPECT_EQ(reader.online_cpus(), 2u);
  EXPECT_EQ(reader.online_cpus(), 2u);
  EXPECT_EQ(reader.online_reads(), 4u);

  // Without the count every reading reads.
  tree.remove("sys/kernel/uevent_seqnum");
  MachineReader uncounted(tree.roots());
  EXPECT_EQ(uncounted.online_cpus(), 2u);
  tree.write("sys/devices/system/cpu/online", "0\n");
  EXPECT_EQ(uncounted.online_cpus(), 1u);
  EXPECT_EQ(uncounted.online_reads(), 2u);
}

// The kept files read their current text whole, the larger ones past the first read's room
// included, and a shorter text leaves nothing of the longer one behind.
TEST(KeptMachineReaderTest, KeptFilesReadTheirWholeCurrentText) {
  KeptTree tree;
  const auto stat_of = [](int cpus) {
    std::string text = "cpu  1 2 3 4 5 6 7 0 0 0\n";
    for (int i = 0; i < cpus; ++i) text += "cpu" + std::to_string(i) + " 1 2 3 4 5 6 7 0 0 0\n";
    return text + "intr 0\nbtime 1700000000\n";
  };
  tree.write("proc/stat", stat_of(300));  // about 10 kB
  CoreTicksReader ticks(tree.roots());
  auto many = ticks.read();
  ASSERT_TRUE(many) << many.error();
  EXPECT_EQ(many->size(), 300u);
  tree.write("proc/stat", stat_of(3));
  auto few = ticks.read();
  ASSERT_TRUE(few) << few.error();
  EXPECT_EQ(few->size(), 3u);

  tree.write("proc/meminfo", kMeminfo);
  tree.write("proc/loadavg", "1.5 0.75 0.25 1/100 42\n");
  tree.write("sys/devices/system/cpu/online", "0-3\n");
  MachineReader reader(tree.roots());
  EXPECT_EQ(reader.load_average().value(), (std::array<double, 3>{1.5, 0.75, 0.25}));
  EXPECT_EQ(reader.online_cpus(), 4u);
  EXPECT_FALSE(reader.memory_pressure());
  tree.write("proc/loadavg", "2 1 0.5 1/100 42\n");
  tree.write("sys/devices/system/cpu/online", "0-1\n");
  tree.write("proc/pressure/memory", "some avg10=12.00 avg60=0 avg300=0 total=1\nfull avg10=0 avg60=0 avg300=0 total=0\n");
  EXPECT_EQ(reader.load_average().value(), (std::array<double, 3>{2.0, 1.0, 0.5}));
  EXPECT_EQ(reader.online_cpus(), 2u);
  EXPECT_EQ(reader.memory_pressure(), 2);

  tree.remove("proc/loadavg");
  tree.remove("proc/meminfo");
  MachineReader missing(tree.roots());
  auto load = missing.load_average();
  ASSERT_FALSE(load);
  EXPECT_EQ(load.error(), "read " + tree.roots().proc + "/loadavg failed: No such file or directory");
  auto memory = missing.memory();
  ASSERT_FALSE(memory);
  EXPECT_EQ(memory.error(), "read " + tree.roots().proc + "/meminfo failed: No such file or directory");
}

// The thermal zones are listed again when the device event count moves, or when a zone's
// temperature did not read at the listing; in between, temperatures and trips read anew.
// A reader asking for the ticks since its mark takes a reading begun after that mark, whoever
// took it, and reads the file itself when there is none (or only a failed one): never a reading
// begun before its mark.
TEST(KeptMachineReaderTest, TicksSinceAMarkShareOnlyReadingsBegunAfterIt) {
  KeptTree tree;
  const auto stat_with_user = [](int user) {
    return "cpu  " + std::to_string(2 * user) + " 0 0 0 0 0 0 0 0 0\ncpu0 " + std::to_string(user) +
           " 0 0 0 0 0 0 0 0 0\ncpu1 " + std::to_string(user) + " 0 0 0 0 0 0 0 0 0\nintr 0\n";
  };
  const auto users = [](const auto& ticks) {
    std::vector<std::uint64_t> out;
    for (const auto& t : *ticks) out.push_back(t.user);
    return out;
  };
  tree.write("proc/stat", stat_with_user(10));
  CoreTicksReader ticks(tree.roots());

  // No reading yet: the first reader reads.
  const std::uint64_t first_mark = ticks.mark();
  auto fresh = ticks.read_since(first_mark);
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(users(fresh), (std::vector<std::uint64_t>{10, 10}));

  // A reading taken after the mark (another reader's) serves it, with the same totals as a
  // read of its own would have given at that moment.
  const std::uint64_t mark = ticks.mark();
  tree.write("proc/stat", stat_with_user(20));
  auto other = ticks.read();
  ASSERT_TRUE(other) << other.error();
  tree.write("proc/stat", stat_with_user(30));
  auto shared = ticks.read_since(mark);
  ASSERT_TRUE(shared) << shared.error();
  EXPECT_EQ(*shared, *other);

  // A reading begun before the mark is never handed out: the file is read anew.
  const std::uint64_t later = ticks.mark();
  auto own = ticks.read_since(later);
  ASSERT_TRUE(own) << own.error();
  EXPECT_EQ(users(own), (std::vector<std::uint64_t>{30, 30}));

  // A failed reading after the mark shares nothing: the next reader reads for itself.
  const std::uint64_t before_failure = ticks.mark();
  tree.write("proc/stat", "intr 0\n");
  EXPECT_FALSE(ticks.read());
  tree.write("proc/stat", stat_with_user(40));
  auto after_failure = ticks.read_since(before_failure);
  ASSERT_TRUE(after_failure) << after_failure.error();
  EXPECT_EQ(users(after_failure), (std::vector<std::uint64_t>{40, 40}));
}

TEST(KeptThermalReaderTest, ZonesAreListedAgainOnlyWhenTheyMayHaveChanged) {
  KeptTree tree;
  const auto zone = [&](int n, const char* temp, const char* type, const char* limit) {
    const std::string z = "sys/class/thermal/thermal_zone" + std::to_string(n) + "/";
    tree.write(z + "temp", temp);
    tree.write(z + "trip_point_0_type", type);
    tree.write(z + "trip_point_0_temp", limit);
  };
  tree.write("sys/kernel/uevent_seqnum", "5\n");
  zone(0, "50000\n", "passive\n", "90000\n");
  ThermalReader reader(tree.roots());
  EXPECT_EQ(reader.read().trips, ThermalPressure::Nominal);
  tree.write("sys/class/thermal/thermal_zone0/temp", "95000\n");
  EXPECT_EQ(reader.read().trips, ThermalPressure::Serious);
  tree.write("sys/class/thermal/thermal_zone0/trip_point_0_temp", "99000\n");
  EXPECT_EQ(reader.read().trips, ThermalPressure::Nominal);
  EXPECT_EQ(reader.zone_listings(), 1u);
  // A trip's type is the driver's for the zone's life: read when the zone is listed, not after.
  tree.write("sys/class/thermal/thermal_zone0/trip_point_0_type", "critical\n");
  tree.write("sys/class/thermal/thermal_zone0/trip_point_0_temp", "95000\n");
  EXPECT_EQ(reader.read().trips, ThermalPressure::Serious);
  tree.write("sys/class/thermal/thermal_zone0/trip_point_0_type", "passive\n");
  tree.write("sys/class/thermal/thermal_zone0/trip_point_0_temp", "99000\n");

  // A zone added with its event; a zone whose temperature does not read yet is looked at again.
  zone(1, "100000\n", "critical\n", "100000\n");
  tree.write("sys/class/thermal/thermal_zone2/trip_point_0_type", "hot\n");
  tree.write("sys/class/thermal/thermal_zone2/trip_point_0_temp", "1\n");
  tree.write("sys/kernel/uevent_seqnum", "6\n");
  EXPECT_EQ(reader.read().trips, ThermalPressure::Critical);
  EXPECT_EQ(reader.zone_listings(), 2u);
  tree.write("sys/class/thermal/thermal_zone1/temp", "20000\n");
  EXPECT_EQ(reader.read().trips, ThermalPressure::Nominal);
  EXPECT_EQ(reader.zone_listings(), 3u);
  tree.write("sys/class/thermal/thermal_zone2/temp", "30000\n");
  EXPECT_EQ(reader.read().trips, ThermalPressure::Critical) << "zone 2's hot trip at 1 m°C";
  EXPECT_EQ(reader.read().trips, ThermalPressure::Critical);
  EXPECT_EQ(reader.zone_listings(), 4u);
}

// The boot time is read again only after the clock was set, and a failed reading is not kept.
TEST(KeptBootTimeTest, ReadAgainOnlyAfterTheClockWasSet) {
  KeptTree tree;
  bool set = false;
  BootTime boot(tree.roots(), [&] { return std::exchange(set, false); });
  EXPECT_FALSE(boot.unix_secs());
  tree.write("proc/stat", "cpu  1 2 3 4\nbtime 1700000000\n");
  EXPECT_EQ(boot.unix_secs(), 1700000000u);
  tree.write("proc/stat", "cpu  1 2 3 4\nbtime 1700000100\n");
  EXPECT_EQ(boot.unix_secs(), 1700000000u);
  set = true;
  EXPECT_EQ(boot.unix_secs(), 1700000100u);
  EXPECT_EQ(boot.unix_secs(), 1700000100u);
}

// Nobody sets this machine's clock while a test runs: the kernel's notice stays quiet, which it
// would not if the timer were armed to expire.
TEST(KeptBootTimeTest, WallClockStepsAreQuietWhileTheClockIsNotSet) {
  WallClockSteps steps;
  EXPECT_FALSE(steps.stepped());
  EXPECT_FALSE(steps.stepped());
}

// One kept link-dump socket answers reading after reading with the interfaces a fresh socket sees.
TEST(KeptInterfaceCountersTest, KeptSocketReadsAsAFreshOne) {
  InterfaceCountersReader reader;
  for (int reading = 0; reading < 3; ++reading) {
    SCOPED_TRACE(reading);
    auto kept = reader.read();
    auto fresh = read_interface_counters();
    ASSERT_TRUE(fresh) << fresh.error();
    ASSERT_TRUE(kept) << kept.error();
    ASSERT_EQ(kept->size(), fresh->size());
    for (std::size_t i = 0; i < kept->size(); ++i) EXPECT_EQ((*kept)[i].index, (*fresh)[i].index);
  }
}

// In a network namespace of the test's own: links that come, come up, go down or go are seen at the
// next reading as a fresh link dump sees them; in between, the counters alone are asked for, and
// they move with the traffic.
TEST(KeptInterfaceCountersTest, LinksThatComeChangeOrGoAreSeenAtTheNextReading) {
  platform::private_network::PrivateNetwork network;
  if (!network.why_not().empty()) GTEST_SKIP() << network.why_not();
  // Run from this thread, so in its namespace.
  const auto ip = [](const std::string& args) { return std::system(("ip " + args + " >/dev/null 2>&1").c_str()) == 0; };
  InterfaceCountersReader reader;
  const auto reading = [&](const char* step) {
    auto kept = reader.read();
    auto fresh = read_interface_counters();
    EXPECT_TRUE(kept && fresh) << step;
    if (!kept || !fresh) return std::vector<InterfaceCounters>{};
    EXPECT_EQ(kept->size(), fresh->size()) << step;
    for (std::size_t i = 0; i < std::min(kept->size(), fresh->size()); ++i) {
      EXPECT_EQ((*kept)[i].index, (*fresh)[i].index) << step;
      EXPECT_LE((*kept)[i].bytes_out, (*fresh)[i].bytes_out) << step;
    }
    return *kept;
  };
  EXPECT_TRUE(reading("the loopback only").empty());
  if (!ip("link add ondk0 type veth peer name ondk1")) GTEST_SKIP() << "no veth pair can be made here";
  EXPECT_TRUE(reading("a pair, down").empty());
  ASSERT_TRUE(ip("link set ondk0 up") && ip("link set ondk1 up"));
  const auto up = reading("both up");
  ASSERT_EQ(up.size(), 2u);
  const unsigned sender = ::if_nametoindex("ondk0");
  ASSERT_NE(sender, 0u);

  // The kernel tells of the carrier shortly after a link comes up: wait for three quiet readings.
  int quiet = 0;
  for (int i = 0; i < 200 && quiet < 3; ++i) {
    const auto dumps = reader.link_dumps();
    ASSERT_TRUE(reader.read());
    quiet = reader.link_dumps() == dumps ? quiet + 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(quiet, 3) << "the links never stopped changing";
  const auto sent_of = [&](const std::vector<InterfaceCounters>& links) {
    const auto it = std::find_if(links.begin(), links.end(), [&](const auto& l) { return l.index == sender; });
    return it == links.end() ? std::uint64_t{0} : it->bytes_out;
  };
  const auto dumps = reader.link_dumps();
  const auto before = sent_of(reading("quiet"));
  const int raw = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
  ASSERT_GE(raw, 0);
  sockaddr_ll to{};
  to.sll_family = AF_PACKET;
  to.sll_ifindex = static_cast<int>(sender);
  to.sll_halen = 6;
  std::fill(std::begin(to.sll_addr), std::begin(to.sll_addr) + 6, 0xff);
  std::array<std::uint8_t, 100> frame{};
  std::fill(frame.begin(), frame.begin() + 6, 0xff);
  frame[12] = 0x88;  // the ethertype for local experiments
  frame[13] = 0xb5;
  const auto sent = ::sendto(raw, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ::close(raw);
  ASSERT_EQ(sent, static_cast<ssize_t>(frame.size()));
  EXPECT_GE(sent_of(reading("after a frame")), before + frame.size());
  EXPECT_EQ(reader.link_dumps(), dumps) << "the counters alone were asked for";

  ASSERT_TRUE(ip("link set ondk1 down"));
  EXPECT_EQ(reading("one down").size(), 1u);
  ASSERT_TRUE(ip("link del ondk0"));
  EXPECT_TRUE(reading("the pair gone").empty());
}

// This machine's device event count is read once for the readers that ask one after another in
// a tick, and again for any ask a tenth of a second or more later (or after the clock went back).
TEST(KeptDeviceEventCountTest, OneReadingServesTheAsksOfATenthOfASecond) {
  sensors_detail::SharedReading kept;
  int reads = 0;
  auto read = [&]() -> std::optional<std::string> { return std::to_string(++reads); };
  const std::int64_t ms = 1'000'000;
  const struct {
    std::int64_t at_ms;
    const char* text;
  } asks[] = {{1000, "1"}, {1000, "1"}, {1099, "1"}, {1100, "2"}, {1150, "2"}, {900, "3"}, {5000, "4"}};
  for (const auto& ask : asks) {
    SCOPED_TRACE(ask.at_ms);
    EXPECT_EQ(sensors_detail::shared_reading(kept, ask.at_ms * ms, read), ask.text);
  }
  EXPECT_EQ(kept.readings, 4u);

  // A count that cannot be read is shared as such, and asked for again after the window.
  sensors_detail::SharedReading failing;
  EXPECT_EQ(sensors_detail::shared_reading(failing, 0, [] { return std::optional<std::string>(); }), std::nullopt);
  EXPECT_EQ(sensors_detail::shared_reading(failing, 100 * ms, [] { return std::optional<std::string>("7\n"); }), "7\n");

  // A fixture's count is read at every ask.
  KeptTree tree;
  tree.write("sys/kernel/uevent_seqnum", "10\n");
  DeviceEventCount count(tree.roots());
  EXPECT_EQ(count.read(), "10\n");
  tree.write("sys/kernel/uevent_seqnum", "11\n");
  EXPECT_EQ(count.read(), "11\n");
  DeviceEventCount missing(Roots::fixture("/nonexistent"));
  EXPECT_EQ(missing.read(), std::nullopt);

  // This machine's: two readers' asks in a row take at most two readings, whatever the timing.
  const std::uint64_t before = DeviceEventCount::shared_readings();
  DeviceEventCount a(Roots::live()), b(Roots::live());
  const auto first = a.read();
  const auto second = b.read();
  EXPECT_LE(DeviceEventCount::shared_readings() - before, 2u);
  for (const auto& text : {first, second}) {
    if (text) {
      EXPECT_NE(text->find_first_of("0123456789"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace ondac::sys
