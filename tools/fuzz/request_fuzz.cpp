// libFuzzer target: one request line through the strict request reader, then every parameter
// reader over its params, and the reply writer. Aborts when an invariant breaks: a parse error
// with an id, a reply that is not one line of valid UTF-8, a reader that returns a value out of
// its bounds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/json_text.hpp"
#include "lib/jsonrpc.hpp"
#include "rpc/params.hpp"
#include "rpc/parse.hpp"

namespace {

void fuzz_check(bool ok) {
  if (!ok) std::abort();
}

// A written line: no newline inside, and its bytes unchanged by the UTF-8 repair.
void fuzz_check_line(const std::string& line) {
  fuzz_check(line.find('\n') == std::string::npos);
  fuzz_check(ondac::json::to_valid_utf8(line) == line);
}

void fuzz_params(const ondac::Json& params) {
  namespace rpc = ondac::daemon::rpc;
  if (auto pid = rpc::extract_pid(params); pid.ok() && *pid) fuzz_check(**pid >= 1);
  (void)rpc::extract_start_time(params);
  (void)rpc::extract_name(params);
  (void)rpc::extract_process(params);
  fuzz_check(rpc::extract_limit(params, 50) <= 500);
  fuzz_check(rpc::extract_top_n(params) <= 500);
  (void)rpc::extract_window(params);
  if (auto secs = rpc::extract_window_secs(params); secs.ok()) fuzz_check(*secs >= 60 && *secs <= 604800);
  (void)rpc::extract_watch_id(params);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  auto parsed = ondac::daemon::rpc::parse_request(line);
  if (!parsed.ok()) {
    const ondac::JsonRpcResponse& reply = parsed.error();
    fuzz_check(!reply.id && reply.error && reply.error->code == -32700);
    fuzz_check_line(ondac::write_response(reply));
    return 0;
  }
  const ondac::JsonRpcRequest& request = parsed.value();
  fuzz_params(request.params);
  // Echo what a handler would: the params as the result, the method as an error text.
  fuzz_check_line(ondac::write_response(ondac::JsonRpcResponse::ok(request.params, request.id)));
  fuzz_check_line(ondac::write_response(
      ondac::daemon::rpc::invalid_params(request.method, request.id)));
  return 0;
}
