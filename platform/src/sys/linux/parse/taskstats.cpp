/*
 * Decodes single generic-netlink replies: a task statistics answer and the controller's answer to
 * a family lookup. Both parsers first pass through first_payload, which checks the message and
 * strips its two headers, then walk the attributes that remain. Only the first message of a buffer
 * is read.
 */
#include "sys/linux/parse/taskstats.hpp"

#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/taskstats.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace ondac::sys::parse {
namespace {

// Calls on_attr(type, payload) for each attribute in `bytes`; false when one is cut short.
template <class F>
bool for_each_attr(std::span<const std::uint8_t> bytes, F&& on_attr) {
  std::size_t offset = 0;
  while (offset + NLA_HDRLEN <= bytes.size()) {
    nlattr a;
    std::memcpy(&a, bytes.data() + offset, sizeof a);
    // Guards both ends: a length under the header's size would underflow the payload size below,
    // and one past the end would leave the buffer.
    if (a.nla_len < NLA_HDRLEN || a.nla_len > bytes.size() - offset) return false;
    // The mask removes the nested and byte-order flag bits, which share the type field.
    on_attr(static_cast<std::uint16_t>(a.nla_type & NLA_TYPE_MASK), bytes.subspan(offset + NLA_HDRLEN, a.nla_len - NLA_HDRLEN));
    offset += NLA_ALIGN(a.nla_len);
  }
  return true;
}

// The generic-netlink payload of the first message, or the errno of an error message.
std::optional<std::span<const std::uint8_t>> first_payload(std::span<const std::uint8_t> bytes, int& error) {
  if (bytes.size() < sizeof(nlmsghdr)) {
    error = EPROTO;
    return std::nullopt;
  }
  nlmsghdr h;
  std::memcpy(&h, bytes.data(), sizeof h);
  if (h.nlmsg_len < NLMSG_HDRLEN || h.nlmsg_len > bytes.size()) {
    error = EPROTO;
    return std::nullopt;
  }
  const auto payload = bytes.subspan(NLMSG_HDRLEN, h.nlmsg_len - NLMSG_HDRLEN);
  if (h.nlmsg_type == NLMSG_ERROR) {
    nlmsgerr e{};
    if (payload.size() >= sizeof e) std::memcpy(&e, payload.data(), sizeof e);
    // The kernel sends negative errno values, so -3 becomes 3. A zero, which is a plain
    // acknowledgement, carries no answer and counts as EPROTO.
    error = e.error < 0 ? -e.error : EPROTO;
    return std::nullopt;
  }
  if (payload.size() < GENL_HDRLEN) {
    error = EPROTO;
    return std::nullopt;
  }
  return payload.subspan(GENL_HDRLEN);
}

}  // namespace

TaskstatsReply parse_taskstats_reply(std::span<const std::uint8_t> bytes) {
  TaskstatsReply reply;
  auto attrs = first_payload(bytes, reply.error);
  if (!attrs) return reply;
  // The counts sit two levels down: an aggregate attribute for a thread group or a task holds the
  // statistics record as a nested attribute.
  const bool whole = for_each_attr(*attrs, [&](std::uint16_t type, std::span<const std::uint8_t> value) {
    if (type != TASKSTATS_TYPE_AGGR_TGID && type != TASKSTATS_TYPE_AGGR_PID) return;
    for_each_attr(value, [&](std::uint16_t inner, std::span<const std::uint8_t> stats) {
      if (inner != TASKSTATS_TYPE_STATS) return;
      // Older kernels send a shorter record; the switch counts sit in its first version's part.
      taskstats t{};
      constexpr std::size_t needed = offsetof(taskstats, nivcsw) + sizeof(t.nivcsw);
      if (stats.size() < needed) return;
      // Copies what both sides know: a shorter record leaves the tail zero, and a longer one from
      // a newer kernel is cut to this structure.
      std::memcpy(&t, stats.data(), std::min(stats.size(), sizeof t));
      reply.switches = TaskSwitches{t.nvcsw, t.nivcsw};
    });
  });
  // A reply that parses but holds no usable record is an error too, so missing counts never come
  // back with error 0.
  if (!whole || (!reply.switches && reply.error == 0)) reply.error = EPROTO;
  return reply;
}

std::optional<std::uint16_t> parse_family_id(std::span<const std::uint8_t> bytes, int& error) {
  auto attrs = first_payload(bytes, error);
  if (!attrs) return std::nullopt;
  std::optional<std::uint16_t> id;
  for_each_attr(*attrs, [&](std::uint16_t type, std::span<const std::uint8_t> value) {
    if (type == CTRL_ATTR_FAMILY_ID && value.size() >= sizeof(std::uint16_t)) {
      std::uint16_t v;
      std::memcpy(&v, value.data(), sizeof v);
      id = v;
    }
  });
  // On success `error` is left untouched, so the caller should set it to 0 beforehand.
  if (!id) error = EPROTO;
  return id;
}

}  // namespace ondac::sys::parse
