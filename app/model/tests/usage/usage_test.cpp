// Traffic per host, organisation and country, the map's shade, and the texts of a work session.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "ondara/model/usage/usage.hpp"

namespace ondara::model {
namespace {

// Feeds traffic rows made in memory by row(), local() and place() to the usage model and compares
// the results with exact figures. The same kind of row is grouped three ways: by address, by
// country, and by organisation for the processes of one session. Order and tie-breaks are part of
// what is checked, so a changed sort fails here even when the sums stay right. kMax drives the
// cases where a plain 64-bit sum would wrap.
constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();

HostTraffic row(std::string process, std::string ip, std::uint64_t in, std::uint64_t out,
                GeoPlace place = {}) {
  return {std::move(process), std::move(ip), in, out, std::move(place)};
}

GeoPlace local() { return {GeoScope::Local, {}, {}, {}, false}; }
// Leaving out the scope gives a public address. Passing std::nullopt gives a place with no scope
// at all, which the country and organisation tests treat as a separate case.
GeoPlace place(std::optional<std::string> country, std::optional<std::uint32_t> asn = {},
               std::optional<std::string> org = {},
               std::optional<GeoScope> scope = GeoScope::Public) {
  return {scope, std::move(country), asn, std::move(org), false};
}

// Writes one line per host and keeps the given order, so a single string comparison checks the
// order of hosts, the order of apps within each host, and both levels of totals.
std::string summary(const std::vector<HostUsage>& hosts) {
  std::string out;
  for (const auto& h : hosts) {
    out += h.remote_ip + " " + std::to_string(h.total());
    for (const auto& a : h.apps) out += " " + a.process + ":" + std::to_string(a.total());
    out += "\n";
  }
  return out;
}

TEST(HostUsage, GroupsByAddressLargestFirst) {
  const std::vector<HostTraffic> rows{
      row("a", "10.0.0.1", 100, 0, local()),
      row("c", "192.0.2.7", 31, 0, place("fr")),
      row("b", "10.0.0.1", 50, 60, place("ignored")),  // a later row keeps the first place
      row("x", "10.0.0.2", 210, 0),
      row("d", "192.0.2.8", 999, 1, place("de")),
      row("z", "10.0.0.3", 5, 5),
      row("y", "10.0.0.3", 10, 0),
  };
  const auto hosts = HostUsage::group(rows);
  EXPECT_EQ(summary(hosts),
            "192.0.2.8 1000 d:1000\n"
            "10.0.0.1 210 b:110 a:100\n"
            "10.0.0.2 210 x:210\n"
            "192.0.2.7 31 c:31\n"
            "10.0.0.3 20 y:10 z:10\n");
  EXPECT_EQ(hosts[1].place, local());
  EXPECT_EQ(hosts[1].bytes_in(), 150u);
  EXPECT_EQ(hosts[1].bytes_out(), 60u);
  EXPECT_TRUE(HostUsage::group({}).empty());

  // Equal totals in code-point order: upper case before lower, ASCII before "é".
  const auto ties = HostUsage::group({row("é", "h", 1, 0), row("b", "h", 1, 0), row("B", "h", 1, 0)});
  // The rows go in as é, b, B, the reverse of the expected order, so keeping the input order
  // cannot pass.
  EXPECT_EQ(summary(ties), "h 3 B:1 b:1 é:1\n");

  // Counters near the top saturate instead of wrapping to a small number.
  const auto big = HostUsage::group({row("a", "h", kMax, kMax), row("a", "h", 1, 1), row("b", "h", 5, 0)});
  // Three additions have to saturate: merging two rows of one app, adding in to out, and adding
  // the apps of a host.
  EXPECT_EQ(big[0].apps[0].bytes_in, kMax);
  EXPECT_EQ(big[0].apps[0].total(), kMax);
  EXPECT_EQ(big[0].total(), kMax);
}

TEST(CountryTraffic, SplitsLocalCountriesAndUnknown) {
  const CountryTraffic c({
      row("a", "10.0.0.1", 100, 0, local()),
      row("b", "10.0.0.1", 50, 60, local()),
      row("c", "192.0.2.7", 31, 0, place("fr")),
      row("d", "192.0.2.8", 999, 1, place("DE")),
      row("e", "192.0.2.9", 4, 0, place("de")),
      row("f", "192.0.2.10", 7, 0, place("", 64500)),                   // empty country
      row("g", "192.0.2.11", 3, 0, place("fr", {}, {}, std::nullopt)),  // no scope
      row("h", "192.0.2.12", 2, 0, place(std::nullopt)),
      row("i", "192.0.2.13", 1, 0, place("ñx")),  // only ASCII letters change case
  });
  EXPECT_EQ(c.local, (TrafficBytes{150, 60, 2}));
  // Unknown takes the empty and the absent country, 7 + 2 = 9. The row without a scope still has a
  // country, so it goes to FR, giving 31 + 3 = 34.
  EXPECT_EQ(c.unknown, (TrafficBytes{9, 0, 2}));
  std::vector<std::string> codes;
  for (const auto& [code, bytes] : c.countries) codes.push_back(code);
  EXPECT_EQ(codes, (std::vector<std::string>{"DE", "FR", "ñX"}));
  EXPECT_EQ(c.countries.at("DE"), (TrafficBytes{1003, 1, 2}));
  EXPECT_EQ(c.countries.at("FR"), (TrafficBytes{34, 0, 2}));
  // DE is the largest with 1003 in and 1 out. The local-only case below shows that local traffic
  // does not count here, while total() does include it.
  EXPECT_EQ(c.largest(), 1004u);
  EXPECT_EQ(c.total(), 210u + 9u + 1004u + 34u + 1u);

  const CountryTraffic only_local({row("a", "10.0.0.1", 100, 0, local())});
  EXPECT_EQ(only_local.largest(), 0u);
  EXPECT_EQ(CountryTraffic({row("a", "x", kMax, 0, place("fr")), row("a", "y", kMax, 0, place("de"))}).total(),
            kMax);
}

TEST(TrafficShade, LogarithmicFromTheFloor) {
  struct Case {
    std::uint64_t bytes, largest;
    double shade;
  };
  // The figures between the ends fit 0.2 + 0.8 * ln(bytes) / ln(largest): 31 of 1000 gives 0.2 +
  // 0.8 * 0.4971 = 0.5977. Zero bytes give 0 whatever the largest is, a single byte starts at 0.2,
  // and anything at or above the largest is held at 1.
  const std::vector<Case> cases{
      {0, 0, 0},       {5, 0, 1},       {0, 1000, 0},        {1, 1000, 0.2},
      {31, 1000, 0.5977}, {999, 1000, 0.99988}, {1000, 1000, 1}, {2000, 1000, 1},
      {1, 2, 0.2},     {kMax - 1, kMax, 1.0},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(TrafficShade::level(c.bytes, c.largest), c.shade, 1e-4)
        << c.bytes << " of " << c.largest;
  }
}

SessionRow session(std::string project, std::string started_by,
                   std::vector<std::string> processes = {}) {
  SessionRow r;
  r.session = "s";
  r.project = std::move(project);
  r.started_by = std::move(started_by);
  for (auto& name : processes) r.processes.push_back({std::move(name), 0, 0, 0});
  return r;
}

TEST(SessionRow, ProjectNamesAndSubtitles) {
  struct Case {
    std::string project, started_by, home;
    bool has_project;
    std::string name, subtitle;
  };
  // A path of slashes only counts as no project. Home must match the whole path, so /home/ab is
  // not shortened under /home/a.
  const std::vector<Case> cases{
      {"", "", "/home/a", false, "\u2014", "\u2014"},
      {"/", "", "/home/a", false, "\u2014", "\u2014"},
      {"//", "Terminal", "/home/a", false, "\u2014", "by Terminal"},
      {"/home/a", "", "/home/a", true, "~", "~"},
      {"/home/a/", "", "/home/a", true, "~", "~"},        // trailing slash ignored
      {"/home/a", "", "/home/a/", true, "~", "~"},
      {"/home/a", "", "", true, "a", "a"},                 // an unknown home is never "~"
      {"/home/ab", "", "/home/a", true, "ab", "ab"},
      {"/home/a/src/app", "Terminal", "/home/a", true, "app",
       "app \u00b7 by Terminal"},
      {"/home/a/src/app/", "", "/home/a", true, "app", "app"},
      {"relative", "code", "/home/a", true, "relative", "relative \u00b7 by code"},
  };
  for (const auto& c : cases) {
    const auto r = session(c.project, c.started_by);
    EXPECT_EQ(r.has_project(), c.has_project) << c.project;
    EXPECT_EQ(r.project_name(c.home), c.name) << c.project << " home " << c.home;
    EXPECT_EQ(r.subtitle(c.home), c.subtitle) << c.project << " by " << c.started_by;
  }

  auto r = session("/p", "Terminal");
  // The id joins session, project, agent and starter with the 0x1f separator. An empty agent keeps
  // its place, hence two separators in a row.
  EXPECT_EQ(r.id(), "s\x1f/p\x1f\x1fTerminal");
  EXPECT_FALSE(r.is_ai());
  r.agent = "claude";
  // The literal is split because a hex escape takes every hex digit that follows; unsplit, the c
  // of claude would become part of it.
  EXPECT_EQ(r.id(), "s\x1f/p\x1f" "claude\x1fTerminal");
  EXPECT_TRUE(r.is_ai());
}

TEST(SessionRow, OrganizationsOfItsProcessesOutsideTheLocalNetwork) {
  const std::vector<HostTraffic> rows{
      row("node", "192.0.2.1", 5, 5, place("us", 64501, "Example")),
      row("git", "192.0.2.2", 1, 0, place("us", 64500)),
      row("node", "10.0.0.1", 1000, 1000, local()),
      row("other", "192.0.2.1", 1000, 0, place("us", 64501, "Example")),
      row("node", "192.0.2.3", 2, 0, place("us")),
      row("git", "192.0.2.4", 1, 0, place({}, {}, {}, std::nullopt)),  // no scope counts
      row("git", "192.0.2.5", 9, 0, place("us", 64502, "")),         // an empty org is kept
  };
  const auto orgs = session("/p", "", {"node", "git"}).organizations(rows);
  std::vector<std::string> got;
  for (const auto& o : orgs) got.push_back(o.name + "=" + std::to_string(o.total()));
  // Example gets 5 + 5 from node alone, as "other" is not a process of this session. Without an
  // organisation name the AS number is the label; without either, the rows share "Unknown
  // network", 2 + 1 = 3.
  EXPECT_EQ(got, (std::vector<std::string>{"Example=10", "=9", "Unknown network=3", "AS64500=1"}));
  EXPECT_TRUE(session("/p", "", {}).organizations(rows).empty());
}

}  // namespace
}  // namespace ondara::model
