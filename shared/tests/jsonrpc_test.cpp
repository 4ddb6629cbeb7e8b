/*
 * Exercises the JSON-RPC envelope in both directions: read_request turns a line into method,
 * params and id or into an error with a position, and write_response turns a result or an error
 * into one line. Params and ids are compared as written JSON text, so key order and number form
 * count too. The last tests feed what the reader returned into the writer and so follow an id, or
 * a parse error, from request to reply.
 */
#include <gtest/gtest.h>

#include <string>

#include "lib/json_text.hpp"
#include "lib/jsonrpc.hpp"

namespace ondac {
namespace {

// Builds a request whose params are depth nested arrays. The envelope object takes one level
// itself, so 126 arrays are accepted and 127 are one too many. The text before the arrays is 39
// bytes long, which puts the 127th bracket at column 39 + 127 = 166, the position the rejection
// test expects.
std::string nested_params(int depth) {
  return R"({"jsonrpc":"2.0","method":"m","params":)" + std::string(depth, '[') +
         std::string(depth, ']') + "}";
}

struct Accepted {
  std::string line;
  std::string method;
  std::string params;  // JSON text of the params as written back
  std::string id;      // JSON text of the id, or "" for none
};

TEST(RequestReader, AcceptsTheDesignedForms) {
  // An id of null reads as no id, in the object form and in the array form alike, and params left
  // out read as null. The array form takes its elements by position: jsonrpc, method, params, id.
  // Unknown members are ignored even when repeated, and a repeated key inside params keeps its
  // last value. The reader does not insist on version 2.0, as the 1.0 case shows.
  const Accepted cases[] = {
      {R"({"jsonrpc":"2.0","method":"GetStatus","id":7})", "GetStatus", "null", "7"},
      {R"({"jsonrpc":"2.0","method":"GetStatus","params":{},"id":null})", "GetStatus", "{}", ""},
      {R"({"jsonrpc":"1.0","method":"GetStatus"})", "GetStatus", "null", ""},
      {R"({"jsonrpc":"2.0","method":"GetStatus","extra":[1,2]})", "GetStatus", "null", ""},
      {R"({"extra":{"deep":[{}]},"x":1,"x":2,"id":"abc","method":"M","jsonrpc":"2.0"})", "M",
       "null", R"("abc")"},
      {R"(["2.0","GetStatus",{},1])", "GetStatus", "{}", "1"},
      {R"(["2.0","GetStatus",null,null])", "GetStatus", "null", ""},
      {" \t{\"jsonrpc\":\"2.0\",\"method\":\"m\",\"id\":{\"b\":1,\"a\":[1.5,-0.0]}} \r\n\t",
       "m", "null", R"({"a":[1.5,-0.0],"b":1})"},
      {R"({"jsonrpc":"2.0","method":"m","params":{"z":1e21,"a":{"y":[true,null,"s"]}},"id":2.0})",
       "m", R"({"a":{"y":[true,null,"s"]},"z":1e21})", "2.0"},
      {R"({"jsonrpc":"2.0","method":"m","params":{"k":1,"k":2}})", "m", R"({"k":2})", ""},
      {R"({"jsonrpc":"2.0","method":"m","id":18446744073709551615})", "m", "null",
       "18446744073709551615"},
      {R"({"jsonrpc":"2.0","method":"m","id":-0})", "m", "null", "-0.0"},
      {R"({"jsonrpc":"2.0","method":"m","id":-9223372036854775808})", "m", "null",
       "-9223372036854775808"},
      {nested_params(126), "m",
       std::string(126, '[') + std::string(126, ']'), ""},
  };
  for (const auto& c : cases) {
    auto r = read_request(c.line);
    ASSERT_TRUE(r.ok()) << c.line << "\n" << r.error().message;
    EXPECT_EQ(r->method, c.method) << c.line;
    EXPECT_EQ(write_json_value(r->params), c.params) << c.line;
    // The optional itself must be empty; a JSON null held inside it would count as an id.
    if (c.id.empty()) {
      EXPECT_FALSE(r->id.has_value()) << c.line;
    } else {
      ASSERT_TRUE(r->id.has_value()) << c.line;
      EXPECT_EQ(write_json_value(*r->id), c.id) << c.line;
    }
  }
}

struct Rejected {
  std::string line;
  std::string problem;  // a piece of the error text
};

TEST(RequestReader, RejectsWithTheProblemAndItsPosition) {
  // A repeated envelope field is refused, unlike a repeated key inside params. When both required
  // fields are missing, jsonrpc is the one named. Columns restart on each line: in the text with
  // newlines the bad 1 is the tenth character of the third line.
  const Rejected cases[] = {
      {R"({"jsonrpc":"2.0","method":"GetStatus","id":1,"id":2})", "duplicate field `id`"},
      {R"({"jsonrpc":"2.0","jsonrpc":"2.0","method":"m"})", "duplicate field `jsonrpc`"},
      {R"({"jsonrpc":"2.0","method":5})", "invalid type: integer `5`, expected a string"},
      {R"({"jsonrpc":null,"method":"m"})", "invalid type: null, expected a string"},
      {R"({"jsonrpc":"2.0","method":["m"]})", "invalid type: sequence, expected a string"},
      {R"({"method":"GetStatus"})", "missing field `jsonrpc`"},
      {R"({"jsonrpc":"2.0"})", "missing field `method`"},
      {R"({})", "missing field `jsonrpc`"},
      {R"(["2.0","GetStatus",{}])",
       "invalid length 3, expected struct JsonRpcRequest with 4 elements"},
      {R"(["2.0","GetStatus",{},1,2])", "invalid length 5"},
      {R"([{"jsonrpc":"2.0","method":"GetStatus"}])", "invalid type: map, expected a string"},
      {R"([])", "invalid length 0"},
      {"5", "invalid type: integer `5`, expected struct JsonRpcRequest"},
      {R"("GetStatus")", "invalid type: string \"GetStatus\", expected struct JsonRpcRequest"},
      {"null", "expected struct JsonRpcRequest"},
      {R"({"jsonrpc":"2.0","method":"m"} x)", "at line 1 column"},
      {R"({"jsonrpc":"2.0","method":"m"}{})", "at line 1 column"},
      {"", "at line 1 column 0"},
      {"{", "at line 1 column"},
      {"{'jsonrpc':'2.0'}", "at line 1 column"},
      {"\xEF\xBB\xBF{\"jsonrpc\":\"2.0\",\"method\":\"m\"}", "at line 1 column 1"},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"\xC0\xAF\"}", "at line 1 column"},
      {R"({"jsonrpc":"2.0","method":"m","id":1e999})", "at line 1 column"},
      {"{\n\"jsonrpc\":\"2.0\",\n\"method\":1}", "at line 3 column 10"},
      {nested_params(127), "recursion limit exceeded at line 1 column 166"},
  };
  for (const auto& c : cases) {
    auto r = read_request(c.line);
    ASSERT_FALSE(r.ok()) << c.line;
    EXPECT_NE(r.error().message.find(c.problem), std::string::npos)
        << c.line << "\n  got: " << r.error().message << "\n  want: " << c.problem;
    EXPECT_NE(r.error().message.find("at line "), std::string::npos) << r.error().message;
  }
}

TEST(RequestReader, DeepNestingFailsWithoutRecursing) {
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += R"({"a":)";
  // One text nests arrays and the other objects. Neither is ever closed, so the message has to
  // name the recursion limit: an error about the end of the input would mean that the reader had
  // gone through all the levels first.
  for (const std::string& open : {std::string(100000, '['), objects}) {
    auto r = read_request(R"({"jsonrpc":"2.0","method":"m","params":)" + open);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message.find("recursion limit exceeded"), std::string::npos)
        << r.error().message.substr(0, 200);
  }
  // Here the nesting stands where the envelope should be, so a refusal is enough and no particular
  // message is asked for.
  auto bare = read_request(std::string(100000, '['));
  ASSERT_FALSE(bare.ok());
}

// A reply quotes only the start of a bad token: a megabyte of unterminated string is not echoed
// back, the cut never splits a character, and a short token is quoted whole.
TEST(RequestReader, QuotesOnlyAShortPrefixOfABadToken) {
  // Ends just after the opening quote of the method string, so what a case appends is the inside
  // of a string that is broken or not closed.
  const std::string head = R"({"jsonrpc":"2.0","method":")";
  struct Case {
    std::string line;
    std::string quoted;  // what follows "last read: '"
  };
  // The excerpt holds at most 40 bytes and the opening quote is one of them, which leaves 39
  // letters. Of the two-byte characters 19 fit, 1 + 19 * 2 = 39 bytes; a twentieth would end at
  // byte 41 and goes as a whole.
  const Case cases[] = {
      {head + std::string(1048000, 'a'), "\"" + std::string(39, 'a') + "...'"},
      {head + std::string(500000, 'b') + "\x01\"}", "\"" + std::string(39, 'b') + "...'"},
      // Two-byte characters: 39 bytes would end inside the twentieth.
      {head + [] {
         std::string s;
         for (int i = 0; i < 300000; ++i) s += "\xc3\xa9";
         return s;
       }(),
       "\"" + [] {
         std::string s;
         for (int i = 0; i < 19; ++i) s += "\xc3\xa9";
         return s;
       }() + "...'"},
      {R"({"jsonrpc":"2.0","method":tru})", R"("method":tru}')"},
      {head + "abc", "\"abc'"},
  };
  for (const auto& c : cases) {
    auto r = read_request(c.line);
    ASSERT_FALSE(r.ok());
    const std::string& message = r.error().message;
    // The bound is the same for a few bytes and for a megabyte of input, so the error text cannot
    // grow with the line.
    EXPECT_LT(message.size(), 200u) << message.substr(0, 300);
    EXPECT_NE(message.find("last read: '" + c.quoted), std::string::npos) << message.substr(0, 300);
    EXPECT_NE(message.find("at line 1 column "), std::string::npos) << message.substr(0, 300);
    EXPECT_TRUE(json::is_valid_utf8(message)) << message.substr(0, 300);
  }
}

TEST(ReplyWriter, EnvelopeOrderAndAbsentParts) {
  // A null result is still written as a member, while an absent id leaves its member out. The
  // envelope has a fixed order, jsonrpc, then result or error, then id, whereas objects inside the
  // result have their keys sorted.
  EXPECT_EQ(write_response(JsonRpcResponse::ok(nullptr, Json(1))),
            R"({"jsonrpc":"2.0","result":null,"id":1})");
  EXPECT_EQ(write_response(JsonRpcResponse::ok(Json::parse(R"({"b":2,"a":{"d":1,"c":0.1}})"),
                                               std::nullopt)),
            R"({"jsonrpc":"2.0","result":{"a":{"c":0.1,"d":1},"b":2}})");
  EXPECT_EQ(write_response(JsonRpcResponse::err(-32601, "Method not found", Json("abc"))),
            R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found"},"id":"abc"})");
  // With err the data member is left out altogether; here it follows message, with its own keys
  // sorted.
  EXPECT_EQ(write_response(JsonRpcResponse::err_with_data(
                -32004, "ambiguous", Json::parse(R"({"z":1,"a":[2.5]})"), Json(7))),
            R"({"jsonrpc":"2.0","error":{"code":-32004,"message":"ambiguous","data":{"a":[2.5],"z":1}},"id":7})");
}

TEST(ReplyWriter, RequestToReplyKeepsTheId) {
  struct Case {
    std::string line;
    std::string reply;
  };
  // The reader turns the null id into no id, so that reply has none either. An id may be an
  // object, and it comes back equal but with sorted keys: y, x returns as x, y.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","method":"GetStatus","id":7})",
       R"({"jsonrpc":"2.0","result":null,"id":7})"},
      {R"({"jsonrpc":"2.0","method":"GetStatus","params":{},"id":null})",
       R"({"jsonrpc":"2.0","result":null})"},
      {R"({"jsonrpc":"2.0","method":"GetStatus","id":{"y":[1],"x":"é"}})",
       R"({"jsonrpc":"2.0","result":null,"id":{"x":"é","y":[1]}})"},
  };
  for (const auto& c : cases) {
    auto r = read_request(c.line);
    ASSERT_TRUE(r.ok()) << c.line;
    EXPECT_EQ(write_response(JsonRpcResponse::ok(nullptr, r->id)), c.reply);
  }
}

TEST(ReplyWriter, ParseErrorReplyHasNoId) {
  auto r = read_request(R"({"jsonrpc":"2.0","method":"GetStatus","id":1,"id":2})");
  ASSERT_FALSE(r.ok());
  // A failed read gives only an error and no request to take an id from, so the reply goes out
  // without one although the line held two.
  const std::string line = write_response(
      JsonRpcResponse::err(kParseErrorCode, "Parse error: " + r.error().message, std::nullopt));
  // rfind with position 0 can match only at the very start, which makes this a prefix check.
  EXPECT_EQ(line.rfind(R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error: )", 0),
            0u)
      << line;
  EXPECT_NE(line.find("duplicate field `id`"), std::string::npos) << line;
  // The key is counted in the parsed reply because a text search for id would also hit the field
  // name quoted in the message.
  EXPECT_EQ(Json::parse(line).count("id"), 0u);
}

}  // namespace
}  // namespace ondac
