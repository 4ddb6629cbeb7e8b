// wire: the request reader and the reply writer, line by line on standard input.

#include <array>
#include <iostream>
#include <string>

#include "commands.hpp"
#include "lib/json_text.hpp"
#include "lib/jsonrpc.hpp"

namespace ondac::dev {
namespace {

std::string describe(const JsonRpcRequest& r) {
  std::string out = "request jsonrpc=";
  json::append_string(out, r.jsonrpc);
  out += " method=";
  json::append_string(out, r.method);
  out += " params=";
  append_json(out, r.params);
  out += " id=";
  if (r.id) {
    append_json(out, *r.id);
  } else {
    out += "(none)";
  }
  return out;
}

// Prints each parsed request, or the reader's error; exits 1 when any line failed.
int parse(std::span<char* const>) {
  int status = 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    auto request = read_request(line);
    if (request) {
      std::cout << describe(*request) << '\n';
    } else {
      std::cout << "error: " << request.error().message << '\n';
      status = 1;
    }
  }
  return status;
}

// Answers each line as the daemon's envelope would: the parse-error reply, or an ok reply whose
// result echoes the params, with the request's id.
int respond(std::span<char* const>) {
  std::string line;
  while (std::getline(std::cin, line)) {
    auto request = read_request(line);
    const JsonRpcResponse reply =
        request ? JsonRpcResponse::ok(request->params, request->id)
                : JsonRpcResponse::err(kParseErrorCode,
                                       "Parse error: " + request.error().message, std::nullopt);
    std::cout << write_response(reply) << '\n';
  }
  return 0;
}

constexpr std::array kWire{
    Command{"wire", "parse", "read request lines on stdin, print each request or its error", parse},
    Command{"wire", "respond", "answer request lines on stdin with the daemon's reply line", respond},
};

const Registrar kWireRegistered{kWire};

}  // namespace

}  // namespace ondac::dev
