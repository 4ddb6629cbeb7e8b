// The public-address lookup's pure parts: canonical addresses, DNS and STUN bytes, and the
// sources as read from settings (hosts that are names or addresses, query names that cannot be
// written).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ondara/model/network/public_ip.hpp"

namespace ondara::model {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(PublicIpFamily, CanonicalTextOfEachFamily) {
  struct Case {
    IPFamily family;
    std::string text;
    std::optional<std::string> canonical;
  };
  const Case cases[] = {
      {IPFamily::v4, "203.0.113.7", "203.0.113.7"},
      {IPFamily::v4, "2001:db8::1", std::nullopt},
      {IPFamily::v4, " 203.0.113.7", std::nullopt},
      {IPFamily::v4, "203.0.113.7\n", std::nullopt},
      {IPFamily::v4, std::string("1.2.3.4\0junk", 12), std::nullopt},
      {IPFamily::v4, "", std::nullopt},
      {IPFamily::v6, "2001:0db8::0001", "2001:db8::1"},
      {IPFamily::v6, "2001:0DB8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {IPFamily::v6, "203.0.113.7", std::nullopt},
      {IPFamily::v6, "::1", "::1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(canonical_address(c.family, c.text), c.canonical) << label(c.family) << " " << c.text;
  }
  EXPECT_EQ(label(IPFamily::v4), "IPv4");
  EXPECT_EQ(label(IPFamily::v6), "IPv6");
  EXPECT_EQ(address_text(IPFamily::v4, Bytes{192, 0, 2, 1}), "192.0.2.1");
  // The byte count must fit the family exactly: 4 for IPv4 and 16 for IPv6.
  EXPECT_EQ(address_text(IPFamily::v4, Bytes{192, 0, 2}), std::nullopt);
  EXPECT_EQ(address_text(IPFamily::v6, Bytes{192, 0, 2, 1}), std::nullopt);
}

TEST(PublicIpDns, QueryBytes) {
  const auto q = dns_message::query("whoami.example", dns_message::kTypeTXT, dns_message::kClassCH, 0xBEEF);
  ASSERT_TRUE(q);
  // ID, flags 0x0100 (recursion desired), one question and no records make up the 12 byte header.
  // Each label follows its length byte, a 0 ends the name, and type 16 (TXT) and class 3 (CH)
  // close the question.
  const Bytes expected{0xBE, 0xEF, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 6, 'w', 'h', 'o', 'a', 'm', 'i',
                       7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0, 0, 16, 0, 3};
  EXPECT_EQ(*q, expected);
  // A trailing "." and empty labels change nothing.
  EXPECT_EQ(dns_message::query("whoami.example.", 16, 3, 0xBEEF), q);
  EXPECT_EQ(dns_message::query("whoami..example", 16, 3, 0xBEEF), q);
}

TEST(PublicIpDns, NamesThatCannotBeWritten) {
  const std::string label63(63, 'a');
  const std::string label64(64, 'a');
  EXPECT_TRUE(dns_message::valid_name(label63 + ".test"));
  EXPECT_FALSE(dns_message::valid_name(label64 + ".test"));  // its length byte would read as 0x40
  EXPECT_FALSE(dns_message::valid_name(std::string(200, 'a')));  // 0xC8: a compression pointer
  EXPECT_FALSE(dns_message::valid_name(""));
  EXPECT_FALSE(dns_message::valid_name("."));
  // 253 bytes in all, dots included, is the most.
  const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  ASSERT_EQ(name253.size(), 253u);
  EXPECT_TRUE(dns_message::valid_name(name253));
  // The trailing dot is not counted, so these 254 characters are still valid.
  EXPECT_TRUE(dns_message::valid_name(name253 + "."));
  // The last label grows to 62 bytes, which is allowed for a label; it is the total of 254 that
  // fails.
  EXPECT_FALSE(dns_message::valid_name(name253 + "b"));
  // A name that cannot be written gives no query, rather than one with a wrong length byte in it.
  EXPECT_EQ(dns_message::query(label64, dns_message::kTypeA, dns_message::kClassIN, 1), std::nullopt);
}

// A reply to query 0x1234 for "a.test": header, the question, then `answers` records.
Bytes reply(std::uint16_t flags, std::uint16_t count, const Bytes& answers, std::uint16_t id = 0x1234) {
  // The header is 12 bytes long, so the question's name starts at offset 12, the target of the
  // pointer in record(). The answer count is passed separately from the answers and is not checked
  // against them here. All numbers are written high byte first.
  Bytes b{static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(flags >> 8),
          static_cast<std::uint8_t>(flags), 0, 1, static_cast<std::uint8_t>(count >> 8),
          static_cast<std::uint8_t>(count), 0, 0, 0, 0,
          1, 'a', 4, 't', 'e', 's', 't', 0, 0, 16, 0, 1};
  b.insert(b.end(), answers.begin(), answers.end());
  return b;
}
// One record whose name is a pointer to the question (0xC0 0x0C).
Bytes record(std::uint16_t type, const Bytes& data) {
  // After the pointer come the type, class 1 (IN), a lifetime of 60 seconds and the data length.
  // That is 12 bytes before the data, so an A record takes 16.
  Bytes b{0xC0, 0x0C, static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type), 0, 1, 0, 0, 0, 60,
          static_cast<std::uint8_t>(data.size() >> 8), static_cast<std::uint8_t>(data.size())};
  b.insert(b.end(), data.begin(), data.end());
  return b;
}
Bytes txt(const std::string& text) {
  // A TXT record's data is a string led by one length byte, so the text must not exceed 255 bytes.
  Bytes b{static_cast<std::uint8_t>(text.size())};
  b.insert(b.end(), text.begin(), text.end());
  return b;
}
// The left side is taken by value and extended, so chains of records and attributes can be written
// without changing their parts.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(PublicIpDns, Answers) {
  const Bytes v6{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  struct Case {
    const char* what;
    Bytes bytes;
    IPFamily family;
    std::optional<std::string> ip;
  };
  // 0x8180 is a reply without an error, 0x8182 carries error code 2, and 0x0100 lacks the reply
  // bit. A record that cannot be used, such as another type, an empty TXT string or an A of 3
  // bytes, is passed over and the next one is tried. An address of the other family gives nothing,
  // and the ID must be that of the query.
  const Case cases[] = {
      {"A behind a pointer name", reply(0x8180, 1, record(1, {198, 51, 100, 9})), IPFamily::v4, "198.51.100.9"},
      {"A asked as v6", reply(0x8180, 1, record(1, {198, 51, 100, 9})), IPFamily::v6, std::nullopt},
      {"AAAA", reply(0x8180, 1, record(28, v6)), IPFamily::v6, "2001:db8::1"},
      {"TXT v4", reply(0x8180, 1, record(16, txt("203.0.113.7"))), IPFamily::v4, "203.0.113.7"},
      {"TXT of v4 asked as v6", reply(0x8180, 1, record(16, txt("203.0.113.7"))), IPFamily::v6, std::nullopt},
      {"TXT v6 written long", reply(0x8180, 1, record(16, txt("2001:0db8::0001"))), IPFamily::v6, "2001:db8::1"},
      {"empty TXT string passed over", reply(0x8180, 2, record(16, txt("")) + record(1, {10, 0, 0, 1})),
       IPFamily::v4, "10.0.0.1"},
      {"TXT string longer than its record", reply(0x8180, 1, record(16, {20, '1', '.', '2'})), IPFamily::v4,
       std::nullopt},
      {"TXT not ASCII", reply(0x8180, 1, record(16, txt("1.2.3.\xff"))), IPFamily::v4, std::nullopt},
      {"other type then A", reply(0x8180, 2, record(5, {1, 'x', 0}) + record(1, {10, 0, 0, 2})), IPFamily::v4,
       "10.0.0.2"},
      {"A of 3 bytes then A", reply(0x8180, 2, record(1, {1, 2, 3}) + record(1, {10, 0, 0, 3})), IPFamily::v4,
       "10.0.0.3"},
      {"other ID", reply(0x8180, 1, record(1, {1, 2, 3, 4}), 0x4321), IPFamily::v4, std::nullopt},
      {"a query, not a reply", reply(0x0100, 1, record(1, {1, 2, 3, 4})), IPFamily::v4, std::nullopt},
      {"server failure", reply(0x8182, 1, record(1, {1, 2, 3, 4})), IPFamily::v4, std::nullopt},
      {"no answers", reply(0x8180, 0, {}), IPFamily::v4, std::nullopt},
      {"short header", Bytes{0x12, 0x34, 0x81, 0x80}, IPFamily::v4, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dns_message::address(c.bytes, 0x1234, c.family), c.ip) << c.what;
  }
}

TEST(PublicIpDns, CutShortRepliesGiveNothing) {
  // 12 bytes of header, 12 of question and 16 of record make 40 in all.
  const Bytes whole = reply(0x8180, 1, record(1, {198, 51, 100, 9}));
  // Every cut of a good reply, and an answer count past what is there, fail without reading on.
  for (std::size_t n = 0; n < whole.size(); ++n) {
    EXPECT_EQ(dns_message::address(Bytes(whole.begin(), whole.begin() + static_cast<long>(n)), 0x1234,
                                   IPFamily::v4),
              std::nullopt)
        << n;
  }
  Bytes lying = whole;
  // Byte 7 is the low byte of the answer count: nine are announced and one is there. The first
  // usable answer is returned before the missing ones are looked for.
  lying[7] = 9;
  EXPECT_EQ(dns_message::address(lying, 0x1234, IPFamily::v4), "198.51.100.9");  // first is read
  Bytes long_length = whole;
  // The record ends with 4 data bytes, so the fifth byte from the end is the low byte of their
  // length. It now claims 200 where 4 remain.
  long_length[long_length.size() - 5] = 200;  // the data length
  EXPECT_EQ(dns_message::address(long_length, 0x1234, IPFamily::v4), std::nullopt);
  // A compression pointer takes two bytes, and here the reply ends after the first.
  Bytes half_pointer = reply(0x8180, 1, {0xC0});
  EXPECT_EQ(dns_message::address(half_pointer, 0x1234, IPFamily::v4), std::nullopt);
}

constexpr stun_message::TransactionId kId{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// Writes the 20 byte header: type, length, the fixed cookie 0x2112A442 and the 12 byte transaction
// ID. The length counts the attributes only, not the header.
Bytes stun_reply(std::uint16_t type, const Bytes& attributes, const stun_message::TransactionId& id = kId) {
  Bytes b{static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type),
          static_cast<std::uint8_t>(attributes.size() >> 8), static_cast<std::uint8_t>(attributes.size()),
          0x21, 0x12, 0xA4, 0x42};
  b.insert(b.end(), id.begin(), id.end());
  return b + attributes;
}
Bytes attribute(std::uint16_t type, const Bytes& value) {
  // The length field holds the unpadded size. With a value of 6 bytes, the attribute says 6 but
  // takes 4 + 6 + 2 = 12, so a reader has to skip the padding itself.
  Bytes b{static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type),
          static_cast<std::uint8_t>(value.size() >> 8), static_cast<std::uint8_t>(value.size())};
  b = b + value;
  while (b.size() % 4 != 0) b.push_back(0);
  return b;
}
// 192.0.2.1 port 3478: plain, and XORed with the cookie.
const Bytes kMapped{0, 1, 0x0D, 0x96, 192, 0, 2, 1};
const Bytes kXorMapped{0, 1, 0x0D ^ 0x21, 0x96 ^ 0x12, 203 ^ 0x21, 0 ^ 0x12, 113 ^ 0xA4, 7 ^ 0x42};

TEST(PublicIpStun, RequestBytes) {
  // Type 1 with length 0, then cookie and ID: a request without attributes is the bare 20 byte
  // header.
  const Bytes expected{0, 1, 0, 0, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_EQ(stun_message::request(kId), expected);
}

TEST(PublicIpStun, Answers) {
  const Bytes v6_xor = [] {
    Bytes v{0, 2, 0, 0};
    const Bytes ip{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // An IPv6 address is XORed with the cookie followed by the transaction ID, 4 + 12 = 16 bytes.
    // The mask has to change together with kId.
    const Bytes mask{0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    for (std::size_t i = 0; i < 16; ++i) v.push_back(ip[i] ^ mask[i]);
    return v;
  }();
  struct Case {
    const char* what;
    Bytes bytes;
    IPFamily family;
    std::optional<std::string> ip;
  };
  // Attribute 0x20 (XOR-MAPPED) is preferred over 1 (MAPPED), which serves as the fallback even
  // when it comes first. An attribute that claims 8 bytes where 2 are left voids the whole reply,
  // fallback included, while a rest of 3 bytes, too short for an attribute header, is ignored.
  // Type 0x0111 is an error response, and the ID {9} is filled up with zeros.
  const Case cases[] = {
      {"MAPPED then XOR-MAPPED", stun_reply(0x0101, attribute(1, kMapped) + attribute(0x20, kXorMapped)),
       IPFamily::v4, "203.0.113.7"},
      {"only MAPPED", stun_reply(0x0101, attribute(1, kMapped)), IPFamily::v4, "192.0.2.1"},
      {"padding after a length of 6", stun_reply(0x0101, attribute(0x8022, {'a', 'b', 'c', 'd', 'e', 'f'}) +
                                                             attribute(0x20, kXorMapped)),
       IPFamily::v4, "203.0.113.7"},
      {"XOR-MAPPED v6", stun_reply(0x0101, attribute(0x20, v6_xor)), IPFamily::v6, "2001:db8::1"},
      {"v4 asked as v6", stun_reply(0x0101, attribute(0x20, kXorMapped)), IPFamily::v6, std::nullopt},
      {"another transaction", stun_reply(0x0101, attribute(0x20, kXorMapped), {9}), IPFamily::v4, std::nullopt},
      {"an error response", stun_reply(0x0111, attribute(0x20, kXorMapped)), IPFamily::v4, std::nullopt},
      {"runs past the end after a fallback",
       stun_reply(0x0101, attribute(1, kMapped) + Bytes{0, 0x20, 0, 8, 1, 2}), IPFamily::v4, std::nullopt},
      {"a trailing stub of 3 bytes", stun_reply(0x0101, attribute(1, kMapped) + Bytes{0, 0x20, 0}), IPFamily::v4,
       "192.0.2.1"},
      {"too short", Bytes{1, 1, 0, 0, 0x21, 0x12, 0xA4, 0x42}, IPFamily::v4, std::nullopt},
      {"another cookie", [] {
         auto b = stun_reply(0x0101, attribute(0x20, kXorMapped));
         // Byte 7 is the last byte of the cookie; a change in that one byte is enough to refuse
         // the reply.
         b[7] = 0x43;
         return b;
       }(),
       IPFamily::v4, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stun_message::address(c.bytes, kId, c.family), c.ip) << c.what;
  }
}

TEST(PublicIpStun, ResponseReadsBack) {
  const Bytes ip{127, 0, 0, 1};
  // Ties the writer to the reader: what response() encodes must be readable by address() under the
  // same ID. Only the address is compared, not the port 40000.
  EXPECT_EQ(stun_message::address(stun_message::response(kId, ip, 40000), kId, IPFamily::v4), "127.0.0.1");
}

TEST(PublicIpSources, AnyHostNameOrAddressIsReadNothingElse) {
  // Entries are judged one by one, so a bad one does not take its neighbours along. A DNS server
  // must be a literal address of the family its key names, while STUN and HTTPS hosts may also be
  // names. The unknown key "other" is passed over without a message.
  const auto sources = read_sources_json(R"({
    "dns": [
      {"name": "stub-dns", "query": "myip.test", "type": "TXT", "class": "CH", "v4": "127.0.0.2", "v6": "::1",
       "port": 5353},
      {"name": "outside", "query": "myip.test", "v4": "192.0.2.53"},
      {"name": "by name", "query": "myip.test", "v4": "localhost"},
      {"name": "long label", "query": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.test", "v4": "127.0.0.1"},
      {"name": "v6 in v4", "query": "myip.test", "v4": "::1"},
      {"name": "bad port", "query": "myip.test", "v4": "127.0.0.1", "port": 70000},
      {"name": "bad type", "query": "myip.test", "type": "MX", "v4": "127.0.0.1"}
    ],
    "stun": [
      {"name": "stub-stun", "host": "127.0.0.1", "port": "3479"},
      {"name": "named", "host": "stun.example.net."},
      {"name": "mapped v4", "host": "::ffff:127.0.0.1"},
      {"name": "spaced", "host": "stun example.net"},
      {"name": "with port", "host": "stun.example.net:3478"},
      {"name": "dash", "host": "-stun.example.net"}
    ],
    "https": [
      {"name": "stub-https", "v4": "127.0.0.1:8443/ip", "v6": "[::1]:8443/"},
      {"name": "outside", "v4": "echo.example.net/ip", "v6": "echo6.example.net"},
      {"name": "user info", "v4": "evil.example@127.0.0.1/"},
      {"name": "plain http", "v4": "http://echo.example.net/"},
      {"name": "no tail"}
    ],
    "other": 1
  })");
  ASSERT_EQ(sources.dns.size(), 2u);
  // The text "TXT" becomes the flag true and "CH" the class number. The index access relies on the
  // size assertion before it.
  EXPECT_EQ(sources.dns[0], (DnsSourceSpec{"stub-dns", "myip.test", true, dns_message::kClassCH, "127.0.0.2",
                                           "::1", 5353}));
  EXPECT_EQ(sources.dns[1].v4, "192.0.2.53");
  ASSERT_EQ(sources.stun.size(), 3u);
  // The port was given as the text "3479" and is read as a number all the same.
  EXPECT_EQ(sources.stun[0], (StunSourceSpec{"stub-stun", "127.0.0.1", 3479}));
  // Hosts are kept as written: the trailing dot stays, and the mapped address below is not reduced
  // to its IPv4 part.
  EXPECT_EQ(sources.stun[1].host, "stun.example.net.");
  EXPECT_EQ(sources.stun[2].host, "::ffff:127.0.0.1");
  ASSERT_EQ(sources.https.size(), 2u);
  EXPECT_EQ(sources.https[0], (HttpsSourceSpec{"stub-https", "127.0.0.1:8443/ip", "[::1]:8443/"}));
  EXPECT_EQ(sources.https[1], (HttpsSourceSpec{"outside", "echo.example.net/ip", "echo6.example.net"}));
  // Of the 18 entries, 7 are kept and 11 refused. Each refusal gives one message, in document
  // order with DNS first, then STUN, then HTTPS, and it names the source so that the settings
  // entry can be found.
  EXPECT_EQ(sources.refused,
            (std::vector<std::string>{
                "source \"by name\": localhost is not an IPv4 address",
                "source \"long label\": the query name needs labels of 1 to 63 bytes and at most 253 bytes in all",
                "source \"v6 in v4\": ::1 is not an IPv4 address",
                "source \"bad port\": port must be 1 to 65535",
                "source \"bad type\": type must be \"TXT\" or \"A\"",
                "source \"spaced\": stun example.net is not a host name or address",
                "source \"with port\": stun.example.net:3478 is not a host name or address",
                "source \"dash\": -stun.example.net is not a host name or address",
                "source \"user info\": evil.example@127.0.0.1/ is not a host name or address, an optional port and a "
                "path",
                "source \"plain http\": http://echo.example.net/ is not a host name or address, an optional port and "
                "a path",
                "source \"no tail\": no URL (v4 or v6)"}));
}

TEST(PublicIpSources, DocumentsThatAreNotSources) {
  // The shape is wrong at different depths: no JSON, an array at the top, a number for a list, a
  // number for an entry, an array for a name. Each gives no source and exactly one message.
  for (const char* text : {"", "[]", "{\"dns\": 3}", "{\"dns\": [3]}", "{\"stun\": [{\"name\": [1]}]}"}) {
    const auto s = read_sources_json(text);
    EXPECT_TRUE(s.empty()) << text;
    EXPECT_EQ(s.refused.size(), 1u) << text;
  }
}

TEST(PublicIpSources, WrittenSourcesReadBack) {
  PublicIpSources s;
  // Uses the values opposite to the TXT example above: not TXT, class IN and no IPv6 address, so
  // an absent field has to survive the round trip as absent.
  s.dns.push_back({"stub-dns", "myip.test", false, dns_message::kClassIN, "127.0.0.1", std::nullopt, 40001});
  s.stun.push_back({"stub-stun", "127.0.0.1", 40002});
  s.https.push_back({"stub-https", "127.0.0.1:40003/", "[::1]:40004/"});
  const auto back = read_sources_json(write_sources_json(s));
  EXPECT_EQ(back.dns, s.dns);
  EXPECT_EQ(back.stun, s.stun);
  EXPECT_EQ(back.https, s.https);
  // The writer must not produce anything that the reader would turn down.
  EXPECT_TRUE(back.refused.empty());
}

TEST(PublicIpSources, TailHosts) {
  EXPECT_EQ(tail_host("127.0.0.1"), "127.0.0.1");
  // Port, path and query are cut off, and only the host is returned.
  EXPECT_EQ(tail_host("127.0.0.1:8443/ip?x=1"), "127.0.0.1");
  // The brackets are removed from an IPv6 host; they are needed in the tail to set its colons
  // apart from the port.
  EXPECT_EQ(tail_host("[::1]:8443/"), "::1");
  EXPECT_EQ(tail_host("[::1"), std::nullopt);
  // After the closing bracket only a port, a path or the end may follow.
  EXPECT_EQ(tail_host("[::1]x/"), std::nullopt);
  EXPECT_EQ(tail_host(":8443/"), std::nullopt);
  EXPECT_EQ(tail_host("a@127.0.0.1/"), std::nullopt);
  EXPECT_EQ(tail_host("echo.example.net./ip"), "echo.example.net.");
  EXPECT_EQ(tail_host("echo.example.net:443"), "echo.example.net");
  // A colon must be followed by a number from 1 to 65535, digits only. An IPv6 address without
  // brackets is refused, as are brackets around something that is not an IPv6 address.
  for (const char* bad : {"echo.example.net:/", "echo.example.net:0/", "echo.example.net:65536/",
                          "echo.example.net:4x/", "https://echo.example.net/", "echo_example.net/",
                          "echo..example.net/", "[example.net]/",
                          "::1/", "2001:db8::1/"}) {
    EXPECT_EQ(tail_host(bad), std::nullopt) << bad;
  }
}

TEST(PublicIpSources, HostNames) {
  // A name outside ASCII passes in its "xn--" form only; the raw "ü.example" is in the refused
  // list below.
  for (const char* good : {"a", "stun.example.net", "stun.example.net.", "xn--bcher-kva.example", "127.0.0.1", "::1",
                           "2001:db8::1", "a-b.c1"}) {
    EXPECT_TRUE(valid_host(good)) << good;
  }
  const std::string label63(63, 'a');
  // 63 bytes is the most for one label; the next check adds one more "a" to reach 64.
  EXPECT_TRUE(valid_host(label63 + ".net"));
  EXPECT_FALSE(valid_host(label63 + "a.net"));
  std::string long_name;
  while (long_name.size() < 251) long_name += "abcdefghi.";
  // The loop adds 10 characters at a time and stops at 260, so the name has 263. Its labels have 9
  // characters or fewer, which leaves the total length as the reason to refuse it.
  EXPECT_FALSE(valid_host(long_name + "net"));
  // Brackets and ports belong to URL tails and are refused in a plain host. The underscore is
  // refused too, although HostNameRules::sanitize lets it through.
  for (const char* bad : {"", ".", "a..b", ".a", "a-.b", "a b", "a_b", "a/b", "[::1]", "a@b", "a:1", "ü.example"}) {
    EXPECT_FALSE(valid_host(bad)) << bad;
  }
}

}  // namespace
}  // namespace ondara::model
