// libFuzzer target: the path prober's readers of outside bytes. The first byte picks the reader,
// the next four give the identifier and sequence (or DNS id) to match. Aborts when an invariant
// breaks: an echo answer of a type that cannot answer, a route with a prefix past 32.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "macos/path_probe.hpp"
#include "sys/linux/parse/rtnl_kind.hpp"
#include "sys/linux/parse/rtnl_route.hpp"
#include "sys/linux/parse/rtnl_rule.hpp"
#include "sys/netconfig.hpp"

namespace {

void fuzz_check(bool ok) {
  if (!ok) std::abort();
}

void check_answer(const std::optional<ondac::sys::IcmpAnswer>& a) {
  fuzz_check(!a || a->type == 0 || a->type == 3 || a->type == 11);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace pp = ondac::platform::path_probe;
  if (size < 5) return 0;
  const auto id = static_cast<std::uint16_t>((data[1] << 8) | data[2]);
  const auto seq = static_cast<std::uint16_t>((data[3] << 8) | data[4]);
  const std::span<const std::uint8_t> bytes(data + 5, size - 5);
  switch (data[0] % 7) {
    case 0:
      check_answer(pp::match_icmp(bytes, id, seq));
      break;
    case 1:
      check_answer(pp::match_ip_datagram(bytes, id, seq));
      break;
    case 2:
      if (const auto rcode = pp::dns_response_rcode(bytes, id)) fuzz_check(*rcode < 16);
      break;
    case 3: {
      ondac::sys::parse::RouteReplies replies;
      ondac::sys::parse::parse_route_messages(bytes, replies);
      for (const auto& r : replies.routes) fuzz_check(r.prefix <= 32 && r.interface != 0);
      break;
    }
    case 4: {
      ondac::sys::parse::KindReplies replies;
      ondac::sys::parse::parse_kind_messages(bytes, replies);
      break;
    }
    case 5: {
      // The same bytes read as rules and as routes: following the rules only changes scopes.
      ondac::sys::parse::RuleReplies rules;
      ondac::sys::parse::parse_rule_messages(bytes, rules);
      ondac::sys::parse::RouteReplies replies;
      ondac::sys::parse::parse_route_messages(bytes, replies);
      const auto count = replies.routes.size();
      ondac::sys::parse::scope_by_rules(replies.routes, rules.rules);
      fuzz_check(replies.routes.size() == count);
      break;
    }
    default: {
      const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      static_cast<void>(ondac::sys::resolv_conf_servers(text));
      // A name from the same bytes: a query is built or refused, never longer than the limits allow.
      const auto query = pp::dns_query_message(id, text);
      if (query.ok()) fuzz_check(query.value().size() <= 12 + 255 + 4);
      break;
    }
  }
  return 0;
}
