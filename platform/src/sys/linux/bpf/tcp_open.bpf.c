// SPDX-License-Identifier: GPL-2.0
/* New TCP sockets of one network namespace, told as they happen: on each change of a TCP socket's
 * state, a socket that enters a state the netstat feed counts (a connect, an accepted child) or
 * leaves a half-open one is written to a ring buffer with its cookie and both ends, which the feed
 * drains at each query to ask for those sockets alone instead of walking the kernel's socket
 * table. Compiled once, relocated at load against the running kernel's type information. */

#include <linux/types.h>
#include <linux/bpf.h>
#include <bpf/bpf_helpers.h>
#include <bpf/bpf_core_read.h>
#include <bpf/bpf_endian.h>
#include <bpf/bpf_tracing.h>

#include "sock.bpf.h"
#include "tcp_open_record.h"

char LICENSE[] SEC("license") = "GPL";

/* The network namespace (its inode number) whose sockets are told; set by the loader. */
const volatile __u32 feed_netns = 0;

/* Room for about a thousand records (64 bytes each with the ring's header) between two queries:
 * past that, or about 300 connections a second, the feed walks the table as without the watch
 * (and it does past 256 sockets held anyway). A small ring keeps few pages resident in the reader,
 * which maps it. The reader asks for no wake-up. */
struct {
  __uint(type, BPF_MAP_TYPE_RINGBUF);
  __uint(max_entries, 64 * 1024);
} tcp_opens SEC(".maps");

/* Records that did not fit the ring: the reader then walks the table. */
struct {
  __uint(type, BPF_MAP_TYPE_ARRAY);
  __uint(max_entries, 1);
  __type(key, __u32);
  __type(value, __u64);
} tcp_opens_lost SEC(".maps");

#define TCP_SYN_SENT 2
#define TCP_SYN_RECV 3

/* The states the feed counts, but the closed one (a closed socket is in no table). */
static __always_inline int counted(int state) {
  return (state >= 1 && state <= 5) || state == 8 || state == 9 || state == 11;
}

SEC("tp_btf/inet_sock_set_state")
int BPF_PROG(tcp_state_set, struct sock *sk, int oldstate, int newstate) {
  /* A connecting socket has its local port only after it entered SYN_SENT, and an accepted child
   * its ends only after it entered SYN_RECV: the change that leaves either state is told too. */
  const int entered = counted(newstate) && !counted(oldstate);
  const int left_half_open = oldstate == TCP_SYN_SENT || oldstate == TCP_SYN_RECV;
  if (!entered && !left_half_open) return 0;
  if (BPF_CORE_READ_BITFIELD_PROBED(sk, sk_protocol) != IPPROTO_TCP) return 0;
  const __u16 family = BPF_CORE_READ(sk, __sk_common.skc_family);
  if (family != AF_INET && family != AF_INET6) return 0;
  if (bpf_core_field_exists(sk->__sk_common.skc_net.net)) {
    struct net *net = BPF_CORE_READ(sk, __sk_common.skc_net.net);
    if (!net || BPF_CORE_READ(net, ns.inum) != feed_netns) return 0;
  }
  struct ondara_tcp_open r = {};
  r.cookie = bpf_get_socket_cookie(sk);
  r.family = family;
  r.old_state = (__u8)oldstate;
  r.new_state = (__u8)newstate;
  r.bound_if = (__u32)BPF_CORE_READ(sk, __sk_common.skc_bound_dev_if);
  r.local_port = BPF_CORE_READ(sk, __sk_common.skc_num);
  r.remote_port = bpf_ntohs(BPF_CORE_READ(sk, __sk_common.skc_dport));
  if (family == AF_INET) {
    const __u32 local = BPF_CORE_READ(sk, __sk_common.skc_rcv_saddr);
    const __u32 remote = BPF_CORE_READ(sk, __sk_common.skc_daddr);
    __builtin_memcpy(r.local, &local, sizeof local);
    __builtin_memcpy(r.remote, &remote, sizeof remote);
  } else {
    bpf_core_read(r.local, sizeof r.local, &sk->__sk_common.skc_v6_rcv_saddr);
    bpf_core_read(r.remote, sizeof r.remote, &sk->__sk_common.skc_v6_daddr);
    /* An IPv6 socket connected to an IPv4 address keeps its own address in the IPv4 field until
     * the connect is done; socket diagnostics name it by the mapped form of both. */
    const __u8 *d = r.remote;
    if (d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 0 && d[4] == 0 && d[5] == 0 && d[6] == 0 && d[7] == 0 &&
        d[8] == 0 && d[9] == 0 && d[10] == 0xff && d[11] == 0xff) {
      const __u32 local = BPF_CORE_READ(sk, __sk_common.skc_rcv_saddr);
      __builtin_memset(r.local, 0, 10);
      r.local[10] = 0xff;
      r.local[11] = 0xff;
      __builtin_memcpy(r.local + 12, &local, sizeof local);
    }
  }
  if (bpf_ringbuf_output(&tcp_opens, &r, sizeof r, BPF_RB_NO_WAKEUP) != 0) {
    __u32 zero = 0;
    __u64 *lost = bpf_map_lookup_elem(&tcp_opens_lost, &zero);
    if (lost) __sync_fetch_and_add(lost, 1);
  }
  return 0;
}
