/* SPDX-License-Identifier: GPL-2.0 */
/* The kernel's socket structs as far as this project's BPF programs read a connection from them.
 * The unions and embedded structs the kernel wraps some of these fields in are matched by field
 * name at load; a field no program reads costs nothing. */
#ifndef ONDARA_SOCK_BPF_H
#define ONDARA_SOCK_BPF_H

#include <linux/types.h>

#define AF_INET 2
#define AF_INET6 10
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17

struct ns_common {
  unsigned int inum;
} __attribute__((preserve_access_index));

struct net {
  struct ns_common ns;
} __attribute__((preserve_access_index));

struct ondara_possible_net {
  struct net *net;
} __attribute__((preserve_access_index));

struct ondara_in6 {
  __u8 bytes[16];
} __attribute__((preserve_access_index));

struct sock_common {
  __u32 skc_daddr;
  __u32 skc_rcv_saddr;
  __u16 skc_dport;
  __u16 skc_num;
  unsigned short skc_family;
  unsigned char skc_state;
  int skc_bound_dev_if;
  struct ondara_possible_net skc_net;
  struct ondara_in6 skc_v6_daddr;
  struct ondara_in6 skc_v6_rcv_saddr;
} __attribute__((preserve_access_index));

struct socket;

/* The socket's lock: `owned` while a task holds it, that is while a call on the socket runs (or
 * the packets that came meanwhile are handled as the lock is given back). */
struct ondara_sock_lock {
  int owned;
} __attribute__((preserve_access_index));

struct sock {
  struct sock_common __sk_common;
  struct ondara_sock_lock sk_lock;
  __u16 sk_protocol;
  struct socket *sk_socket;
} __attribute__((preserve_access_index));

/* A TCP socket's byte counters, as socket diagnostics give them (tcpi_bytes_acked, _received). */
struct tcp_sock {
  __u64 bytes_received;
  __u64 bytes_acked;
} __attribute__((preserve_access_index));

struct socket {
  short type;
  struct sock *sk;
} __attribute__((preserve_access_index));

#endif
