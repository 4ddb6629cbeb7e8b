#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "lib/json_sink.hpp"
#include "lib/json_value.hpp"
#include "lib/push.hpp"

namespace ondac {
namespace {

TEST(PushEvents, EachKindIsItsNotificationMethod) {
  const std::vector<std::pair<PushEvent, std::string>> cases = {
      {PushEvent{ProcessSnapshotList{}}, "ProcessSnapshot"},
      {PushEvent{BatteryState{}}, "BatteryUpdate"},
      {PushEvent{SystemState{}}, "SystemStateUpdate"},
      {PushEvent{ConnectionScan{}}, "ConnectionUpdate"},
      {PushEvent{NewNetworkAlert{}}, "NewNetwork"},
      {PushEvent{cpu::CpuBreakdown{}}, "CpuBreakdownUpdate"},
  };
  for (const auto& [event, method] : cases) {
    EXPECT_EQ(event.method(), method);
    const std::string line = notification_line(event);
    const Json parsed = Json::parse(line);
    EXPECT_EQ(parsed.size(), 3u) << line;  // jsonrpc, method, params; never an id
    EXPECT_EQ(line.rfind(R"({"jsonrpc":"2.0","method":")" + method + R"(","params":)", 0), 0u)
        << line;
  }
}

TEST(PushEvents, LinesKeepDeclarationOrder) {
  BatteryState b;
  b.current_capacity = 4100;
  b.max_capacity = 5000;
  b.voltage = 12400;
  b.amperage = -900;
  b.external_connected = true;
  b.temperature = 30.5;
  b.cycle_count = 12;
  b.timestamp = 1700000000;
  EXPECT_EQ(notification_line(PushEvent{b}),
            R"({"jsonrpc":"2.0","method":"BatteryUpdate","params":{"current_capacity":4100,)"
            R"("max_capacity":5000,"voltage":12400,"amperage":-900,"is_charging":false,)"
            R"("external_connected":true,"temperature":30.5,"cycle_count":12,"timestamp":1700000000}})");

  NewNetworkAlert alert{1700000300, "curl", 64500, std::nullopt};
  EXPECT_EQ(notification_line(PushEvent{alert}),
            R"({"jsonrpc":"2.0","method":"NewNetwork","params":{"at":1700000300,"process":"curl",)"
            R"("asn":64500,"org":null}})");
}

TEST(PushEvents, SnapshotIsSharedAndCarriesNoRates) {
  auto list = std::make_shared<std::vector<ScoredProcess>>(2);
  (*list)[0].sample.pid = 7;
  (*list)[0].sample.interval_secs = 1.0;
  (*list)[0].score.cpu_component = 0.1f;
  const ProcessSnapshotList shared = list;
  const PushEvent event{shared};
  const PushEvent copy = event;  // what each receiver holds
  EXPECT_EQ(std::get<ProcessSnapshotList>(copy.payload).get(), list.get());

  const std::string line = notification_line(copy);
  EXPECT_EQ(line.find("rates"), std::string::npos);
  EXPECT_NE(line.find(R"("params":[{"sample":{"pid":7,)"), std::string::npos);
  EXPECT_NE(line.find(R"("cpu_component":0.10000000149011612)"), std::string::npos);
  EXPECT_EQ(Json::parse(line).at("params").size(), 2u);
}

// Every text a process may carry in its name or command is written exactly as the general
// writer writes it: escapes, control bytes, non-ASCII and broken UTF-8 alike.
TEST(PushEvents, StringsAreWrittenAsTheGeneralWriterWritesThem) {
  std::vector<std::string> texts = {
      "plain name",   "quote\"inside", "back\\slash", "tab\tnew\nline", std::string("\x01\x1f ctl", 6),
      "del\x7f",     "caf\xc3\xa9",     "bad\xff\xfe", "cut\xe2\x82",    "",
      std::string(100, 'x'), std::string(100, 'y') + "\"",
  };
  // Each byte that needs the general writer, at every place of a word-sized stretch and its tail.
  for (const char c : {'"', '\\', '\x1f', '\x00', '\x80', '\xc3', '\x7f', ' ', '!', '#', '[', ']'}) {
    for (std::size_t at = 0; at < 19; ++at) {
      std::string text(19, 'a');
      text[at] = c;
      texts.push_back(text);
    }
  }
  for (const auto& text : texts) {
    auto list = std::make_shared<std::vector<ScoredProcess>>(1);
    (*list)[0].sample.name = text;
    (*list)[0].sample.command = "/usr/bin/" + text;
    NewNetworkAlert alert{1, text, 2, text};
    const std::vector<PushEvent> events = {PushEvent{ProcessSnapshotList{list}}, PushEvent{alert}};
    for (const auto& event : events) {
      TextWriter expected;
      expected.begin_object();
      member(expected, "jsonrpc", "2.0");
      member(expected, "method", event.method());
      expected.key("params");
      std::visit(
          [&](const auto& payload) {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, ProcessSnapshotList>) {
              put(expected, *payload);
            } else {
              put(expected, payload);
            }
          },
          event.payload);
      expected.end_object();
      EXPECT_EQ(notification_line(event), expected.text()) << text;
    }
  }
}

// Numbers at their extremes and lines far longer (and then far shorter) than the one before read
// as the general writer writes them: the line's room grows while it is written.
TEST(PushEvents, NumbersAndLinesOfEveryLengthReadAsTheGeneralWriterWritesThem) {
  const std::vector<double> doubles = {0.0, -0.0, 0.1, -2.5, 1e300, -1e-300, 5e-324, 123456789012345678.0,
                                       std::numeric_limits<double>::quiet_NaN(),
                                       std::numeric_limits<double>::infinity()};
  for (const std::size_t count : {1u, 3u, 400u, 2u, 900u, 1u}) {
    auto list = std::make_shared<std::vector<ScoredProcess>>(count);
    for (std::size_t i = 0; i < count; ++i) {
      auto& p = (*list)[i];
      p.sample.pid = i % 2 == 0 ? std::numeric_limits<std::int32_t>::min() : std::numeric_limits<std::int32_t>::max();
      p.sample.priority = -static_cast<std::int32_t>(i);
      p.sample.cpu_time_delta = std::numeric_limits<std::uint64_t>::max() - i;
      p.sample.name = "p" + std::to_string(i);
      p.sample.slowed = i % 2 == 1;
      p.sample.paused = i % 3 == 1;
      p.severity.level = i % 2 == 0 ? Level::Critical : Level::Normal;
      p.score.total = doubles[i % doubles.size()];
      p.sample.interval_secs = doubles[(i + 3) % doubles.size()];
    }
    const PushEvent event{ProcessSnapshotList{list}};
    TextWriter expected;
    expected.begin_object();
    member(expected, "jsonrpc", "2.0");
    member(expected, "method", event.method());
    expected.key("params");
    put(expected, *list);
    expected.end_object();
    EXPECT_EQ(notification_line(event), expected.text()) << count << " processes";
  }
}

// A snapshot's text is written once for all subscribers; a later list, even one that takes the
// freed memory of the last, is written anew.
TEST(PushEvents, SnapshotTextBelongsToItsList) {
  auto first = std::make_shared<std::vector<ScoredProcess>>(1);
  (*first)[0].sample.pid = 7;
  const PushEvent event{ProcessSnapshotList{first}};
  const std::string line = notification_line(event);
  EXPECT_NE(line.find(R"({"sample":{"pid":7,)"), std::string::npos);
  const PushEvent copy = event;
  EXPECT_EQ(notification_line(copy), line);

  for (int pid = 8; pid < 12; ++pid) {
    first.reset();
    auto next = std::make_shared<std::vector<ScoredProcess>>(1);
    (*next)[0].sample.pid = pid;
    const std::string text = notification_line(PushEvent{ProcessSnapshotList{next}});
    EXPECT_NE(text.find(R"({"sample":{"pid":)" + std::to_string(pid) + ","), std::string::npos) << text;
    first = std::move(next);
  }
  // Every receiver of one list is handed the same bytes, newline included; the list before the
  // last is still served from them, the one before that is written anew.
  const PushEvent last{ProcessSnapshotList{first}};
  const SharedLine shared = shared_notification_line(last);
  EXPECT_EQ(*shared, notification_line(last) + "\n");
  EXPECT_EQ(shared_notification_line(PushEvent{last}).get(), shared.get());
  auto newer = std::make_shared<std::vector<ScoredProcess>>(1);
  (void)shared_notification_line(PushEvent{ProcessSnapshotList{newer}});
  EXPECT_EQ(shared_notification_line(last).get(), shared.get());
  auto newest = std::make_shared<std::vector<ScoredProcess>>(1);
  (void)shared_notification_line(PushEvent{ProcessSnapshotList{newer}});
  (void)shared_notification_line(PushEvent{ProcessSnapshotList{newest}});
  const SharedLine again = shared_notification_line(last);
  EXPECT_NE(again.get(), shared.get());
  EXPECT_EQ(*again, *shared);
  EXPECT_EQ(notification_line(PushEvent{ProcessSnapshotList{}}),
            R"({"jsonrpc":"2.0","method":"ProcessSnapshot","params":[]})");
}

// The storage of a line no one holds any more is written over by later lines; a line a receiver
// still holds keeps its bytes however many lines, longer or shorter, are written after it.
TEST(PushEvents, AHeldSnapshotLineIsNeverWrittenOver) {
  auto list_of = [](std::size_t count, std::int32_t first_pid) {
    auto list = std::make_shared<std::vector<ScoredProcess>>(count);
    for (std::size_t i = 0; i < count; ++i) {
      (*list)[i].sample.pid = first_pid + static_cast<std::int32_t>(i);
      (*list)[i].sample.name = "held-" + std::to_string(i);
    }
    return list;
  };
  auto held_list = list_of(200, 1);
  const SharedLine held = shared_notification_line(PushEvent{ProcessSnapshotList{held_list}});
  const std::string before = *held;
  held_list.reset();
  for (const std::size_t count : {300u, 5u, 250u, 1u, 600u, 40u}) {
    auto list = list_of(count, 5000);
    const PushEvent event{ProcessSnapshotList{list}};
    TextWriter expected;
    expected.begin_object();
    member(expected, "jsonrpc", "2.0");
    member(expected, "method", event.method());
    expected.key("params");
    put(expected, *list);
    expected.end_object();
    EXPECT_EQ(*shared_notification_line(event), expected.text() + "\n") << count << " processes";
    EXPECT_EQ(*held, before) << "after a line of " << count << " processes";
  }
}

// When the last subscriber leaves, the lines kept for later callers go: a line handed out keeps its
// bytes, and the next caller of the same list has the same text written into a buffer of its own.
TEST(PushEvents, ReleasedSnapshotLinesAreWrittenAgainAndHeldOnesKept) {
  auto list = std::make_shared<std::vector<ScoredProcess>>(3);
  for (std::size_t i = 0; i < list->size(); ++i) (*list)[i].sample.pid = 40 + static_cast<std::int32_t>(i);
  const PushEvent event{ProcessSnapshotList{list}};
  const SharedLine held = shared_notification_line(event);
  const std::string before = *held;
  ASSERT_EQ(shared_notification_line(event).get(), held.get());

  release_snapshot_lines();
  EXPECT_EQ(*held, before);
  const SharedLine again = shared_notification_line(event);
  EXPECT_NE(again.get(), held.get());
  EXPECT_EQ(*again, before);
  EXPECT_EQ(shared_notification_line(event).get(), again.get()) << "kept again for later callers";
  release_snapshot_lines();
  release_snapshot_lines();  // nothing kept: no change
  EXPECT_EQ(*shared_notification_line(event), before);
}

// Names spelled in the code are known plain when the program is built; a name made at run time is
// looked at and escaped where it must be, by every kind of member.
TEST(PushEvents, MemberNamesMadeAtRunTimeAreEscaped) {
  static_assert(JsonName("cpu_time_delta").plain());
  static_assert(!JsonName("a\"b").plain() && !JsonName("tab\there").plain() && !JsonName("\xc3\xa9").plain());
  for (const std::string name : {"plain", "q\"uote", "back\\slash", "ctl\x01", "\xc3\xa9t\xc3\xa9", ""}) {
    const auto write = [&](JsonSink& s) {
      s.begin_object();
      member(s, name, std::uint64_t{1});
      member(s, name, std::int64_t{-2});
      member(s, name, 2.5);
      member(s, name, std::string("value"));
      member(s, name, Level::Warning);
      member(s, name, true);
      member(s, name, false);
      member(s, name, std::vector<int>{1, 2});
      member(s, JsonName(std::string_view(name)), std::optional<int>{});
      s.end_object();
    };
    TextWriter expected;
    expected.begin_object();
    member(expected, "jsonrpc", "2.0");
    member(expected, "method", "Test");
    expected.key("params");
    write(expected);
    expected.end_object();
    EXPECT_EQ(notification_line("Test", write), expected.text()) << name;
  }
}

TEST(PushEvents, DiagnoseEventLines) {
  diagnose::DiagnoseEvent hop = diagnose::HopEvent{1, 4, 2, std::nullopt};
  EXPECT_EQ(notification_line(hop),
            R"({"jsonrpc":"2.0","method":"DiagnoseEvent","params":{"event":"hop","run":1,"ttl":4,"probe":2,"reply":null}})");
}

}  // namespace
}  // namespace ondac
