/*
 * Checks how network records are decoded from JSON and what is derived from them: ids, totals,
 * labels and the update interval's two forms. Optional fields may be null or absent, while an
 * unknown enum word makes the whole decode fail. The last test follows the new-network notice,
 * which keeps state between calls, so the order of its updates is part of what is tested.
 */
#include <gtest/gtest.h>

#include "ondara/model/network/network_texts.hpp"
#include "ondara/model/wire/decode.hpp"

namespace ondara::model {
namespace {

TEST(NetworkRecords, ScanBeforeTheFirstScanTrafficRowsAndPlaces) {
  const auto empty = decode<ConnectionScan>(
      R"({"observed_at":null,"pids_scanned":null,"pids_failed":null,"last_failure":null,"connections":[]})");
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->observed_at.has_value());
  EXPECT_TRUE(empty->connections.empty());
  const auto listening = decode<ConnectionScan>(
      R"({"connections":[{"pid":1,"process_name":"a","remote_ip":"x","remote_port":1,"local_port":2,)"
      R"("protocol":"Tcp","state":"Listening"}]})");
  // "Listening" is not a known state, and one bad connection fails the entire scan.
  EXPECT_FALSE(listening.ok());

  ConnectionSnapshot tcp{412, "curl", "192.0.2.10", 443, 51234, NetProtocol::Tcp, TcpState::Established};
  ConnectionSnapshot udp = tcp;
  udp.protocol = NetProtocol::Udp;
  EXPECT_EQ(id_of(tcp), "412-192.0.2.10:443-51234");
  // The protocol is not part of the id, so a TCP and a UDP entry with the same pid, remote end and
  // local port share one.
  EXPECT_EQ(id_of(tcp), id_of(udp));

  const auto row = decode<HostTraffic>(R"({"process":"curl","remote_ip":"192.0.2.1","bytes_in":10,"bytes_out":5})");
  ASSERT_TRUE(row.ok());
  // A row without any place fields still decodes and gets the default place.
  EXPECT_EQ(row->place, GeoPlace{});
  EXPECT_EQ(row->total(), 15);
  EXPECT_EQ(row->id(), "curl|192.0.2.1");
  EXPECT_EQ(row->traffic_label(), "\u2193 10 B  \u2191 5 B");
  const auto placed = decode<HostTraffic>(
      R"({"process":"a","remote_ip":"b","bytes_in":18446744073709551615,"bytes_out":18446744073709551615,)"
      R"("scope":"public","country":"DE","asn":null,"org":"Org","cdn":null})");
  ASSERT_TRUE(placed.ok());
  EXPECT_EQ(placed->place.scope, GeoScope::Public);
  EXPECT_FALSE(placed->place.asn.has_value());
  EXPECT_FALSE(placed->place.cdn);
  // Both counters hold 2^64 - 1, so the sum is about 3.69e19, more than 64 bits can hold.
  EXPECT_GT(placed->total(), 3.6e19);  // no wrap-around
  // Scope words are case-sensitive: "public" is read above, the capitalised "Local" is refused.
  EXPECT_FALSE(decode<GeoPlace>(R"({"scope":"Local"})").ok());
}

TEST(NetworkInterval, ReadWriteAndLabel) {
  struct Case {
    const char* json;
    std::optional<NetworkInterval> expected;
  };
  // 15.0 is accepted because its value is whole. 9223372036854775808 is 2^63, one more than a
  // signed 64-bit integer holds, and must fail rather than wrap. The empty text is not JSON at
  // all.
  const Case cases[] = {
      {R"("auto")", NetworkInterval::automatic()}, {"15", NetworkInterval::every(15)},
      {"15.0", NetworkInterval::every(15)},        {"15.5", std::nullopt},
      {R"("15")", std::nullopt},                   {R"("AUTO")", std::nullopt},
      {"true", std::nullopt},                      {"null", std::nullopt},
      {"[]", std::nullopt},                        {"1e300", std::nullopt},
      {"9223372036854775808", std::nullopt},       {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(NetworkInterval::from_json(c.json), c.expected) << c.json;
  EXPECT_EQ(NetworkInterval::every(5).label(), "5 s");
  EXPECT_EQ(NetworkInterval::automatic().label(), "Auto");
  EXPECT_EQ(NetworkInterval::automatic().json(), "\"auto\"");
  EXPECT_EQ(NetworkInterval::every(30).json(), "30");
}

TEST(NewNetworkNotice, AnnouncesEachNewerAlertOnce) {
  const NewNetworkAlert at100{100, "a", 1, std::nullopt}, at101{101, "b", 2, std::nullopt},
      at99{99, "c", 3, std::nullopt};
  NewNetworkNotice notice;
  // The first call only sets the baseline; later calls announce an alert when its id is above the
  // highest one seen.
  EXPECT_EQ(notice.update(at100), std::nullopt);  // there before the caller started
  EXPECT_EQ(notice.update(at100), std::nullopt);
  EXPECT_EQ(notice.update(at101), at101);
  EXPECT_EQ(notice.update(at101), std::nullopt);
  EXPECT_EQ(notice.update(at99), std::nullopt);
  EXPECT_EQ(notice.update(std::nullopt), std::nullopt);
  NewNetworkNotice fresh;
  // An empty first call sets a baseline too, so the alert with id 1 that follows counts as new.
  EXPECT_EQ(fresh.update(std::nullopt), std::nullopt);
  const NewNetworkAlert at1{1, "d", 4, std::nullopt};
  EXPECT_EQ(fresh.update(at1), at1);
}

}  // namespace
}  // namespace ondara::model
