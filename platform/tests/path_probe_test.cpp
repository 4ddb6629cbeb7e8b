// The path prober's byte-level logic: echo requests and the answers that match them, DNS queries
// and responses, and the grouping of interface addresses.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "macos/path_probe.hpp"

namespace ondac::platform::path_probe::codec_test {

using Bytes = std::vector<std::uint8_t>;

// The length is given in 32-bit words, as in a real header. Fields other than version, length and
// protocol stay zero, checksum and addresses included.
Bytes ip_header(std::uint8_t ihl, std::uint8_t protocol) {
  // The buffer has at least 20 bytes even if the length claims less: 4 words would be 16. A header
  // with length 4 is thus refused for its length field and not for being short.
  Bytes h(std::size_t{ihl} * 4 < 20 ? 20 : std::size_t{ihl} * 4, 0);
  // The upper half of the first byte is the IP version 4, the lower half the header length.
  h[0] = static_cast<std::uint8_t>(0x40 | ihl);
  h[9] = protocol;
  return h;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// An ICMP echo header without payload: type 8 is a request, 0 a reply. The checksum stays zero, so
// the cases built from it show that matching does not depend on it.
Bytes echo(std::uint8_t type, std::uint16_t id, std::uint16_t seq) {
  return {type,
          0,
          0,
          0,
          static_cast<std::uint8_t>(id >> 8),
          static_cast<std::uint8_t>(id),
          static_cast<std::uint8_t>(seq >> 8),
          static_cast<std::uint8_t>(seq)};
}

// n must not be larger than b, or the range would run past its end.
Bytes first(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); }

// An error message of this type and code quoting what follows its 8-byte header.
Bytes error_quoting(std::uint8_t type, std::uint8_t code, const Bytes& quoted) {
  return cat({Bytes{type, code, 0, 0, 0, 0, 0, 0}, quoted});
}

TEST(InternetChecksumTest, FoldsCarriesAndPadsOddLengths) {
  // The worked example of RFC 1071: the sum is 0xddf2.
  EXPECT_EQ(internet_checksum(Bytes{0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7}), 0x220d);
  // The lone byte is the high half of its word, and the result is the complement: 0xffff - 0x0100
  // = 0xfeff.
  EXPECT_EQ(internet_checksum(Bytes{0x01}), 0xfeff);  // padded to 0x0100
  // Nothing adds up to 0, whose complement is 0xffff.
  EXPECT_EQ(internet_checksum(Bytes{}), 0xffff);
  // 0xffff + 0xffff + 0x0002 carries twice.
  EXPECT_EQ(internet_checksum(Bytes{0xff, 0xff, 0xff, 0xff, 0x00, 0x02}), 0xfffd);
}

TEST(EchoRequestTest, CarriesIdentifierSequenceAndPayloadUnderAValidChecksum) {
  // The second pair is near the top of the range and forces carries in the sum, while the third
  // adds nothing to it.
  for (const auto& [id, seq] : {std::pair<std::uint16_t, std::uint16_t>{0x1234, 1}, {0xffff, 0xfffe}, {0, 0}}) {
    const Bytes req = echo_request(id, seq);
    // The payload has 5 bytes, so the message has 13 and its checksum must pad the odd last byte.
    ASSERT_EQ(req.size(), 8u + kEchoPayload.size());
    EXPECT_EQ(req[0], 8);
    EXPECT_EQ(req[1], 0);
    // Identifier and sequence are sent with the high byte first: 0x1234 becomes 0x12, 0x34.
    EXPECT_EQ(req[4], id >> 8);
    EXPECT_EQ(req[5], id & 0xff);
    EXPECT_EQ(req[6], seq >> 8);
    EXPECT_EQ(req[7], seq & 0xff);
    EXPECT_EQ(std::string(req.begin() + 8, req.end()), "ondac");
    // A message with its checksum in place sums to zero.
    EXPECT_EQ(internet_checksum(req), 0) << id << " " << seq;
  }
}

TEST(MatchIcmpTest, AcceptsOnlyAnswersToThisRequest) {
  const std::uint16_t id = 0x4242;
  const std::uint16_t seq = 7;
  const Bytes request = echo_request(id, seq);
  // Routers quote the IP header and the start of the datagram they dropped. The quote is what ties
  // an error to this request, because the error's own header holds neither identifier nor
  // sequence.
  const Bytes quoted_request = cat({ip_header(5, 1), request});
  struct Case {
    const char* what;
    Bytes icmp;
    std::optional<IcmpAnswer> want;
  };
  // A reply needs its full 8-byte header and both numbers. An error counts if its type is 3 or 11
  // and it quotes an ICMP echo request with both numbers. These are found behind the quoted header
  // by its own length: with 6 words the request starts at byte 24, not 20. Lengths below 5 words
  // or past the end are refused, and so is the request itself, which a local socket may also
  // receive.
  const std::vector<Case> cases = {
      {"echo reply", cat({echo(0, id, seq), Bytes{'o', 'n'}}), IcmpAnswer{0, 0}},
      {"echo reply of only a header", echo(0, id, seq), IcmpAnswer{0, 0}},
      {"echo reply, other id", echo(0, id + 1, seq), std::nullopt},
      {"echo reply, other sequence", echo(0, id, seq + 1), std::nullopt},
      {"echo reply, short", Bytes{0, 0, 0, 0, 0x42, 0x42, 0}, std::nullopt},
      {"time exceeded from a router", error_quoting(11, 0, quoted_request), IcmpAnswer{11, 0}},
      {"port unreachable", error_quoting(3, 3, quoted_request), IcmpAnswer{3, 3}},
      {"quoted header with options", error_quoting(3, 1, cat({ip_header(6, 1), request})),
       IcmpAnswer{3, 1}},
      {"quoted request, only its first 8 bytes", error_quoting(11, 0, cat({ip_header(5, 1), echo(8, id, seq)})),
       IcmpAnswer{11, 0}},
      {"quoted request, other sequence", error_quoting(11, 0, cat({ip_header(5, 1), echo(8, id, seq + 1)})),
       std::nullopt},
      {"quoted request, other id", error_quoting(11, 0, cat({ip_header(5, 1), echo(8, id - 1, seq)})),
       std::nullopt},
      {"quoted UDP datagram", error_quoting(3, 3, cat({ip_header(5, 17), request})), std::nullopt},
      {"quoted echo reply", error_quoting(11, 0, cat({ip_header(5, 1), echo(0, id, seq)})), std::nullopt},
      {"quoted header length below 5", error_quoting(11, 0, cat({ip_header(4, 1), request})),
       std::nullopt},
      {"quoted header past the end", error_quoting(11, 0, first(ip_header(15, 1), 30)),
       std::nullopt},
      {"nothing after the quoted header", error_quoting(11, 0, ip_header(5, 1)), std::nullopt},
      {"quoted request cut short", error_quoting(11, 0, cat({ip_header(5, 1), Bytes{8, 0, 0, 0, 0x42}})),
       std::nullopt},
      {"error of only a header", Bytes{11, 0, 0, 0, 0, 0, 0, 0}, std::nullopt},
      {"our own request", request, std::nullopt},
      {"redirect", error_quoting(5, 0, quoted_request), std::nullopt},
      {"one byte", Bytes{0}, std::nullopt},
      {"empty", Bytes{}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(match_icmp(c.icmp, id, seq), c.want) << c.what;
  }
}

TEST(MatchIpDatagramTest, SkipsTheOuterHeaderByItsLength) {
  const std::uint16_t id = 9;
  const std::uint16_t seq = 300;
  const Bytes reply = echo(0, id, seq);
  EXPECT_EQ(match_ip_datagram(cat({ip_header(5, 1), reply}), id, seq), (IcmpAnswer{0, 0}));
  // 7 words are 28 bytes, so the reply must be looked for after 8 bytes of options.
  EXPECT_EQ(match_ip_datagram(cat({ip_header(7, 1), reply}), id, seq), (IcmpAnswer{0, 0}));
  const Bytes quoted = cat({ip_header(5, 1), echo_request(id, seq)});
  // Two IP headers are skipped here: the outer one, then, behind the 8 bytes of the error, the
  // quoted one. The error's type and code come back unchanged.
  EXPECT_EQ(match_ip_datagram(cat({ip_header(5, 1), error_quoting(11, 1, quoted)}), id, seq),
            (IcmpAnswer{11, 1}));
  EXPECT_FALSE(match_ip_datagram(cat({ip_header(4, 1), reply}), id, seq));  // length below 5
  EXPECT_FALSE(match_ip_datagram(ip_header(5, 1), id, seq));                // nothing after it
  EXPECT_FALSE(match_ip_datagram(cat({ip_header(5, 1), Bytes{0}}), id, seq));
  // The header claims 15 words, which are 60 bytes, but 40 are there.
  EXPECT_FALSE(match_ip_datagram(first(ip_header(15, 1), 40), id, seq));
  EXPECT_FALSE(match_ip_datagram(Bytes{}, id, seq));
}

TEST(DnsQueryTest, EncodesOneRecursiveAQuery) {
  const auto query = dns_query_message(0xbeef, "www.example.com.");
  ASSERT_TRUE(query.ok()) << query.error();
  // The id, flags with recursion desired, one question and three empty sections. Each label
  // follows its length and a zero byte ends the name, so the trailing dot adds no label. The last
  // four bytes are type A and class IN.
  const Bytes want = cat({Bytes{0xbe, 0xef, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0},
                          Bytes{3, 'w', 'w', 'w', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0},
                          Bytes{0, 1, 0, 1}});
  EXPECT_EQ(query.value(), want);
}

TEST(DnsQueryTest, RefusesMalformedNamesAsPassed) {
  const std::string label63(63, 'a');
  // 4 labels of 63 bytes and 3 dots make 255 bytes; cut to the limits.
  const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  ASSERT_EQ(name253.size(), 253u);
  struct Case {
    std::string name;
    bool ok;
  };
  // Trailing dots are removed before the lengths are checked: name253 with a dot still passes,
  // while "..." becomes empty and is refused. The other limits are 63 bytes for a label and 253
  // for the name, which on the wire takes 255 with its first length byte and the final zero. Empty
  // labels inside or in front are refused.
  const std::vector<Case> cases = {
      {"localhost", true},
      {"a.", true},
      {"a...", true},  // all trailing dots go
      {label63 + ".com", true},
      {name253, true},
      {name253 + ".", true},
      {name253 + "c", false},  // 254 bytes
      {std::string(64, 'a') + ".com", false},
      {"a..b", false},
      {".a", false},
      {"...", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const auto query = dns_query_message(1, c.name);
    EXPECT_EQ(query.ok(), c.ok) << c.name;
    if (!query.ok()) {
      // The message quotes the name with its trailing dots, as the caller gave it, not the
      // shortened form that was checked.
      EXPECT_EQ(query.error(), "not a DNS name: " + c.name);
    }
  }
}

TEST(DnsQueryTest, IdMixesTheClockWithTheServer) {
  const Ipv4Addr server{{10, 0, 0, 5}};
  // With the clock at 0 the server alone decides the id, and the leading 10 of its address does
  // not reach it.
  EXPECT_EQ(dns_query_id(0, server), 5);
  EXPECT_EQ(dns_query_id(-1, server), 5);  // before 1970
  // Only the sub-second part counts: 0x123400 ns >> 8 is 0x1234.
  EXPECT_EQ(dns_query_id(7'000'000'000 + 0x123400, server), 0x1234 ^ 5);
  // The shifted nanoseconds reach past 16 bits: only the low ones are kept.
  EXPECT_EQ(dns_query_id(999'999'999, Ipv4Addr{}), static_cast<std::uint16_t>(999'999'999 >> 8));
}

TEST(DnsResponseTest, MatchesIdAndResponseBit) {
  const std::uint16_t id = 0xa001;
  struct Case {
    const char* what;
    Bytes datagram;
    std::optional<std::uint8_t> want;
  };
  // The response bit is the top bit of the third byte and the result code the lower four bits of
  // the fourth, so 0xf5 reads as 5. All 12 header bytes must be there; 11 are refused. A code that
  // reports a failure is still an answer and is returned, unlike a datagram that does not match.
  const std::vector<Case> cases = {
      {"answer", Bytes{0xa0, 0x01, 0x81, 0x80, 0, 1, 0, 1, 0, 0, 0, 0, 1, 2, 3}, 0},
      {"no such name", Bytes{0xa0, 0x01, 0x81, 0x83, 0, 1, 0, 0, 0, 0, 0, 0}, 3},
      {"refused, upper flag bits set", Bytes{0xa0, 0x01, 0x80, 0xf5, 0, 0, 0, 0, 0, 0, 0, 0}, 5},
      {"other id", Bytes{0xa0, 0x02, 0x81, 0x80, 0, 1, 0, 1, 0, 0, 0, 0}, std::nullopt},
      {"a query, not a response", Bytes{0xa0, 0x01, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0}, std::nullopt},
      {"short", Bytes{0xa0, 0x01, 0x81, 0x80, 0, 1, 0, 1, 0, 0, 0}, std::nullopt},
      {"empty", Bytes{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(dns_response_rcode(c.datagram, id), c.want) << c.what;
}

TEST(GroupInterfacesTest, OneEntryPerNameInFirstSeenOrder) {
  const Ipv4Addr a{{10, 0, 0, 1}};
  const Ipv4Addr b{{127, 0, 0, 1}};
  const Ipv4Addr c{{10, 0, 0, 2}};
  // The second eth0 address comes after lo, so grouping must find the earlier entry and not just
  // compare with the one before.
  const auto got = group_interfaces({{"eth0", a}, {"lo", b}, {"eth0", c}});
  // Addresses keep their order within an entry, and the two remaining fields are left unset by the
  // grouping.
  const std::vector<diagnose::NetInterface> want = {{"eth0", {a, c}, std::nullopt, std::nullopt},
                                                    {"lo", {b}, std::nullopt, std::nullopt}};
  EXPECT_EQ(got, want);
  EXPECT_TRUE(group_interfaces({}).empty());
}

}  // namespace ondac::platform::path_probe::codec_test
