// Group keys along the four axes, the overview's filter, and traffic summed into slices.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "ondara/model/kit/traffic_breakdown.hpp"

namespace ondara::model::breakdown_test {
namespace {

// The ceiling at which the byte sums must stop.
constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
// The house marks the local network and the globe an unknown country. A flag is two regional
// indicator letters, here D and E.
const std::string kHouse = "\U0001F3E0";
const std::string kGlobe = "\U0001F310";
const std::string kGermany = "\U0001F1E9\U0001F1EA";

// Public scope is the default. Passing nullopt for it makes a place with no scope, which is
// treated as public too.
GeoPlace place(std::optional<std::string> country, std::optional<std::uint32_t> asn = {},
               std::optional<std::string> org = {},
               std::optional<GeoScope> scope = GeoScope::Public) {
  return {scope, std::move(country), asn, std::move(org), false};
}
// Country, AS number and organisation are all filled in, so a test can show that local scope takes
// precedence over them.
GeoPlace local_with_everything() { return place("DE", 64, "Example Net", GeoScope::Local); }

// Without a place the row has no country, AS number or organisation.
HostTraffic row(std::string process, std::string ip, std::uint64_t in, std::uint64_t out,
                GeoPlace where = {}) {
  return {std::move(process), std::move(ip), in, out, std::move(where)};
}

// Writes slices as id:total/hosts, joined by spaces, so that one string comparison checks the
// grouping, the sums, the host counts and the order. "Mail:30/2 Zoom:1/1" is Mail with 30 bytes
// over two hosts, then Zoom with one byte from one.
std::string ids(const std::vector<TrafficSlice>& slices) {
  std::string out;
  for (const auto& s : slices) {
    out += (out.empty() ? "" : " ") + s.key.id + ":" + std::to_string(s.total()) + "/" +
           std::to_string(s.hosts);
  }
  return out;
}

TEST(GroupDimension, RawValuesAreExactLowerCase) {
  // Each dimension must survive the trip to its text and back. Text in another case or spelling
  // gives nothing, not a nearest match.
  for (auto d : kGroupDimensions) EXPECT_EQ(group_dimension(raw_value(d)), d);
  EXPECT_EQ(raw_value(GroupDimension::Organization), "organization");
  EXPECT_EQ(group_dimension("Country"), std::nullopt);
  EXPECT_EQ(group_dimension("organisation"), std::nullopt);
  EXPECT_EQ(group_dimension(""), std::nullopt);
}

TEST(GroupKey, KeysAlongEachDimension) {
  const GeoPlace loc = local_with_everything();
  const GeoPlace de = place("de", 64, "Example Net");
  const GeoPlace country_only = place("DE", {}, {}, std::nullopt);  // no scope: public
  const GeoPlace org_only = place({}, {}, "Example Net");
  const GeoPlace asn_only = place({}, 64);
  const GeoPlace empty_country = place("");
  struct Case {
    GroupDimension d;
    const GeoPlace* where;
    GroupKey want;
  };
  // Each key lists id, label, symbol, network text and AS number. Organisations are keyed by AS
  // number: a name without a number is unknown, and a number without a name is its own label.
  // Local scope overrides country and organisation, yet the host key still carries the AS number.
  // Country codes are raised to upper case, so "de" and "DE" share a group.
  const Case cases[] = {
      {GroupDimension::Country, &loc, {"local", "Local Network", kHouse, {}, {}}},
      {GroupDimension::Organization, &loc, {"local", "Local Network", kHouse, {}, {}}},
      {GroupDimension::Country, &de, {"DE", "Germany", kGermany, {}, {}}},
      {GroupDimension::Country, &country_only, {"DE", "Germany", kGermany, {}, {}}},
      {GroupDimension::Country, nullptr, {"unknown", "Unknown country", kGlobe, {}, {}}},
      {GroupDimension::Country, &empty_country, {"unknown", "Unknown country", kGlobe, {}, {}}},
      {GroupDimension::Organization, nullptr, {"unknown", "Unknown network", {}, {}, {}}},
      {GroupDimension::Organization, &org_only, {"unknown", "Unknown network", {}, {}, {}}},
      {GroupDimension::Organization, &asn_only, {"AS64", "AS64", {}, "AS64", 64u}},
      {GroupDimension::Organization, &de, {"AS64", "Example Net", {}, "AS64", 64u}},
      {GroupDimension::Host,
       &de,
       {"192.0.2.1", "192.0.2.1", kGermany, "Example Net \u00B7 AS64", 64u}},
      {GroupDimension::Host, &loc, {"192.0.2.1", "192.0.2.1", kHouse, "Local Network", 64u}},
      {GroupDimension::Host, nullptr, {"192.0.2.1", "192.0.2.1", kGlobe, {}, {}}},
      {GroupDimension::App, &de, {"Mail", "Mail", {}, {}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(raw_value(c.d)) + " " + c.want.id + " " + c.want.label);
    EXPECT_EQ(key_of(c.d, "Mail", "192.0.2.1", c.where, "en_US"), c.want);
    // The id alone, as the lists group by it.
    EXPECT_EQ(key_id_of(c.d, "Mail", "192.0.2.1", c.where), c.want.id);
  }
}

TEST(GroupKey, NetworkLabelsAndFlags) {
  const GeoPlace loc = local_with_everything();
  const GeoPlace both = place("JP", 64, "Example Net");
  const GeoPlace org_only = place({}, {}, "Example Net");
  const GeoPlace asn_only = place({}, 64);
  const GeoPlace nothing = place({});
  struct Case {
    const GeoPlace* where;
    std::optional<std::string> network;
    std::string flag;
  };
  // Name and AS number are joined when both are known, and either stands alone when the other is
  // missing. With neither there is no text at all. The flag depends on scope and country only, so
  // a known network without a country still gets the globe.
  const Case cases[] = {
      {nullptr, std::nullopt, kGlobe},
      {&loc, "Local Network", kHouse},
      {&both, "Example Net \u00B7 AS64", "\U0001F1EF\U0001F1F5"},
      {&org_only, "Example Net", kGlobe},
      {&asn_only, "AS64", kGlobe},
      {&nothing, std::nullopt, kGlobe},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.network.value_or("(none)"));
    EXPECT_EQ(GroupKey::network(c.where), c.network);
    EXPECT_EQ(GroupKey::flag(c.where), c.flag);
  }
}

TEST(CountryFlag, OnlyTwoAsciiLettersMakeAFlag) {
  // Each letter, in either case, moves to the regional indicator at its place in the alphabet:
  // "aZ" gives U+1F1E6 and U+1F1FF, the first and the last. The final case is two characters but
  // three bytes, and its first character is not ASCII, so it gets the globe.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"DE", kGermany}, {"de", kGermany},       {"aZ", "\U0001F1E6\U0001F1FF"},
      {"1?", kGlobe},   {"D", kGlobe},          {"DEU", kGlobe},
      {"", kGlobe},     {std::nullopt, kGlobe}, {"\xC3\x84X", kGlobe},
  };
  for (const auto& [code, want] : cases) {
    SCOPED_TRACE(code.value_or("(none)"));
    EXPECT_EQ(country_flag(code), want);
  }
}

TEST(CountryName, InTheGivenLocaleElseTheCode) {
  EXPECT_EQ(country_name("DE", "en_US"), "Germany");
  EXPECT_EQ(country_name("de", "en"), "Germany");
  EXPECT_EQ(country_name("DE", "de_DE"), "Deutschland");
  EXPECT_EQ(country_name("JP", "fr_FR"), "Japon");
  // A code without a name to show, malformed or not, comes back as it is, so the label is never
  // empty here.
  EXPECT_EQ(country_name("1?", "en_US"), "1?");
  EXPECT_EQ(country_name("QX", "en_US"), "QX");
  // The label follows the locale the caller passes; the id stays the code.
  const GeoPlace de = place("DE");
  EXPECT_EQ(key_of(GroupDimension::Country, "p", "192.0.2.1", &de, "de_DE").label, "Deutschland");
  EXPECT_EQ(key_of(GroupDimension::Country, "p", "192.0.2.1", &de, "de_DE").id, "DE");
}

TEST(TrafficFilter, AdmitsByEachFieldAndIgnoresItsOwnDimension) {
  const HostTraffic mail_de = row("Mail", "192.0.2.1", 1, 1, place("de", 64));
  const HostTraffic lan = row("Mail", "10.0.0.1", 1, 1, local_with_everything());
  const HostTraffic nowhere = row("Safari", "198.51.100.1", 1, 1, place({}));
  struct Case {
    TrafficFilter filter;
    std::optional<GroupDimension> ignoring;
    // A reference, so the rows above must be declared before the table and outlive it.
    const HostTraffic& r;
    bool want;
  };
  // Filter fields stand in the order app, organisation id, country id. An empty field admits
  // everything, and a set one must equal the row's group id exactly. Ignoring a dimension drops
  // just its own field: {"Mail", "AS64", "FR"} admits the German row when country is ignored, but
  // not when organisation is, because FR still applies.
  const Case cases[] = {
      {{}, {}, mail_de, true},
      {{"Mail", {}, {}}, {}, mail_de, true},
      {{"mail", {}, {}}, {}, mail_de, false},
      {{"mail", {}, {}}, GroupDimension::App, mail_de, true},
      {{"mail", {}, {}}, GroupDimension::Host, mail_de, false},
      {{{}, "AS64", {}}, {}, mail_de, true},
      {{{}, "AS64", {}}, {}, lan, false},  // local comes before its AS number
      {{{}, "local", {}}, {}, lan, true},
      {{{}, "AS65", {}}, GroupDimension::Organization, mail_de, true},
      {{{}, {}, "DE"}, {}, mail_de, true},  // ids are upper case
      {{{}, {}, "de"}, {}, mail_de, false},
      {{{}, {}, "local"}, {}, lan, true},
      {{{}, {}, "local"}, {}, mail_de, false},
      {{{}, {}, "unknown"}, {}, nowhere, true},
      {{{}, {}, "unknown"}, {}, lan, false},
      {{{}, {}, "FR"}, GroupDimension::Country, mail_de, true},
      {{"Mail", "AS64", "FR"}, GroupDimension::Country, mail_de, true},
      {{"Mail", "AS64", "FR"}, GroupDimension::Organization, mail_de, false},
  };
  int i = 0;
  for (const auto& c : cases) {
    // The trace gives the case's position in the table, counted from 0, as the cases have no
    // names.
    SCOPED_TRACE(i++);
    EXPECT_EQ(c.filter.admits(c.r, c.ignoring), c.want);
  }
}

TEST(TrafficBreakdown, TotalsSumWhatTheWholeFilterAdmits) {
  const std::vector<HostTraffic> rows{
      row("Mail", "192.0.2.1", 10, 5, place("DE")),
      row("Safari", "192.0.2.2", 100, 50, place("US")),
      row("Mail", "192.0.2.3", 1, 2, place("US")),
  };
  // An empty filter admits all three rows: 10 + 100 + 1 bytes in, 5 + 50 + 2 out.
  const TrafficSlice all = TrafficBreakdown::totals(rows, {});
  EXPECT_EQ(all, (TrafficSlice{{"all", "All", {}, {}, {}}, 111, 57, 3}));
  const TrafficSlice mail = TrafficBreakdown::totals(rows, {"Mail", {}, {}});
  EXPECT_EQ(mail.bytes_in, 11u);
  EXPECT_EQ(mail.hosts, 2);
  // A filter that matches nothing still gives the "all" slice, with zeros, and so does an empty
  // list of rows.
  const TrafficSlice none = TrafficBreakdown::totals(rows, {"Nobody", {}, {}});
  EXPECT_EQ(none, (TrafficSlice{{"all", "All", {}, {}, {}}, 0, 0, 0}));
  EXPECT_EQ(TrafficBreakdown::totals({}, {}), none);
}

TEST(TrafficBreakdown, SumsSaturateInsteadOfWrapping) {
  // kMax / 2 + 1 is 2^63, so two of them make 2^64, which would wrap to 0. The outgoing sum, kMax
  // + 1, would wrap to 0 as well.
  const std::vector<HostTraffic> rows{row("a", "192.0.2.1", kMax / 2 + 1, kMax, place("DE")),
                                      row("a", "192.0.2.2", kMax / 2 + 1, 1, place("DE"))};
  const TrafficSlice all = TrafficBreakdown::totals(rows, {});
  EXPECT_EQ(all.bytes_in, kMax);
  EXPECT_EQ(all.bytes_out, kMax);
  // Incoming and outgoing are both at the limit already, so adding the two for the total must
  // saturate once more.
  EXPECT_EQ(all.total(), kMax);
  const auto apps = TrafficBreakdown::slices(rows, GroupDimension::App, {}, "en");
  // Must stop the test on a wrong count, since the next line reads the first element.
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].total(), kMax);
  EXPECT_EQ(TrafficBreakdown::organizations(rows, {}).total, kMax);
}

TEST(TrafficBreakdown, SlicesGroupAndSortByTotalThenCodePointLabel) {
  const std::vector<HostTraffic> rows{
      row("safari", "192.0.2.9", 5, 5, place("US", 2, "Zeta")),
      row("Safari", "192.0.2.1", 5, 5, place("US", 1, "Beta")),
      row("Mail", "192.0.2.2", 4, 6, place("DE", 3, "Beta")),
      row("Mail", "192.0.2.3", 20, 0, place("DE", 1, "Beta Renamed")),
      row("Zoom", "10.0.0.1", 1, 0, local_with_everything()),
  };
  // Mail: two rows, 30 bytes; then the 10-byte apps by code point (upper case first).
  EXPECT_EQ(ids(TrafficBreakdown::slices(rows, GroupDimension::App, {}, "en")),
            "Mail:30/2 Safari:10/1 safari:10/1 Zoom:1/1");
  // AS1 keeps the key of its first row; the equal "Beta"-less totals order by label.
  const auto orgs = TrafficBreakdown::slices(rows, GroupDimension::Organization, {}, "en");
  // AS1 collects 10 bytes from its first row and 20 from a later one. AS3 comes before AS2 at 10
  // bytes each because "Beta" sorts before "Zeta"; the ids play no part.
  EXPECT_EQ(ids(orgs), "AS1:30/2 AS3:10/1 AS2:10/1 local:1/1");
  // The later AS1 row calls itself "Beta Renamed", but the label of the first row stays.
  EXPECT_EQ(orgs[0].key.label, "Beta");
  EXPECT_EQ(ids(TrafficBreakdown::slices(rows, GroupDimension::Country, {}, "en")),
            "DE:30/2 US:20/2 local:1/1");
  EXPECT_EQ(ids(TrafficBreakdown::slices(rows, GroupDimension::Host, {}, "en")),
            "192.0.2.3:20/1 192.0.2.1:10/1 192.0.2.2:10/1 192.0.2.9:10/1 10.0.0.1:1/1");
}

TEST(TrafficBreakdown, EqualTotalsAndLabelsKeepFirstSeenOrder) {
  const std::vector<HostTraffic> rows{
      row("a", "192.0.2.1", 7, 0, place("US", 20, "Same")),
      row("a", "192.0.2.2", 7, 0, place("US", 10, "Same")),
  };
  // Total and label are both equal, so only the input order is left to decide. Sorting by id, or
  // with a sort that is not stable, could put AS10 first.
  EXPECT_EQ(ids(TrafficBreakdown::slices(rows, GroupDimension::Organization, {}, "en")),
            "AS20:7/1 AS10:7/1");
}

TEST(TrafficBreakdown, SlicesNeverFilterByTheirOwnDimension) {
  const std::vector<HostTraffic> rows{
      row("Mail", "192.0.2.1", 10, 0, place("DE", 1)),
      row("Safari", "192.0.2.2", 20, 0, place("US", 2)),
      row("Mail", "192.0.2.3", 30, 0, place("US", 2)),
  };
  const TrafficFilter mail{"Mail", {}, {}};
  // The app filter is dropped on the app axis, so Safari stays listed beside the chosen Mail.
  EXPECT_EQ(ids(TrafficBreakdown::slices(rows, GroupDimension::App, mail, "en")),
            "Mail:40/2 Safari:20/1");
  // On the country axis the app filter does apply: Safari's 20 US bytes are gone and Mail's 30
  // remain.
  EXPECT_EQ(ids(TrafficBreakdown::slices(rows, GroupDimension::Country, mail, "en")),
            "US:30/1 DE:10/1");
  EXPECT_EQ(TrafficBreakdown::totals(rows, mail).total(), 40u);
  const TrafficFilter us{{}, {}, "US"};
  // The same rule on the other axis: the country filter is dropped, so DE stays and US sums both
  // apps, 20 + 30.
  EXPECT_EQ(ids(TrafficBreakdown::slices(rows, GroupDimension::Country, us, "en")),
            "US:50/2 DE:10/1");
  EXPECT_EQ(ids(TrafficBreakdown::slices(rows, GroupDimension::App, us, "en")),
            "Mail:30/1 Safari:20/1");
  // The host slices obey every field.
  const TrafficFilter mail_as2{"Mail", "AS2", {}};
  // The filter has no host field, so nothing is dropped on this axis. Mail alone would leave two
  // hosts, and AS2 removes the first of them.
  EXPECT_EQ(ids(TrafficBreakdown::slices(rows, GroupDimension::Host, mail_as2, "en")),
            "192.0.2.3:30/1");
}

TEST(TrafficBreakdown, OrganizationsSplitAtOnePercent) {
  const std::vector<HostTraffic> rows{
      row("a", "192.0.2.1", 393, 0, place("US", 1)),
      row("a", "192.0.2.2", 4, 0, place("US", 2)),
      row("a", "192.0.2.3", 3, 0, place("US", 3)),
  };
  // One percent of 400 bytes is 4. AS2 has exactly 4 and stays in the top part, while AS3 with 3
  // goes to the tail: the limit itself belongs to the top.
  const OrganizationShare share = TrafficBreakdown::organizations(rows, {});
  EXPECT_EQ(share.total, 400u);
  EXPECT_EQ(ids(share.top), "AS1:393/1 AS2:4/1");
  EXPECT_EQ(ids(share.tail), "AS3:3/1");
  EXPECT_EQ(share.tail_bytes(), 3u);
  // The organisation filter is left out, the others apply.
  EXPECT_EQ(TrafficBreakdown::organizations(rows, {{}, "AS3", {}}).total, 400u);
  // No row is in DE, so the country filter leaves nothing to sum.
  EXPECT_EQ(TrafficBreakdown::organizations(rows, {{}, {}, "DE"}).total, 0u);

  // With a total of 0 the limit is 0 too, and organisations without traffic still reach it, so
  // both land in the top part and the tail stays empty.
  const std::vector<HostTraffic> silent{row("a", "192.0.2.1", 0, 0, place("US", 1)),
                                        row("a", "192.0.2.2", 0, 0, place("US", 2))};
  const OrganizationShare zero = TrafficBreakdown::organizations(silent, {});
  EXPECT_EQ(zero.top.size(), 2u);
  EXPECT_TRUE(zero.tail.empty());
  EXPECT_EQ(zero.tail_bytes(), 0u);
  // No rows at all give the default share, with nothing in either part.
  EXPECT_EQ(TrafficBreakdown::organizations({}, {}), OrganizationShare{});
}

}  // namespace
}  // namespace ondara::model::breakdown_test
