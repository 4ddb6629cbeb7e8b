/* The record of a TCP socket entering a state the netstat feed counts, or closing, shared by the
 * BPF program (C) and its reader (C++): written to a ring buffer by the program, taken whole by the
 * reader. A closing socket's record is followed by what is known of its owner. */
#ifndef ONDARA_TCP_OPEN_RECORD_H
#define ONDARA_TCP_OPEN_RECORD_H

#include <linux/types.h>

struct ondara_tcp_open {
  __u64 cookie;     /* the socket's cookie, as socket diagnostics give it */
  __u8 local[16];   /* IPv4 in the first 4 bytes; network order */
  __u8 remote[16];
  __u32 bound_if;   /* the interface the socket is bound to, 0 for none */
  __u16 local_port; /* host order; 0 while a connecting socket has no port yet */
  __u16 remote_port; /* host order; 0 for an accepted socket before its ends are set */
  __u16 family;
  __u8 old_state;   /* the kernel's TCP state numbers */
  __u8 new_state;
  /* The process that last called on the socket (a connect, a close, a shutdown), known for a
   * closing socket only: its id in the machine's first pid namespace (0: none known) and its
   * start, in nanoseconds since boot. */
  __u32 owner_pid;
  __u64 owner_start_ns;
  /* A closing socket's final counts (tcp_sock's bytes_acked and bytes_received); 0 otherwise. */
  __u64 bytes_acked;
  __u64 bytes_received;
};

/* The process that last called on a closing socket, as it was then: enough to name a process that
 * opened, used and closed its connections between two of the daemon's passes and has ended since. */
struct ondara_tcp_owner {
  __u32 ppid;         /* its parent, in the machine's first pid namespace; 0: unknown */
  __u32 reserved;
  char comm[16];      /* its kernel name (the main thread's), NUL-terminated */
  char exe_name[64];  /* its executable file's name where `comm` fills its buffer; else empty */
};

/* The record of a closing socket. */
struct ondara_tcp_close {
  struct ondara_tcp_open socket;
  struct ondara_tcp_owner owner;
};

/* A process run that took a UDP port in the namespace (a bind, or a first send or connect), told
 * once while it keeps its pid: UDP sockets have no byte counts the feed can read, and a process
 * seen with none but them is not said to have moved nothing. */
struct ondara_udp_user {
  __u32 pid;       /* in the machine's first pid namespace */
  __u32 reserved;
  __u64 start_ns;  /* its start, in nanoseconds since boot */
};

#endif
