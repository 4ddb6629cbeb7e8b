/*
 * Pins the JSON text of the thread, open file, connection, network alert and session usage
 * records. Each test fills a record by position, so the values must follow the order of its
 * fields, and compares the text returned by expect_forms_agree with a literal. Renaming or
 * reordering a member, or writing a number differently, therefore fails here. Where just a few
 * members matter, the test searches the line for fragments instead. The tests share no state.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "lib/network.hpp"
#include "lib/process_detail.hpp"
#include "record_check.hpp"
#include "sessions/sessions.hpp"

namespace ondac {
namespace {

using testing::expect_forms_agree;

TEST(ProcessDetailRecords, ThreadAndOpenFileGoldenLines) {
  // Neighbouring numbers differ, such as 31 and 37 for the two priorities, so swapped members
  // would show in the line.
  ThreadSample t{123456,
                 "ondac.netstat",
                 1500000000,
                 250000000,
                 2.5,
                 ThreadRunState::Uninterruptible,
                 ThreadQosBand::UserInitiated,
                 31,
                 37,
                 4,
                 true};
  EXPECT_EQ(expect_forms_agree(t),
            R"({"tid":123456,"name":"ondac.netstat","user_time_ns":1500000000,)"
            R"("system_time_ns":250000000,"cpu_usage_pct":2.5,"run_state":"Uninterruptible",)"
            R"("qos_band":"UserInitiated","base_priority":31,"current_priority":37,)"
            R"("sleep_time_secs":4,"idle":true})");

  // Negative priorities stay signed.
  t.name.clear();
  t.run_state = ThreadRunState::Halted;
  t.qos_band = ThreadQosBand::Unspecified;
  t.base_priority = -20;
  // The second fragment spans three adjacent members, so it checks their order as well as the
  // minus sign.
  const std::string line = expect_forms_agree(t);
  EXPECT_NE(line.find(R"("name":"",)"), std::string::npos) << line;
  EXPECT_NE(line.find(R"("run_state":"Halted","qos_band":"Unspecified","base_priority":-20,)"),
            std::string::npos)
      << line;

  // File kinds are written in lower case, unlike the thread states above, and the ">" of the arrow
  // is not escaped.
  EXPECT_EQ(
      expect_forms_agree(OpenFile{3, OpenFileKind::Socket, "127.0.0.1:5432->127.0.0.1:40112"}),
      R"({"fd":3,"kind":"socket","description":"127.0.0.1:5432->127.0.0.1:40112"})");
  // Descriptor 0 is an ordinary value, and an empty description stays "" rather than turning into
  // null.
  EXPECT_EQ(expect_forms_agree(OpenFile{0, OpenFileKind::Pipe, ""}),
            R"({"fd":0,"kind":"pipe","description":""})");
}

TEST(NetworkRecords, ScanGoldenLine) {
  // The Udp entry carries a state like the Tcp one, and the IPv6 address is written without
  // brackets.
  ConnectionScan scan{
      1700000000,
      210,
      3,
      {{512, "resolver", "1.1.1.1", 53, 41000, NetProtocol::Udp, TcpState::Established},
       {2048, "browser", "2001:db8::1", 443, 52110, NetProtocol::Tcp, TcpState::TimeWait}}};
  EXPECT_EQ(expect_forms_agree(scan),
            R"({"observed_at":1700000000,"pids_scanned":210,"pids_failed":3,"connections":[)"
            R"({"pid":512,"process_name":"resolver","remote_ip":"1.1.1.1","remote_port":53,)"
            R"("local_port":41000,"protocol":"Udp","state":"Established"},)"
            R"({"pid":2048,"process_name":"browser","remote_ip":"2001:db8::1","remote_port":443,)"
            R"("local_port":52110,"protocol":"Tcp","state":"TimeWait"}]})");

  // A default scan still writes every member: zeros for the numbers and an empty array, not null.
  EXPECT_EQ(expect_forms_agree(ConnectionScan{}),
            R"({"observed_at":0,"pids_scanned":0,"pids_failed":0,"connections":[]})");

  EXPECT_EQ(expect_forms_agree(ConnectionScanFailure{1700000010, "socket diagnostics refused"}),
            R"({"observed_at":1700000010,"reason":"socket diagnostics refused"})");
}

TEST(NetworkRecords, PortsUseTheirFullUnsignedRange) {
  // 65535 is the largest 16-bit port and would come out as -1 from a signed 16-bit field. The pid
  // is the largest signed 32-bit value.
  ConnectionSnapshot c{std::numeric_limits<std::int32_t>::max(),
                       "p",
                       "10.0.0.1",
                       65535,
                       65535,
                       NetProtocol::Tcp,
                       TcpState::FinWait2};
  const std::string line = expect_forms_agree(c);
  EXPECT_NE(line.find(R"("pid":2147483647,)"), std::string::npos) << line;
  EXPECT_NE(line.find(R"("remote_port":65535,"local_port":65535,)"), std::string::npos) << line;
  EXPECT_NE(line.find(R"("state":"FinWait2")"), std::string::npos) << line;
}

TEST(NetworkRecords, NewNetworkAlertOrganisationIsNullWhenUnknown) {
  // 4294967295 is 2^32 - 1, which a signed 32-bit field would turn into -1.
  NewNetworkAlert alert{1700000000, "updater", 4294967295u, "Example Transit"};
  EXPECT_EQ(expect_forms_agree(alert),
            R"({"at":1700000000,"process":"updater","asn":4294967295,"org":"Example Transit"})");
  // An unknown organisation keeps its member with null, so readers can rely on the key being
  // there.
  alert.org.reset();
  EXPECT_EQ(expect_forms_agree(alert),
            R"({"at":1700000000,"process":"updater","asn":4294967295,"org":null})");
}

TEST(SessionRecords, UsageGoldenLine) {
  // The first session's figures are the sums of its processes: 1.5 + 0.25 = 1.75 cores and 4.0 +
  // 0.5 = 4.5 watts. The second covers a missing agent and an empty process list. The covered 3540
  // seconds are fewer than the 3600 between since and until, so the two cannot be confused.
  sessions::SessionUsage usage{
      1699996400,
      1700000000,
      3540.0,
      {{"agent-cli",
        "/home/ana/src/ondara",
        "Example Agent",
        "kitty",
        1.75,
        734003200.0,
        4.5,
        {{"node", 1.5, 524288000.0, 4.0}, {"cc1plus", 0.25, 209715200.0, 0.5}}},
       {"make", "/home/ana/src/kernel", std::nullopt, "bash", 0.5, 1048576.0, 0.0, {}}}};
  EXPECT_EQ(expect_forms_agree(usage),
            R"({"since":1699996400,"until":1700000000,"covered_secs":3540.0,"sessions":[)"
            R"({"session":"agent-cli","project":"/home/ana/src/ondara","agent":"Example Agent",)"
            R"("started_by":"kitty","cores":1.75,"memory_bytes":734003200.0,"energy_watts":4.5,)"
            R"("processes":[{"name":"node","cores":1.5,"memory_bytes":524288000.0,)"
            R"("energy_watts":4.0},{"name":"cc1plus","cores":0.25,"memory_bytes":209715200.0,)"
            R"("energy_watts":0.5}]},)"
            R"({"session":"make","project":"/home/ana/src/kernel","agent":null,)"
            R"("started_by":"bash","cores":0.5,"memory_bytes":1048576.0,"energy_watts":0.0,)"
            R"("processes":[]}]})");
}

}  // namespace
}  // namespace ondac
