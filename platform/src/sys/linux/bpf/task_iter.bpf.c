// SPDX-License-Identifier: GPL-2.0
/* Kernel task iterators behind the process table: one record per task with the counters the
 * process files show, in one pass over every task; and one record per socket descriptor of every
 * process. Compiled once, relocated at load against the running kernel's type information. */

#include "task_read.bpf.h"
#include "sock.bpf.h"

#include <bpf/bpf_endian.h>

char LICENSE[] SEC("license") = "GPL";

/* Fields are read straight through the task's typed pointers (each load relocated, a fault read
 * as zero), not through the probe-read helper: a few hundred loads per pass, not a few thousand
 * helper calls. Threads other than a group's leader give only what is summed over the group. */
SEC("iter/task")
int dump_task(struct bpf_iter__task *ctx) {
  struct seq_file *seq = ctx->meta->seq;
  struct task_struct *task = ctx->task;
  if (!task) return 0;
  __u32 zero = 0;
  struct ondara_task_record *r = bpf_map_lookup_elem(&scratch, &zero);
  if (!r) return 0;
  __builtin_memset(r, 0, sizeof *r);
  learn_offsets();

  read_thread(task, r);
  if (r->pid == r->tgid) read_group(task, r);
  bpf_seq_write(seq, r, sizeof *r);
  return 0;
}

/* Which processes live now: one short record per thread group leader, kernel threads left out. */
SEC("iter/task")
int dump_leader(struct bpf_iter__task *ctx) {
  struct seq_file *seq = ctx->meta->seq;
  struct task_struct *task = ctx->task;
  if (!task) return 0;
  struct ondara_leader_record r = {};
  r.tgid = task->tgid;
  if (task->pid != r.tgid || (task->flags & PF_KTHREAD)) return 0;
  r.exit_state = (__u32)task->exit_state;
  r.start_boottime_ns = task->start_boottime;
  bpf_seq_write(seq, &r, sizeof r);
  return 0;
}

#define SOCKFS_MAGIC 0x534F434Bu
#define SOCK_STREAM 1
#define SOCK_DGRAM 2

/* The connection of a socket file: TCP and UDP over IPv4 and IPv6 only. The file holds its socket,
 * and the socket its kernel socket, for as long as the iterator holds the file; the fields are
 * read without the socket's lock, and kept only when the socket and its kernel socket still name
 * each other after the reads, so a kernel socket let go of (or its memory given to another) in
 * between never lends its fields to this one. */
static void read_connection(struct file *file, struct ondara_socket_record *r) {
  struct socket *sock = file->private_data;
  if (!sock) return;
  struct sock *sk = BPF_CORE_READ(sock, sk);
  if (!sk) return;
  const __u16 family = BPF_CORE_READ(sk, __sk_common.skc_family);
  if (family != AF_INET && family != AF_INET6) return;
  const short type = BPF_CORE_READ(sock, type);
  /* A bit-field on kernels before 5.6: read the same way on every kernel. */
  const __u64 protocol = BPF_CORE_READ_BITFIELD_PROBED(sk, sk_protocol);
  if (!((type == SOCK_STREAM && protocol == IPPROTO_TCP) || (type == SOCK_DGRAM && protocol == IPPROTO_UDP))) return;
  const __u8 state = BPF_CORE_READ(sk, __sk_common.skc_state);
  const __u16 local_port = BPF_CORE_READ(sk, __sk_common.skc_num);
  const __u16 remote_port = BPF_CORE_READ(sk, __sk_common.skc_dport);
  __u8 remote[16] = {};
  if (family == AF_INET) {
    __u32 v4 = BPF_CORE_READ(sk, __sk_common.skc_daddr);
    __builtin_memcpy(remote, &v4, sizeof v4);
  } else if (bpf_core_read(remote, sizeof remote, &sk->__sk_common.skc_v6_daddr) != 0) {
    return;
  }
  __u32 netns = 0;
  if (bpf_core_field_exists(sk->__sk_common.skc_net.net)) {
    struct net *net = BPF_CORE_READ(sk, __sk_common.skc_net.net);
    if (!net) return;
    netns = BPF_CORE_READ(net, ns.inum);
    if (netns == 0) return;
  }
  if (BPF_CORE_READ(sock, sk) != sk || BPF_CORE_READ(sk, sk_socket) != sock) return;
  r->netns = netns;
  r->family = family;
  r->protocol = (__u8)protocol;
  r->state = state;
  r->local_port = local_port;
  r->remote_port = bpf_ntohs(remote_port);
  __builtin_memcpy(r->remote, remote, sizeof remote);
}

SEC("iter/task_file")
int dump_socket(struct bpf_iter__task_file *ctx) {
  struct seq_file *seq = ctx->meta->seq;
  struct task_struct *task = ctx->task;
  struct file *file = ctx->file;
  if (!task || !file) return 0;
  struct inode *inode = file->f_inode;
  if (!inode) return 0;
  if ((inode->i_mode & S_IFMT) != S_IFSOCK) return 0;
  /* A socket's name in a file system, opened as a path, is no socket. */
  struct super_block *sb = inode->i_sb;
  if (!sb || sb->s_magic != SOCKFS_MAGIC) return 0;
  struct ondara_socket_record r = {};
  r.tgid = task->tgid;
  r.fd = ctx->fd;
  r.inode = inode->i_ino;
  read_connection(file, &r);
  bpf_seq_write(seq, &r, sizeof r);
  return 0;
}

#define S_IFCHR 0020000u
#define ONDARA_MINOR_BITS 20

/* The major of the devices whose descriptors dump_drm lists; set by the loader (a test lists
 * another device's). */
const volatile __u32 drm_major = 226;

/* An inode as far as a device's number is read from it. */
struct inode___ondara_dev {
  unsigned short i_mode;
  __u32 i_rdev;
} __attribute__((preserve_access_index));

/* The descriptors open on a DRM device (a character device of the DRM major), one short record
 * each: which process, which descriptor, which device. */
SEC("iter/task_file")
int dump_drm(struct bpf_iter__task_file *ctx) {
  struct seq_file *seq = ctx->meta->seq;
  struct task_struct *task = ctx->task;
  struct file *file = ctx->file;
  if (!task || !file) return 0;
  struct inode___ondara_dev *inode = (struct inode___ondara_dev *)file->f_inode;
  if (!inode) return 0;
  if ((inode->i_mode & S_IFMT) != S_IFCHR) return 0;
  const __u32 rdev = inode->i_rdev;
  if ((rdev >> ONDARA_MINOR_BITS) != drm_major) return 0;
  struct ondara_drm_record r = {};
  r.tgid = task->tgid;
  r.fd = ctx->fd;
  r.rdev = rdev;
  bpf_seq_write(seq, &r, sizeof r);
  return 0;
}
