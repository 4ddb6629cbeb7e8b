// SPDX-License-Identifier: GPL-2.0
/* Kernel task iterators behind the process table: one record per task with the counters the
 * process files show, in one pass over every task; and one record per socket descriptor of every
 * process. Compiled once, relocated at load against the running kernel's type information. */

#include "task_read.bpf.h"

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

SEC("iter/task_file")
int dump_socket(struct bpf_iter__task_file *ctx) {
  struct seq_file *seq = ctx->meta->seq;
  struct task_struct *task = ctx->task;
  struct file *file = ctx->file;
  if (!task || !file) return 0;
  struct inode *inode = file->f_inode;
  if (!inode) return 0;
  if ((inode->i_mode & S_IFMT) != S_IFSOCK) return 0;
  struct ondara_socket_record r = {};
  r.tgid = task->tgid;
  r.fd = ctx->fd;
  r.inode = inode->i_ino;
  bpf_seq_write(seq, &r, sizeof r);
  return 0;
}
