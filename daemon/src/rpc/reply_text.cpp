#include "rpc/reply_text.hpp"

#include <exception>
#include <string_view>
#include <utility>

namespace ondac::daemon::rpc {
namespace {

// Sent in place of a reply that cannot be written; it has no id.
constexpr std::string_view kReplySerializationFailed =
    R"({"jsonrpc":"2.0","error":{"code":-32603,"message":"Serialization failed"}})";

}  // namespace

ReplyText reply_text(JsonRpcResponse reply) {
  ReplyText out;
  try {
    if (!reply.error && (reply.result_shared_text || reply.result_text)) {
      if (reply.result_shared_text) {
        out.body = std::exchange(reply.result_shared_text, nullptr);
      } else {
        out.body = std::make_shared<const std::string>(std::move(*reply.result_text));
      }
      reply.result_text.emplace();
      // The envelope around an empty result; a JSON string never holds this unescaped.
      std::string frame = write_response(reply);
      constexpr std::string_view kResult = R"(,"result":)";
      const std::size_t at = frame.find(kResult) + kResult.size();
      out.tail = frame.substr(at);
      frame.resize(at);
      out.head = std::move(frame);
    } else {
      out.body = std::make_shared<const std::string>(write_response(reply));
    }
  } catch (const std::exception&) {
    out = ReplyText{};
    out.body = std::make_shared<const std::string>(kReplySerializationFailed);
  }
  return out;
}

}  // namespace ondac::daemon::rpc
