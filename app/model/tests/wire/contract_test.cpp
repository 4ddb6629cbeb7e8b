// The daemon's own writers against the app's readers: every record the daemon pushes decodes,
// default and filled, with its values kept.
#include <gtest/gtest.h>

#include <memory>

#include "lib/json_sink.hpp"
#include "lib/push.hpp"
#include "ondara/model/wire/decode.hpp"
#include "ondara/model/wire/message.hpp"

namespace ondara::model {
namespace {

// Sends records through the daemon's notification_line and the app's read_message, then compares
// fields, so a key or word changed on one side only shows up here. as_read() makes the round trip
// and pushed() takes the expected record out of the message. On a missing, unreadable or different
// notification pushed() records a failure and returns a default record, so the caller can go on
// comparing without a null check. It returns by value; the const references in the tests keep that
// temporary alive. Scored processes take another path, through decode() on a view assembled by
// hand.
template <class R>
R pushed(const std::optional<Message>& m) {
  const R kNone{};
  if (!m || !m->notification) {
    ADD_FAILURE() << "no notification";
    return kNone;
  }
  // Tested before the wanted type so that the decode error and the record's type reach the test
  // output, instead of the vaguer "another notification".
  if (const auto* u = std::get_if<Unreadable>(&*m->notification)) {
    ADD_FAILURE() << "unreadable " << u->type << ": " << u->error;
    return kNone;
  }
  const auto* r = std::get_if<R>(&*m->notification);
  if (r == nullptr) {
    ADD_FAILURE() << "another notification";
    return kNone;
  }
  return *r;
}

// The braces in calls such as as_read({s}) build the PushEvent from a daemon record, so one helper
// serves every record type that PushEvent accepts.
std::optional<Message> as_read(const ondac::PushEvent& e) {
  return read_message(ondac::notification_line(e), /*connections_open=*/true);
}

ondac::SystemState filled_system_state() {
  ondac::SystemState s;
  // Both memory sizes are above the 32-bit range (4ull << 30 is 4294967296, one past the UInt32
  // maximum), so a reader that narrowed them would change the value.
  s.total_ram = 16ull << 30;
  s.available_ram = 4ull << 30;
  s.swap_used = 1;
  s.swap_total = 2;
  s.load_avg = {1.5, 2.5, 3.5};
  s.thermal_state = ondac::ThermalState::Serious;
  s.timestamp = 1'700'000'000;
  s.active_ram = 3;
  s.cpu_temp_celsius = 61.25;
  s.gpu_utilization = 0.5f;
  s.memory_pressure_level = 2;
  // The list holds eight loads to agree with the 8 before it. They are compared with exact
  // equality later, so writing and reading must not round a double.
  s.cpu = ondac::cpu::MachineLoad{2.0, 8, 2.5, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8}};
  s.host.logical_cores = 8;
  s.host.boot_time = 1'699'000'000;
  s.host.disk_free = 10;
  s.host.disk_total = 20;
  s.host.net_in_per_sec = 1000.5;
  s.host.net_out_per_sec = 2.0;
  return s;
}

TEST(DaemonContract, SystemStateAndBatteryDecodeDefaultAndFilled) {
  // Names with ondac:: are the daemon's types and the bare ones the app's. The default record
  // matters as much as the filled one, since it is where optional parts can be absent.
  for (const auto& s : {ondac::SystemState{}, filled_system_state()}) {
    const auto& got = pushed<SystemState>(as_read({s}));
    EXPECT_EQ(got.total_ram, s.total_ram);
    EXPECT_EQ(got.available_ram, s.available_ram);
    // The app keeps the load averages in a vector of doubles, so the daemon's values are copied
    // into one to make the two comparable.
    EXPECT_EQ(got.load_avg, std::vector<double>(s.load_avg.begin(), s.load_avg.end()));
    // Enumerations are compared by their words, not by their numeric values.
    EXPECT_EQ(ondac::name_of(got.thermal_state), ondac::name_of(s.thermal_state));
    EXPECT_EQ(got.timestamp, s.timestamp);
    EXPECT_EQ(got.cpu_temp_celsius, s.cpu_temp_celsius);
    EXPECT_EQ(got.gpu_utilization.has_value(), s.gpu_utilization.has_value());
    if (s.gpu_utilization) {
      EXPECT_DOUBLE_EQ(*got.gpu_utilization, *s.gpu_utilization);
    }
    EXPECT_EQ(got.logical_cores.has_value(), s.host.logical_cores.has_value());
    EXPECT_EQ(got.net_in_per_sec, s.host.net_in_per_sec);
    EXPECT_EQ(got.cpu.has_value(), s.cpu.has_value());
    if (s.cpu) {
      EXPECT_EQ(got.cpu->core_loads, s.cpu->core_loads);
      EXPECT_EQ(got.cpu->busy_cores, s.cpu->busy_cores);
    }
  }
  // The negative amperage shows that the sign survives the round trip.
  ondac::BatteryState b{80, 100, 12'600, -2000, false, true, 30.5, 412, 1'700'000'000};
  for (const auto& battery : {ondac::BatteryState{}, b}) {
    const auto& got = pushed<BatteryState>(as_read({battery}));
    EXPECT_EQ(got.current_capacity, battery.current_capacity);
    EXPECT_EQ(got.amperage, battery.amperage);
    EXPECT_EQ(got.temperature, battery.temperature);
    EXPECT_EQ(got.cycle_count, battery.cycle_count);
    // A battery has a reading exactly when its timestamp is not zero.
    EXPECT_EQ(got.has_reading(), battery.timestamp != 0);
  }
}

TEST(DaemonContract, CpuBreakdownConnectionsAndNewNetworks) {
  // The filled figures agree with each other: the apps' 1.5 and 1.0 together with 0.5 and 0.25
  // make the 3.25 busy cores.
  ondac::cpu::CpuBreakdown c{1'700'000'000, 2.0, 8, 3.25, {{"Firefox", 1.5, 12}, {"make", 1.0, 40}},
                             0.5, 3, 0.25};
  for (const auto& breakdown : {ondac::cpu::CpuBreakdown{}, c}) {
    const auto& got = pushed<CpuBreakdown>(as_read({breakdown}));
    EXPECT_EQ(got.observed_at, breakdown.observed_at);
    EXPECT_EQ(got.busy_cores, breakdown.busy_cores);
    // Has to stop the test on a mismatch, because the loop below indexes both lists with the same
    // i.
    ASSERT_EQ(got.apps.size(), breakdown.apps.size());
    for (std::size_t i = 0; i < got.apps.size(); ++i) {
      EXPECT_EQ(got.apps[i].name, breakdown.apps[i].name);
      EXPECT_EQ(got.apps[i].processes, breakdown.apps[i].processes);
    }
    EXPECT_EQ(got.other_apps, breakdown.other_apps);
    EXPECT_EQ(got.no_row_cores, breakdown.no_row_cores);
  }
  ondac::ConnectionScan scan{1'700'000'000, 40, 2, {}};
  scan.connections.push_back({412, "curl", "192.0.2.10", 443, 51234, ondac::NetProtocol::Tcp,
                              ondac::TcpState::Established});
  // The second entry covers an IPv6 address and UDP, which still carries a state word.
  scan.connections.push_back({9, "dns", "2001:db8::1", 53, 40000, ondac::NetProtocol::Udp,
                              ondac::TcpState::Closed});
  for (const auto& s : {ondac::ConnectionScan{}, scan}) {
    const auto& got = pushed<ConnectionScan>(as_read({s}));
    EXPECT_EQ(got.observed_at, s.observed_at);
    ASSERT_EQ(got.connections.size(), s.connections.size());
    for (std::size_t i = 0; i < got.connections.size(); ++i) {
      EXPECT_EQ(got.connections[i].remote_ip, s.connections[i].remote_ip);
      EXPECT_EQ(got.connections[i].remote_port, s.connections[i].remote_port);
      EXPECT_EQ(ondac::name_of(got.connections[i].state), ondac::name_of(s.connections[i].state));
      EXPECT_EQ(ondac::name_of(got.connections[i].protocol), ondac::name_of(s.connections[i].protocol));
    }
  }
  const auto& alert = pushed<NewNetworkAlert>(as_read({ondac::NewNetworkAlert{1700, "curl", 64500, "Example Org"}}));
  EXPECT_EQ(alert.process, "curl");
  EXPECT_EQ(alert.asn, 64500u);
  EXPECT_EQ(alert.org, "Example Org");
}

TEST(DaemonContract, ScoredProcessesDecodeInAProcessView) {
  ondac::ScoredProcess filled;
  filled.sample.pid = 4711;
  filled.sample.name = "cc1plus";
  filled.sample.process_class = ondac::ProcessClass::Developer;
  filled.sample.cpu_time_delta = 2'000'000'000;
  filled.sample.mem_resident = 1 << 30;
  filled.sample.start_time = 123456789;
  filled.sample.thread_count = 1;
  filled.sample.ppid = 1;
  filled.sample.command = "/usr/lib/gcc/x86_64-linux-gnu/12/cc1plus";
  filled.sample.interval_secs = 2.0;
  filled.sample.slowed = true;
  filled.sample.identity = ondac::CodeIdentity{1000, ondac::Signing::Unsigned, std::nullopt};
  filled.sample.status.network = ondac::MetricStatus::Unavailable;
  filled.score.total = 100;
  filled.score.cpu_component = 0.75f;
  filled.severity.level = ondac::Level::Critical;
  filled.severity.dominant = ondac::Resource::Cpu;
  filled.severity.readings.push_back({ondac::Resource::Cpu, 100.0, ondac::Level::Critical});
  // The outer object is written by hand and only the two rows come from the daemon's writer. The
  // default row stands first and merely has to decode; the checks below look at the filled one.
  const std::string view = R"({"observed_at":1,"total":2,"matching":2,"counts":{"total":2,"normal":1,)"
                           R"("warning":0,"critical":1,"apple":0,"third_party":0,"ad_hoc":0,"unsigned":2},)"
                           R"("sums":{"disk_bytes_per_sec":0,"net_bytes_per_sec":0,"watts":0},"rows":[)" +
                           ondac::to_json_text(ondac::ScoredProcess{}) + "," +
                           ondac::to_json_text(filled) + R"(],"extra":[],"names":[]})";
  const auto got = decode<ProcessView>(view);
  ASSERT_TRUE(got.ok()) << got.error().text;
  ASSERT_EQ(got->rows.size(), 2u);
  const auto& row = got->rows[1];
  EXPECT_EQ(row.sample.pid, 4711);
  // The class, the network status and the dominant resource arrive as text, so they are compared
  // with the words on the wire. Signing and level are decoded into enumerations of the app.
  EXPECT_EQ(row.sample.process_class, "Developer");
  EXPECT_EQ(row.sample.command, filled.sample.command);
  EXPECT_EQ(row.sample.interval_secs, 2.0);
  EXPECT_EQ(row.sample.slowed, true);
  ASSERT_TRUE(row.sample.identity.has_value());
  EXPECT_EQ(row.sample.identity->signing, Signing::Unsigned);
  EXPECT_EQ(row.sample.status->network, "unavailable");
  EXPECT_EQ(row.score.total, 100);
  ASSERT_TRUE(row.severity.has_value());
  EXPECT_EQ(row.severity->level, Level::Critical);
  EXPECT_EQ(row.severity->dominant, "cpu");
  ASSERT_EQ(row.severity->readings.size(), 1u);
  EXPECT_EQ(row.severity->readings[0].resource, "cpu");
}

TEST(DaemonContract, DiagnoseEventsOfEveryKind) {
  using namespace ondac::diagnose;
  // The using directive makes the daemon's names visible only as if they were global, so a name
  // declared in ondara::model wins. Plain DiagnoseEvent is therefore the app's type, and the
  // daemon's has to be spelled out.
  const std::vector<ondac::diagnose::DiagnoseEvent> events{
      ResolvedEvent{7, "example.org", *ondac::Ipv4Addr::parse("192.0.2.1"), "eth0"},
      PingEvent{7, 3, std::nullopt},
      PingEvent{7, 4, 12.5},
      HopEvent{7, 2, 1, ondac::diagnose::EchoReply{*ondac::Ipv4Addr::parse("192.0.2.254"), 1.25, 11, 0}},
      HopEvent{7, 3, 1, std::nullopt},
      DoneEvent{7, "failed", "no route"}};
  for (const auto& e : events) {
    // Read with connections_open false, unlike as_read(), so these events must decode without it.
    // The list includes a ping without a time and a hop without a reply.
    const auto& got = pushed<DiagnoseEvent>(read_message(ondac::notification_line(e), false));
    EXPECT_EQ(got.run, 7u);
    EXPECT_FALSE(got.event.empty());
  }
  // Index 3 is the hop that has a reply, so this depends on the order of the list above.
  const auto& hop = pushed<DiagnoseEvent>(read_message(ondac::notification_line(events[3]), false));
  ASSERT_TRUE(hop.reply.has_value());
  EXPECT_EQ(hop.reply->from, "192.0.2.254");
  EXPECT_EQ(hop.ttl, 2);
}

}  // namespace
}  // namespace ondara::model
