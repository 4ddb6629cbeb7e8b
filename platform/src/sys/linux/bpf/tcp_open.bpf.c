// SPDX-License-Identifier: GPL-2.0
/* The TCP sockets of one network namespace as they open and close, told as it happens: on each
 * change of a TCP socket's state, a socket that enters a state the netstat feed counts (a connect,
 * an accepted child) or leaves a half-open one is written to a ring buffer with its cookie and
 * both ends, which the feed drains at each query to ask for those sockets alone instead of walking
 * the kernel's socket table; a socket that closes is written with its final byte counts and the
 * process that last called on it, so that the bytes of a connection that opened and closed between
 * two queries (or moved after the last one) are counted too. Other programs tell the runs that use
 * UDP (a port taken, or a socket sent or received on), whose traffic cannot be counted. Compiled once, relocated at load against the
 * running kernel's type information. */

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

/* Room for about 1,500 records (88 bytes each with the ring's header, 176 for a close with its
 * owner). The reader is woken only once the ring is half full, and drains it then as well as at
 * each query: a loopback connection writes six records (three per end, one of them its close), so
 * the half left takes a burst of about 90 connections while the reader wakes. A small ring keeps few pages resident in the reader, which maps it. */
#define RING_BYTES (128 * 1024)
struct {
  __uint(type, BPF_MAP_TYPE_RINGBUF);
  __uint(max_entries, RING_BYTES);
} tcp_opens SEC(".maps");

/* Records that did not fit the ring: the reader then walks the table. */
struct {
  __uint(type, BPF_MAP_TYPE_ARRAY);
  __uint(max_entries, 1);
  __type(key, __u32);
  __type(value, __u64);
} tcp_opens_lost SEC(".maps");

/* The process that last called on each socket, kept with the socket (and freed with it). */
struct ondara_owner {
  __u32 pid;
  __u32 reserved;
  __u64 start_ns;
  struct ondara_tcp_owner named;
};
struct {
  __uint(type, BPF_MAP_TYPE_SK_STORAGE);
  __uint(map_flags, BPF_F_NO_PREALLOC);
  __type(key, int);
  __type(value, struct ondara_owner);
} tcp_owners SEC(".maps");

/* The fields of the kernel structs read here; matched to the running kernel's at load. */
struct qstr___ondara_owner {
  const unsigned char *name;
} __attribute__((preserve_access_index));

struct dentry___ondara_owner {
  struct qstr___ondara_owner d_name;
} __attribute__((preserve_access_index));

struct path___ondara_owner {
  struct dentry___ondara_owner *dentry;
} __attribute__((preserve_access_index));

struct file___ondara_owner {
  struct path___ondara_owner f_path;
} __attribute__((preserve_access_index));

struct mm_struct___ondara_owner {
  struct file___ondara_owner *exe_file;
} __attribute__((preserve_access_index));

struct task_struct___ondara_owner {
  int tgid;
  unsigned int flags;
  __u64 start_boottime;
  char comm[16];
  struct mm_struct___ondara_owner *mm;
  struct task_struct___ondara_owner *group_leader;
  struct task_struct___ondara_owner *real_parent;
} __attribute__((preserve_access_index));

#define PF_KTHREAD 0x00200000

#define TCP_SYN_SENT 2
#define TCP_SYN_RECV 3
#define TCP_CLOSE 7

/* The states the feed counts, but the closed one (a closed socket is in no table). */
static __always_inline int counted(int state) {
  return (state >= 1 && state <= 5) || state == 8 || state == 9 || state == 11;
}

/* Whether an executable file's name starts with the kernel name, whose 15 bytes are all set. */
static __always_inline int named_from(const char *exe, const char *comm) {
  for (int i = 0; i < 15; i++) {
    if (exe[i] != comm[i]) return 0;
  }
  return 1;
}

/* Remembers the calling process as the socket's owner: a connect, a close or a shutdown runs in the
 * process that owns the socket, and holds its lock. Kernel threads own no socket a user sees. Its
 * names are kept too, as the process files give them (the main thread's name, and the executable
 * file's where that name fills its buffer and so may be cut from it), and its parent.
 *
 * The executable is reached only through the caller's memory map, which a process lets go of
 * before its files as it exits: a socket it leaves open is closed with no map, and an exec
 * closes the sockets it does not keep with the new map but the old name. A name read then that
 * finds no executable, or one the kernel name is not cut from, leaves the executable's name
 * read earlier for the same run and kernel name as it was. */
static __always_inline void note_owner(struct sock *sk) {
  struct task_struct___ondara_owner *task = (void *)bpf_get_current_task();
  if (!task || (BPF_CORE_READ(task, flags) & PF_KTHREAD)) return;
  struct ondara_owner *owner = bpf_sk_storage_get(&tcp_owners, sk, 0, BPF_SK_STORAGE_GET_F_CREATE);
  if (!owner) return;
  const __u32 pid = (__u32)(bpf_get_current_pid_tgid() >> 32);
  struct task_struct___ondara_owner *leader = BPF_CORE_READ(task, group_leader);
  const __u64 start_ns = BPF_CORE_READ(leader, start_boottime);
  char comm[16] = {};
  BPF_CORE_READ_STR_INTO(&comm, leader, comm);
  int kept = owner->pid == pid && owner->start_ns == start_ns && owner->named.exe_name[0] != 0;
  for (int i = 0; i < 16; i++) {
    if (owner->named.comm[i] != comm[i]) kept = 0;
  }
  owner->pid = pid;
  owner->start_ns = start_ns;
  owner->named.ppid = (__u32)BPF_CORE_READ(leader, real_parent, tgid);
  __builtin_memcpy(owner->named.comm, comm, sizeof comm);
  if (comm[sizeof comm - 2] == 0) {
    owner->named.exe_name[0] = 0;
    return;
  }
  char exe[sizeof owner->named.exe_name] = {};
  const unsigned char *name = BPF_CORE_READ(task, mm, exe_file, f_path.dentry, d_name.name);
  if (name && bpf_probe_read_kernel_str(exe, sizeof exe, name) > 15 && named_from(exe, comm)) {
    __builtin_memcpy(owner->named.exe_name, exe, sizeof exe);
  } else if (!kept) {
    owner->named.exe_name[0] = 0;
  }
}

/* The runs told to have taken a UDP port: pid to start. A run that takes many (a name lookup
 * takes one each time) is told once; the least recently told make room. */
struct {
  __uint(type, BPF_MAP_TYPE_LRU_HASH);
  __uint(max_entries, 4096);
  __type(key, __u32);
  __type(value, __u64);
} udp_told SEC(".maps");

/* The UDP sockets whose sends or receives have been seen (where those are watched), kept with the
 * socket. */
struct {
  __uint(type, BPF_MAP_TYPE_SK_STORAGE);
  __uint(map_flags, BPF_F_NO_PREALLOC);
  __type(key, int);
  __type(value, __u8);
} udp_sockets SEC(".maps");

static __always_inline void output(void *record, __u64 size) {
  const __u64 flags = bpf_ringbuf_query(&tcp_opens, BPF_RB_AVAIL_DATA) >= RING_BYTES / 2 ? BPF_RB_FORCE_WAKEUP
                                                                                       : BPF_RB_NO_WAKEUP;
  if (bpf_ringbuf_output(&tcp_opens, record, size, flags) != 0) {
    __u32 zero = 0;
    __u64 *lost = bpf_map_lookup_elem(&tcp_opens_lost, &zero);
    if (lost) __sync_fetch_and_add(lost, 1);
  }
}

/* Tells the calling process's run as a user of UDP, once while it keeps its pid. */
static __always_inline void note_udp_user(struct sock *sk) {
  struct task_struct___ondara_owner *task = (void *)bpf_get_current_task();
  if (!task || (BPF_CORE_READ(task, flags) & PF_KTHREAD)) return;
  if (bpf_core_field_exists(sk->__sk_common.skc_net.net)) {
    struct net *net = BPF_CORE_READ(sk, __sk_common.skc_net.net);
    if (!net || BPF_CORE_READ(net, ns.inum) != feed_netns) return;
  }
  __u32 pid = (__u32)(bpf_get_current_pid_tgid() >> 32);
  __u64 start_ns = BPF_CORE_READ(task, group_leader, start_boottime);
  const __u64 *told = bpf_map_lookup_elem(&udp_told, &pid);
  if (told && *told == start_ns) return;
  bpf_map_update_elem(&udp_told, &pid, &start_ns, BPF_ANY);
  struct ondara_udp_user record = {};
  record.pid = pid;
  record.start_ns = start_ns;
  output(&record, sizeof record);
}

/* A UDP socket of the namespace takes its port (a bind, or the first send or connect of an
 * unbound socket) in the process that calls on it. */
SEC("fentry/udp_lib_get_port")
int BPF_PROG(udp_port_taken, struct sock *sk) {
  note_udp_user(sk);
  return 0;
}

/* Where the kernel refuses programs at a function's entry (some do), each send or receive on a
 * socket tells the same, from Linux 6.3 on: a UDP socket's caller is its user. A receiver that
 * bound its port and only reads from it is told at its first receive. */
static __always_inline void udp_called(struct sock *sk) {
  /* Run at every send and receive of every socket: the kernel's own pointer is read directly (its
   * protocol field is a whole one in every kernel that has these tracepoints). */
  if (!sk || sk->sk_protocol != IPPROTO_UDP) return;
  const __u16 family = sk->__sk_common.skc_family;
  if (family != AF_INET && family != AF_INET6) return;
  /* A socket's calls after its first tell nothing new. */
  if (bpf_sk_storage_get(&udp_sockets, sk, 0, 0)) return;
  note_udp_user(sk);
  bpf_sk_storage_get(&udp_sockets, sk, 0, BPF_SK_STORAGE_GET_F_CREATE);
}

SEC("tp_btf/sock_send_length")
int BPF_PROG(udp_sent, struct sock *sk, int ret, int flags) {
  udp_called(sk);
  return 0;
}

SEC("tp_btf/sock_recv_length")
int BPF_PROG(udp_received, struct sock *sk, int ret, int flags) {
  udp_called(sk);
  return 0;
}

SEC("tp_btf/inet_sock_set_state")
int BPF_PROG(tcp_state_set, struct sock *sk, int oldstate, int newstate) {
  /* A connecting socket has its local port only after it entered SYN_SENT, and an accepted child
   * its ends only after it entered SYN_RECV: the change that leaves either state is told too. */
  const int entered = counted(newstate) && !counted(oldstate);
  const int left_half_open = oldstate == TCP_SYN_SENT || oldstate == TCP_SYN_RECV;
  const int closed = newstate == TCP_CLOSE && counted(oldstate);
  const int owned = BPF_CORE_READ(sk, sk_lock.owned) != 0;
  if (!entered && !left_half_open && !closed && !owned) return 0;
  if (BPF_CORE_READ_BITFIELD_PROBED(sk, sk_protocol) != IPPROTO_TCP) return 0;
  const __u16 family = BPF_CORE_READ(sk, __sk_common.skc_family);
  if (family != AF_INET && family != AF_INET6) return 0;
  if (bpf_core_field_exists(sk->__sk_common.skc_net.net)) {
    struct net *net = BPF_CORE_READ(sk, __sk_common.skc_net.net);
    if (!net || BPF_CORE_READ(net, ns.inum) != feed_netns) return 0;
  }
  if (owned) note_owner(sk);
  if (!entered && !left_half_open && !closed) return 0;
  /* A closing socket's record is followed by its owner's (read last). */
  struct ondara_tcp_close record = {};
  struct ondara_tcp_open *r = &record.socket;
  r->cookie = bpf_get_socket_cookie(sk);
  r->family = family;
  r->old_state = (__u8)oldstate;
  r->new_state = (__u8)newstate;
  r->bound_if = (__u32)BPF_CORE_READ(sk, __sk_common.skc_bound_dev_if);
  r->local_port = BPF_CORE_READ(sk, __sk_common.skc_num);
  r->remote_port = bpf_ntohs(BPF_CORE_READ(sk, __sk_common.skc_dport));
  if (family == AF_INET) {
    const __u32 local = BPF_CORE_READ(sk, __sk_common.skc_rcv_saddr);
    const __u32 remote = BPF_CORE_READ(sk, __sk_common.skc_daddr);
    __builtin_memcpy(r->local, &local, sizeof local);
    __builtin_memcpy(r->remote, &remote, sizeof remote);
  } else {
    bpf_core_read(r->local, sizeof r->local, &sk->__sk_common.skc_v6_rcv_saddr);
    bpf_core_read(r->remote, sizeof r->remote, &sk->__sk_common.skc_v6_daddr);
    /* An IPv6 socket connected to an IPv4 address keeps its own address in the IPv4 field until
     * the connect is done; socket diagnostics name it by the mapped form of both. */
    const __u8 *d = r->remote;
    if (d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 0 && d[4] == 0 && d[5] == 0 && d[6] == 0 && d[7] == 0 &&
        d[8] == 0 && d[9] == 0 && d[10] == 0xff && d[11] == 0xff) {
      const __u32 local = BPF_CORE_READ(sk, __sk_common.skc_rcv_saddr);
      __builtin_memset(r->local, 0, 10);
      r->local[10] = 0xff;
      r->local[11] = 0xff;
      __builtin_memcpy(r->local + 12, &local, sizeof local);
    }
  }
  if (closed) {
    /* The counts are final: a closed socket moves no more bytes. */
    struct tcp_sock *tp = (void *)sk;
    r->bytes_acked = BPF_CORE_READ(tp, bytes_acked);
    r->bytes_received = BPF_CORE_READ(tp, bytes_received);
    struct ondara_owner *owner = bpf_sk_storage_get(&tcp_owners, sk, 0, 0);
    if (owner) {
      r->owner_pid = owner->pid;
      r->owner_start_ns = owner->start_ns;
      record.owner = owner->named;
    }
  }
  output(&record, closed ? sizeof record : sizeof record.socket);
  return 0;
}
