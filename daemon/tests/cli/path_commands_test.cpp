// ondac trace, vpn and dns against a scripted daemon: the requests, the texts, the JSON data and
// how a run's end maps to the exit status.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_daemon.hpp"
#include "ondac/path_commands.hpp"
#include "support.hpp"

namespace ondac::cli {
namespace {

using testing::connected;
using testing::FakeDaemon;

// The event is a JSON-RPC notification: it has no id, so it cannot be taken for the answer to a
// request. The params are spliced in as raw JSON text, and the closing newline ends the message on
// the wire.
std::string path_event(const std::string& params) {
  return R"({"jsonrpc":"2.0","method":"DiagnoseEvent","params":)" + params + "}\n";
}

// Only a JSON number is formatted. Null, the string "12" and a key that is absent all give "*", so
// a caller can pass a looked-up member without checking it first.
TEST(PathMs, AnyNumberWithOneDecimal) {
  EXPECT_EQ(path::ms(Json(12)), "12.0 ms");
  EXPECT_EQ(path::ms(Json(12.34)), "12.3 ms");
  EXPECT_EQ(path::ms(Json(-3)), "-3.0 ms");
  EXPECT_EQ(path::ms(Json(1234.56)), "1234.6 ms");  // never exponent form
  EXPECT_EQ(path::ms(Json(nullptr)), "*");
  EXPECT_EQ(path::ms(Json("12")), "*");
  EXPECT_EQ(path::ms(member(Json::object(), "rtt_ms")), "*");
}

TEST(DnsCommand, LinesPerResultPaddedAndTrimmed) {
  FakeDaemon daemon({testing::reply_result(
      R"({"name":"example.com","results":[)"
      R"({"address":"127.0.0.53","label":"System","scope":"default","interface":"lo","outcome":"answered","ms":1.25,"detail":null},)"
      R"({"address":"127.0.0.3","scope":"public","interface":null,"outcome":"no_answer","ms":null,"detail":"no answer through lo"},)"
      R"({"address":"127.0.0.4","label":"Quad9","scope":"public","interface":"lo","outcome":"answered","ms":3,"detail":"response code 3"}]})")});
  Client client = connected(daemon);
  auto out = path::dns(client, std::nullopt);
  ASSERT_TRUE(out.ok()) << out.error().message;
  // With no name given, the key is still sent, with an explicit null, rather than left out.
  EXPECT_NE(daemon.requests()[0].find(R"("method":"CompareDns","params":{"name":null})"), std::string::npos)
      << daemon.requests()[0];
  // 1.25 is exactly representable in binary, so the tie goes to the even digit and prints as 1.2,
  // not 1.3. The second row has no label key and a null interface, and both become "?". A null
  // detail prints as nothing, but the space before it stays, which is why the first row ends in a
  // blank.
  EXPECT_EQ(out->text,
            "query: \"example.com\"\n"
            "127.0.0.53        System       default      via lo       answered  1.2 ms \n"
            "127.0.0.3         ?            public       via ?        no_answer * no answer through lo\n"
            "127.0.0.4         Quad9        public       via lo       answered  3.0 ms response code 3");
  EXPECT_EQ(out->command, "dns");
  EXPECT_EQ(out->data["results"].size(), 3u);

  // A named query; a reply without results prints only the query line.
  FakeDaemon bare({testing::reply_result(R"({"name":"a.test"})")});
  // Each fake daemon carries its own script, so the second query needs a new daemon and a new
  // client.
  Client other = connected(bare);
  out = path::dns(other, std::string("a.test"));
  ASSERT_TRUE(out.ok());
  EXPECT_NE(bare.requests()[0].find(R"("params":{"name":"a.test"})"), std::string::npos);
  EXPECT_EQ(out->text, "query: \"a.test\"");
}

TEST(VpnCommand, DefaultRouteTunnelsAndTarget) {
  FakeDaemon daemon({testing::reply_result(
      R"({"default_interface":null,"tunnels":[{"interface":"tun7","service":null,"mode":"full","networks":[]},)"
      R"({"interface":"vpnx","service":null,"mode":"split","networks":["10.8.0.0/24"]}],)"
      R"("target":{"target":"10.8.0.5","ip":"10.8.0.5","interface":"vpnx","gateway":null,"tunnel":true}})")});
  Client client = connected(daemon);
  auto out = path::vpn(client, std::string("10.8.0.5"));
  ASSERT_TRUE(out.ok()) << out.error().message;
  EXPECT_NE(daemon.requests()[0].find(R"("method":"GetNetworkPaths","params":{"target":"10.8.0.5"})"), std::string::npos);
  // Values are printed as JSON text: strings keep their quotes, a missing service or gateway reads
  // null, and the networks stay an array.
  EXPECT_EQ(out->text,
            "default route: null\n"
            "\"tun7\" null \"full\" tunnel []\n"
            "\"vpnx\" null \"split\" tunnel [\"10.8.0.0/24\"]\n"
            "\"10.8.0.5\" (\"10.8.0.5\") via \"vpnx\" gateway null");

  // An empty tunnel list and a null target add no lines, so only the default route is left.
  FakeDaemon plain({testing::reply_result(R"({"default_interface":"eth0","tunnels":[],"target":null})")});
  Client other = connected(plain);
  out = path::vpn(other, std::nullopt);
  ASSERT_TRUE(out.ok());
  EXPECT_NE(plain.requests()[0].find(R"("params":{"target":null})"), std::string::npos);
  EXPECT_EQ(out->text, "default route: \"eth0\"");
}

TEST(TraceCommand, FollowsTheRunToItsEnd) {
  // One request is answered by a whole sequence: first the reply, then the events of the run. The
  // unrelated notification in between must be skipped without ending the run or reaching the
  // output.
  FakeDaemon daemon({testing::Step{{
      R"({"jsonrpc":"2.0","result":{"run":1},"id":$ID})" "\n",
      path_event(R"({"event":"resolved","run":1,"target":"10.200.2.2","ip":"10.200.2.2","interface":"veth0"})"),
      R"({"jsonrpc":"2.0","method":"ProcessSnapshot","params":{}})" "\n",  // not the run's
      path_event(R"({"event":"hop","run":1,"ttl":1,"probe":0,"reply":{"from":"10.200.1.1","rtt_ms":0.25,"icmp_type":11,"icmp_code":0}})"),
      path_event(R"({"event":"hop","run":1,"ttl":12,"probe":2,"reply":null})"),
      path_event(R"({"event":"ping","run":1,"seq":7,"rtt_ms":1})"),
      path_event(R"({"event":"ping","run":1,"seq":12,"rtt_ms":null})"),
      path_event(R"({"event":"done","run":1,"reason":"finished"})"),
  }}});
  Client client = connected(daemon);
  auto out = path::trace(client, "10.200.2.2");
  ASSERT_TRUE(out.ok()) << out.error().message;
  EXPECT_NE(daemon.requests()[0].find(R"("method":"StartDiagnose","params":{"run":1,"target":"10.200.2.2"})"),
            std::string::npos)
      << daemon.requests()[0];
  // In "1.0" and "12.2" the parts are ttl and probe, not a decimal number: ttl 12 with probe 2
  // gives 12.2. Ttl and ping numbers are padded to two places. A hop with a null reply still gets
  // its line, with null in each field and "*" for the time.
  EXPECT_EQ(out->text,
            "\"10.200.2.2\" (\"10.200.2.2\") via \"veth0\"\n"
            "hop  1.0 \"10.200.1.1\" 0.2 ms type 11 code 0\n"
            "hop 12.2 null * type null code null\n"
            "ping  7 1.0 ms\n"
            "ping 12 *\n"
            "done: \"finished\" null");
  // Seven notifications were sent, but the snapshot is not counted, which leaves resolved, two
  // hops, two pings and done.
  ASSERT_EQ(out->data.size(), 6u);
  // The events are kept as received: the text prints null for the absent error, yet no such key is
  // added to the data.
  EXPECT_EQ(out->data.back(), Json::parse(R"({"event":"done","run":1,"reason":"finished"})"));
  EXPECT_EQ(out->command, "trace");
}

TEST(TraceCommand, OnlyAFinishedRunSucceeds) {
  struct Case {
    std::string done;
    CliErrorKind kind;
    std::string message;
  };
  // The first case uses the delimiter x because its text contains a parenthesis followed by a
  // quote, which would end a plain raw string early. The last case has neither event nor reason
  // and must still end the run with an internal error, not be skipped until the silence limit.
  const std::vector<Case> cases = {
      {R"x({"event":"done","run":1,"reason":"failed","error":"probe failed: system error: socket: Permission denied (os error 13)"})x",
       CliErrorKind::UnavailableData,
       "trace to h.test failed: probe failed: system error: socket: Permission denied (os error 13)"},
      {R"({"event":"done","run":1,"reason":"stopped","error":null})", CliErrorKind::Transport,
       "the daemon stopped the trace run"},
      {R"({"event":"done","run":1,"reason":"odd"})", CliErrorKind::Internal,
       "the trace run ended without a known reason: \"odd\""},
      {R"({"run":1})", CliErrorKind::Internal, "the trace run ended without a known reason: null"},
  };
  for (const auto& c : cases) {
    // The reply carries no run number here, and the run is still followed to its end, because the
    // client chose the number itself and sent it in StartDiagnose.
    FakeDaemon daemon({testing::Step{{R"({"jsonrpc":"2.0","result":{},"id":$ID})" "\n", path_event(c.done)}}});
    Client client = connected(daemon);
    auto out = path::trace(client, "h.test");
    ASSERT_FALSE(out.ok()) << c.done;
    EXPECT_EQ(out.error().kind, c.kind) << c.done;
    EXPECT_EQ(out.error().message, c.message) << c.done;
  }
  EXPECT_EQ(exit_status(CliErrorKind::UnavailableData), 3);
  EXPECT_EQ(exit_status(CliErrorKind::Transport), 4);
}

TEST(TraceCommand, SilenceOrAClosedConnectionEndsIt) {
  EXPECT_EQ(path::kTraceSilence, std::chrono::seconds(10));
  {
    // The request is accepted and then nothing follows while the connection stays open, so only
    // the silence limit can end the wait. It is cut to 200 ms to keep the test short.
    FakeDaemon daemon({testing::Step{{R"({"jsonrpc":"2.0","result":{},"id":$ID})" "\n"}, testing::Step::Then::Silent}});
    Client client = connected(daemon);
    auto out = path::trace(client, "h.test", std::chrono::milliseconds(200));
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(exit_status(out.error().kind), 4) << out.error().message;
  }
  {
    // One event arrives before the connection closes. A partial run must not count as success, and
    // it gives the same exit status as silence.
    FakeDaemon daemon({testing::Step{{R"({"jsonrpc":"2.0","result":{},"id":$ID})" "\n",
                                      path_event(R"({"event":"ping","run":1,"seq":0,"rtt_ms":1})")},
                                     testing::Step::Then::Close}});
    Client client = connected(daemon);
    auto out = path::trace(client, "h.test");
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(exit_status(out.error().kind), 4) << out.error().message;
  }
  // An invalid target is the daemon's error, before any wait.
  FakeDaemon refusing({testing::reply_error(R"({"code":-32602,"message":"'target' must be a host name or an IPv4 address"})")});
  Client client = connected(refusing);
  auto out = path::trace(client, "bad_name");
  ASSERT_FALSE(out.ok());
  // The daemon's code -32602 becomes InvalidInput, so a bad target is told apart from a run that
  // failed.
  EXPECT_EQ(out.error().kind, CliErrorKind::InvalidInput);
}

}  // namespace
}  // namespace ondac::cli
