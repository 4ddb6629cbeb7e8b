/*
 * Checks the path from raw bytes to a typed message. LineSplitter collects pieces of input and
 * hands complete lines to a callback, and read_message turns one line into a reply or a
 * notification. The splitter keeps an unfinished line between calls, so bytes must be appended
 * before each scan. Params that a known notification cannot decode are reported as an Unreadable
 * value instead of being lost, while a line that is not a JSON object gives no message.
 */
#include "ondara/model/wire/message.hpp"

#include <gtest/gtest.h>

#include "ondara/model/wire/line_splitter.hpp"

namespace ondara::model {
namespace {

TEST(Message, RepliesNotificationsAndLinesThatAreNeither) {
  struct Case {
    const char* line;
    bool connections_open;
    bool readable;  // a JSON object
    bool reply;
    int notification;  // variant index, -1 for none
  };
  // This and the other expected indexes are positions in the notification variant, so reordering
  // its alternatives means updating the table.
  const int kUnreadable = 7;
  // The presence of an id makes a line a reply, even when the id is null or a method stands beside
  // it. ConnectionUpdate is passed over while connections are closed: the same bad params give
  // nothing then, but Unreadable once they are open. Method names match by exact case, and a
  // notification without params is dropped.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"x"}})", false, true, true, -1},
      {R"({"jsonrpc":"2.0","id":3,"result":{},"method":"BatteryUpdate","params":{}})", false, true, true, -1},
      {R"({"jsonrpc":"2.0","method":"ConnectionUpdate","params":{"bad":1}})", false, true, false, -1},
      {R"({"jsonrpc":"2.0","method":"ConnectionUpdate","params":{"bad":1}})", true, true, false, kUnreadable},
      {R"({"jsonrpc":"2.0","method":"ConnectionUpdate","params":{"connections":[]}})", true, true, false, 4},
      {R"({"jsonrpc":"2.0","method":"BatteryUpdate","params":[]})", false, true, false, kUnreadable},
      {R"({"jsonrpc":"2.0","method":"ProcessSnapshot","params":[]})", false, true, false, -1},
      {R"({"jsonrpc":"2.0","method":"BatteryUpdate"})", false, true, false, -1},
      {R"({"jsonrpc":"2.0","method":7,"params":{}})", false, true, false, -1},
      {R"({"jsonrpc":"2.0","method":"batteryupdate","params":{}})", false, true, false, -1},
      {R"({"jsonrpc":"2.0","method":"DiagnoseEvent","params":{"event":"x","run":1}})", false, true, false, 6},
      {R"([1,2])", false, false, false, -1},
      {R"(not json)", false, false, false, -1},
  };
  for (const auto& c : cases) {
    const auto m = read_message(c.line, c.connections_open);
    ASSERT_EQ(m.has_value(), c.readable) << c.line;
    if (!m) continue;
    EXPECT_EQ(m->has_id, c.reply) << c.line;
    EXPECT_EQ(m->notification ? int(m->notification->index()) : -1, c.notification) << c.line;
  }
}

TEST(Message, UnreadableNamesTheRecordAndThePath) {
  const auto m = read_message(R"({"method":"BatteryUpdate","params":[]})", false);
  ASSERT_TRUE(m && m->notification);
  const auto& u = std::get<Unreadable>(*m->notification);
  EXPECT_EQ(u.type, "BatteryState");
  EXPECT_EQ(u.error, "expected an object, got an array");
  // The error path reaches into the nested record, while the type names the outermost one. 70000
  // is above 65535, the largest 16-bit port.
  const auto deep = read_message(
      R"({"method":"ConnectionUpdate","params":{"connections":[{"pid":1,"process_name":"a","remote_ip":"x",)"
      R"("remote_port":70000,"local_port":1,"protocol":"Tcp","state":"Listen"}]}})", true);
  EXPECT_EQ(std::get<Unreadable>(*deep->notification).error,
            "connections[0].remote_port: 70000 does not fit UInt16");
  EXPECT_EQ(std::get<Unreadable>(*deep->notification).type, "ConnectionScan");
}

// Scans after every piece, not once at the end, so a line cut between pieces must survive inside
// the splitter. The status has to stay Ok throughout.
std::vector<std::string> split_all(const std::vector<std::string>& pieces) {
  LineSplitter s;
  std::vector<std::string> lines;
  for (const auto& p : pieces) {
    s.append(p);
    EXPECT_EQ(s.scan([&](std::string_view l) { lines.emplace_back(l); }), LineSplitter::Status::Ok);
  }
  return lines;
}

TEST(LineSplitter, LinesWhateverTheCutsEmptyAndInvalidDropped) {
  using V = std::vector<std::string>;
  EXPECT_EQ(split_all({"{\"id\":1}\n{\"id\"", ":2}\n"}), (V{"{\"id\":1}", "{\"id\":2}"}));
  EXPECT_EQ(split_all({"\n\n{}\n"}), V{"{}"});
  // Only the line feed ends a line; a carriage return before it stays part of the text.
  EXPECT_EQ(split_all({"a\r\n"}), V{"a\r"});
  // A line that is not valid UTF-8 is dropped without an error status, and the lines after it
  // still arrive.
  EXPECT_EQ(split_all({"\xff\xfe\n", "ok\n"}), V{"ok"});
  EXPECT_EQ(split_all({"caf\xc3", "\xa9\n"}), V{"caf\xc3\xa9"});  // a character cut between reads
  EXPECT_EQ(split_all({"no end yet"}), V{});
  // One byte at a time gives the same lines.
  const std::string text = "one\ntwo\r\n\nthree\n";
  V bytes;
  for (char c : text) bytes.emplace_back(1, c);
  EXPECT_EQ(split_all(bytes), (V{"one", "two\r", "three"}));
}

TEST(LineSplitter, Utf8Validity) {
  for (const char* good : {"", "plain", "\xc3\xa9", "\xe2\x86\x93", "\xf0\x9f\x8c\x90", "\xf4\x8f\xbf\xbf"}) {
    EXPECT_TRUE(is_valid_utf8(good)) << good;
  }
  // In order: overlong forms of two and three bytes, a surrogate, a code point just past U+10FFFF,
  // a cut sequence, a lone continuation byte and a five-byte form. The last good string above is
  // U+10FFFF itself, the upper limit.
  for (const char* bad : {"\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xc3", "\x80",
                          "\xf8\x88\x80\x80\x80"}) {
    EXPECT_FALSE(is_valid_utf8(bad));
  }
}

TEST(LineSplitter, TheCapCountsTheLineFeed) {
  const std::size_t cap = LineSplitter::kMaxLineBytes;
  {
    LineSplitter s;
    std::size_t got = 0;
    // cap - 1 bytes plus the line feed fill the cap exactly, which is still allowed; one more
    // byte, as in the next block, is too long.
    s.append(std::string(cap - 1, 'x') + "\n");
    EXPECT_EQ(s.scan([&](std::string_view l) { got = l.size(); }), LineSplitter::Status::Ok);
    EXPECT_EQ(got, cap - 1);
  }
  {
    LineSplitter s;
    int lines = 0;
    s.append("short\n" + std::string(cap, 'x') + "\n");
    EXPECT_EQ(s.scan([&](std::string_view) { ++lines; }), LineSplitter::Status::LineTooLong);
    EXPECT_EQ(lines, 1);  // the lines before it still arrive
  }
  {
    LineSplitter s;  // no line feed yet, but no room left for one
    s.append(std::string(cap, 'x'));
    EXPECT_EQ(s.scan([](std::string_view) {}), LineSplitter::Status::LineTooLong);
  }
}

}  // namespace
}  // namespace ondara::model
