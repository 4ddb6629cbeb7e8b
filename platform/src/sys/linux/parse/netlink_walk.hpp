#pragma once
// Walks the messages of one received netlink dump buffer: header checks, the dump's closing
// message and error replies in one place; each data message goes to the caller.

#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>

namespace ondac::sys::parse {

enum class NetlinkEnd : std::uint8_t {
  BufferEnd,   // every message read; the dump goes on in the next buffer
  Done,        // the dump's closing message
  ErrorReply,  // the kernel answered with an error (errno in `error`)
  Malformed,   // a header or a message cut short, or refused by the caller (EPROTO)
};

struct NetlinkWalk {
  NetlinkEnd end = NetlinkEnd::BufferEnd;
  int error = 0;
};

// `on_message(type, payload)` returns false when the payload cannot be read.
template <class OnMessage>
NetlinkWalk walk_netlink(std::span<const std::uint8_t> bytes, OnMessage&& on_message) {
  std::size_t offset = 0;
  while (offset + sizeof(nlmsghdr) <= bytes.size()) {
    nlmsghdr header;
    std::memcpy(&header, bytes.data() + offset, sizeof header);
    if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > bytes.size() - offset) {
      return {NetlinkEnd::Malformed, EPROTO};
    }
    const auto payload = bytes.subspan(offset + NLMSG_HDRLEN, header.nlmsg_len - NLMSG_HDRLEN);
    if (header.nlmsg_type == NLMSG_DONE) return {NetlinkEnd::Done, 0};
    if (header.nlmsg_type == NLMSG_ERROR) {
      nlmsgerr err{};
      if (payload.size() >= sizeof err) std::memcpy(&err, payload.data(), sizeof err);
      return {NetlinkEnd::ErrorReply, err.error < 0 ? -err.error : EPROTO};
    }
    if (!on_message(header.nlmsg_type, payload)) return {NetlinkEnd::Malformed, EPROTO};
    offset += NLMSG_ALIGN(header.nlmsg_len);
  }
  if (offset < bytes.size()) return {NetlinkEnd::Malformed, EPROTO};  // a header cut short
  return {};
}

// Whether any message of the buffer carries NLM_F_DUMP_INTR: the kernel's table changed during the
// dump, so what was read may mix two states.
inline bool dump_interrupted(std::span<const std::uint8_t> bytes) {
  std::size_t offset = 0;
  while (offset + sizeof(nlmsghdr) <= bytes.size()) {
    nlmsghdr header;
    std::memcpy(&header, bytes.data() + offset, sizeof header);
    if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > bytes.size() - offset) return false;
    if ((header.nlmsg_flags & NLM_F_DUMP_INTR) != 0) return true;
    offset += NLMSG_ALIGN(header.nlmsg_len);
  }
  return false;
}

// `on_attribute(type, payload)` for each whole rtnetlink attribute; stops at the first cut short.
template <class F>
void each_rtattr(std::span<const std::uint8_t> attributes, F&& on_attribute) {
  std::size_t offset = 0;
  while (offset + sizeof(rtattr) <= attributes.size()) {
    rtattr attr;
    std::memcpy(&attr, attributes.data() + offset, sizeof attr);
    if (attr.rta_len < sizeof(rtattr) || attr.rta_len > attributes.size() - offset) return;
    on_attribute(attr.rta_type, attributes.subspan(offset + RTA_LENGTH(0), attr.rta_len - RTA_LENGTH(0)));
    offset += RTA_ALIGN(attr.rta_len);
  }
}

}  // namespace ondac::sys::parse
