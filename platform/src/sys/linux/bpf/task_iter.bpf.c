// SPDX-License-Identifier: GPL-2.0
/* Kernel task iterators behind the process table: one record per task with the counters the
 * process files show, in one pass over every task; and one record per socket descriptor of every
 * process. Compiled once, relocated at load against the running kernel's type information: the
 * structs below name only the fields read, and fields that differ between kernels are checked
 * for before they are read. */

#include <linux/types.h>
#include <linux/bpf.h>
#include <bpf/bpf_helpers.h>
#include <bpf/bpf_core_read.h>

#include "task_record.h"

char LICENSE[] SEC("license") = "GPL";

#define PF_KTHREAD 0x00200000u
#define S_IFMT 00170000u
#define S_IFSOCK 0140000u
#define NR_MM_COUNTERS 4
#define MM_FILEPAGES 0
#define MM_ANONPAGES 1
#define MM_SWAPENTS 2
#define MM_SHMEMPAGES 3

/* Processors whose per-processor memory counters are summed; set by the loader. */
const volatile __u32 possible_cpus = 1;

struct seq_file;

struct bpf_iter_meta {
  struct seq_file *seq;
} __attribute__((preserve_access_index));

struct sched_entity {
  __u64 sum_exec_runtime;
} __attribute__((preserve_access_index));

struct task_io_accounting {
  __u64 wchar;
  __u64 read_bytes;
  __u64 write_bytes;
} __attribute__((preserve_access_index));

typedef struct {
  __u32 val;
} kuid_t;

struct cred {
  kuid_t euid;
} __attribute__((preserve_access_index));

struct signal_struct {
  int nr_threads;
  __u64 utime;
  __u64 stime;
  __u64 cutime;
  __u64 cstime;
  unsigned long nvcsw;
  unsigned long nivcsw;
  unsigned long min_flt;
  unsigned long maj_flt;
  unsigned long cmaj_flt;
  struct task_io_accounting ioac;
  unsigned long long sum_sched_runtime;
} __attribute__((preserve_access_index));

struct super_block {
  __u32 s_dev;
} __attribute__((preserve_access_index));

struct inode {
  unsigned short i_mode;
  unsigned long i_ino;
  struct super_block *i_sb;
} __attribute__((preserve_access_index));

struct file {
  struct inode *f_inode;
} __attribute__((preserve_access_index));

/* 6.2 on: each memory counter is a per-processor counter. */
struct percpu_counter {
  __s64 count;
  __s32 *counters;
} __attribute__((preserve_access_index));

struct mm_struct {
  unsigned long total_vm;
  struct percpu_counter rss_stat[NR_MM_COUNTERS];
  struct file *exe_file;
} __attribute__((preserve_access_index));

/* Before 6.2: plain atomic counters. */
typedef struct {
  long counter;
} atomic_long_t;

struct mm_rss_stat {
  atomic_long_t count[NR_MM_COUNTERS];
} __attribute__((preserve_access_index));

struct mm_struct___old {
  struct mm_rss_stat rss_stat;
} __attribute__((preserve_access_index));

struct task_struct {
  unsigned int __state;
  unsigned int flags;
  int prio;
  unsigned int policy;
  struct sched_entity se;
  struct mm_struct *mm;
  int exit_state;
  int pid;
  int tgid;
  struct task_struct *real_parent;
  struct task_struct *group_leader;
  __u64 utime;
  __u64 stime;
  unsigned long nvcsw;
  unsigned long nivcsw;
  __u64 start_boottime;
  unsigned long min_flt;
  unsigned long maj_flt;
  const struct cred *real_cred;
  char comm[16];
  struct signal_struct *signal;
  struct task_io_accounting ioac;
} __attribute__((preserve_access_index));

/* Before 5.14 the run state was a long named `state`. */
struct task_struct___old {
  long state;
} __attribute__((preserve_access_index));

struct bpf_iter__task {
  struct bpf_iter_meta *meta;
  struct task_struct *task;
} __attribute__((preserve_access_index));

struct bpf_iter__task_file {
  struct bpf_iter_meta *meta;
  struct task_struct *task;
  __u32 fd;
  struct file *file;
} __attribute__((preserve_access_index));

/* x86's per-processor offset of each processor's area; absent elsewhere (the counters are then
 * read without their per-processor parts). */


/* The record is larger than is wise on the program's stack: one per processor. */
struct {
  __uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
  __uint(max_entries, 1);
  __type(key, __u32);
  __type(value, struct ondara_task_record);
} scratch SEC(".maps");

/* A per-processor array (the scratch record's map), as far as it is read here: the per-processor
 * address of its one element. */
struct bpf_array {
  __u32 elem_size;
  void *pptrs[];
} __attribute__((preserve_access_index));

/* Where an address is written to be read back as a number (per-processor offsets are learnt from
 * the addresses of the scratch record). */
struct {
  __uint(type, BPF_MAP_TYPE_ARRAY);
  __uint(max_entries, 1);
  __type(key, __u32);
  __type(value, __u64);
} address_slot SEC(".maps");

#define MAX_CPUS 4096
/* Each processor's offset of its per-processor area, learnt on the first run. */
__u64 cpu_offset[MAX_CPUS];
__u32 cpu_offsets_known;

static __u64 as_number(__u64 *slot, const void *address) {
  *slot = (__u64)address;
  return *(volatile __u64 *)slot;
}

struct learning {
  __u64 *slot;
};

static long learn_offset(__u32 cpu, void *ctx) {
  __u64 *slot = ((struct learning *)ctx)->slot;
  __u32 zero = 0;
  const void *mine = bpf_map_lookup_percpu_elem(&scratch, &zero, cpu);
  if (!mine) return 1;
  __u64 percpu = 0;
  const __u64 array = as_number(slot, &scratch);
  const __u64 at = array + __builtin_preserve_field_info(((struct bpf_array *)0)->pptrs, BPF_FIELD_BYTE_OFFSET);
  if (bpf_probe_read_kernel(&percpu, sizeof percpu, (const void *)at) != 0) return 1;
  cpu_offset[cpu & (MAX_CPUS - 1)] = as_number(slot, mine) - percpu;
  return 0;
}

static int learn_offsets(void) {
  if (cpu_offsets_known) return 1;
  __u32 zero = 0;
  __u64 *slot = bpf_map_lookup_elem(&address_slot, &zero);
  if (!slot || possible_cpus > MAX_CPUS) return 0;
  struct learning l = {slot};
  if (bpf_loop(possible_cpus, learn_offset, &l, 0) != (long)possible_cpus) return 0;
  cpu_offsets_known = 1;
  return 1;
}

struct counter_sum {
  __u64 counters; /* address of the per-processor parts */
  __s64 sum;
};

static long add_cpu_part(__u32 cpu, void *ctx) {
  struct counter_sum *c = ctx;
  __s32 part = 0;
  if (bpf_probe_read_kernel(&part, sizeof part, (const void *)(c->counters + cpu_offset[cpu & (MAX_CPUS - 1)])) != 0) return 1;
  c->sum += part;
  return 0;
}

/* A memory counter as the status file reads it: the shared count plus every processor's part,
 * never below zero. */
static __u64 sum_counter(__s64 count, __u64 counters, int *exact) {
  struct counter_sum c = {};
  c.sum = count;
  c.counters = counters;
  if (c.counters && learn_offsets()) {
    if (bpf_loop(possible_cpus, add_cpu_part, &c, 0) != (long)possible_cpus) *exact = 0;
  } else {
    *exact = 0;
  }
  return c.sum > 0 ? (__u64)c.sum : 0;
}

/* The index must be a constant: a relocated array element is found by its constant index. */
#define READ_COUNTER(mm, which, exact) \
  sum_counter(BPF_CORE_READ(mm, rss_stat[which].count), (__u64)BPF_CORE_READ(mm, rss_stat[which].counters), exact)

static __u64 positive(long v) { return v > 0 ? (__u64)v : 0; }
#define READ_OLD_COUNTER(mm, which) \
  positive(BPF_CORE_READ((struct mm_struct___old *)(mm), rss_stat.count[which].counter))

static void read_memory(struct mm_struct *mm, struct ondara_task_record *r) {
  r->total_vm_pages = BPF_CORE_READ(mm, total_vm);
  if (bpf_core_field_exists(((struct mm_struct___old *)mm)->rss_stat)) {
    r->file_pages = READ_OLD_COUNTER(mm, MM_FILEPAGES);
    r->anon_pages = READ_OLD_COUNTER(mm, MM_ANONPAGES);
    r->swap_entries = READ_OLD_COUNTER(mm, MM_SWAPENTS);
    r->shmem_pages = READ_OLD_COUNTER(mm, MM_SHMEMPAGES);
    r->kind |= ONDARA_TASK_MEMORY | ONDARA_TASK_MEMORY_EXACT;
  } else if (bpf_core_field_exists(mm->rss_stat)) {
    int exact = 1;
    r->file_pages = READ_COUNTER(mm, MM_FILEPAGES, &exact);
    r->anon_pages = READ_COUNTER(mm, MM_ANONPAGES, &exact);
    r->swap_entries = READ_COUNTER(mm, MM_SWAPENTS, &exact);
    r->shmem_pages = READ_COUNTER(mm, MM_SHMEMPAGES, &exact);
    r->kind |= ONDARA_TASK_MEMORY;
    if (exact) r->kind |= ONDARA_TASK_MEMORY_EXACT;
  }
  struct file *exe = BPF_CORE_READ(mm, exe_file);
  if (exe) {
    struct inode *inode = BPF_CORE_READ(exe, f_inode);
    if (inode) {
      r->exe_ino = BPF_CORE_READ(inode, i_ino);
      r->exe_dev = BPF_CORE_READ(inode, i_sb, s_dev);
      r->kind |= ONDARA_TASK_EXE;
    }
  }
}

SEC("iter/task")
int dump_task(struct bpf_iter__task *ctx) {
  struct seq_file *seq = ctx->meta->seq;
  struct task_struct *task = ctx->task;
  if (!task) return 0;
  __u32 zero = 0;
  struct ondara_task_record *r = bpf_map_lookup_elem(&scratch, &zero);
  if (!r) return 0;
  __builtin_memset(r, 0, sizeof *r);

  r->pid = BPF_CORE_READ(task, pid);
  r->tgid = BPF_CORE_READ(task, tgid);
  r->parent_tgid = BPF_CORE_READ(task, real_parent, tgid);
  r->task_flags = BPF_CORE_READ(task, flags);
  if (bpf_core_field_exists(task->__state)) {
    r->state = BPF_CORE_READ(task, __state);
  } else {
    r->state = (__u32)BPF_CORE_READ((struct task_struct___old *)task, state);
  }
  r->exit_state = (__u32)BPF_CORE_READ(task, exit_state);
  r->policy = BPF_CORE_READ(task, policy);
  r->prio = BPF_CORE_READ(task, prio);
  r->start_boottime_ns = BPF_CORE_READ(task, start_boottime);
  BPF_CORE_READ_STR_INTO(&r->comm, task, comm);
  r->sum_exec_runtime_ns = BPF_CORE_READ(task, se.sum_exec_runtime);
  r->utime_ns = BPF_CORE_READ(task, utime);
  r->stime_ns = BPF_CORE_READ(task, stime);
  r->nvcsw = BPF_CORE_READ(task, nvcsw);
  r->nivcsw = BPF_CORE_READ(task, nivcsw);
  r->min_flt = BPF_CORE_READ(task, min_flt);
  r->maj_flt = BPF_CORE_READ(task, maj_flt);
  const int io = bpf_core_field_exists(task->ioac);
  if (io) {
    r->read_bytes = BPF_CORE_READ(task, ioac.read_bytes);
    r->write_bytes = BPF_CORE_READ(task, ioac.write_bytes);
    r->wchar = BPF_CORE_READ(task, ioac.wchar);
    r->kind |= ONDARA_TASK_IO;
  }

  if (r->pid == r->tgid) {
    r->kind |= ONDARA_TASK_GROUP;
    struct signal_struct *sig = BPF_CORE_READ(task, signal);
    if (sig) {
      r->nr_threads = (__u32)BPF_CORE_READ(sig, nr_threads);
      r->dead_sum_exec_runtime_ns = BPF_CORE_READ(sig, sum_sched_runtime);
      r->dead_utime_ns = BPF_CORE_READ(sig, utime);
      r->dead_stime_ns = BPF_CORE_READ(sig, stime);
      r->dead_nvcsw = BPF_CORE_READ(sig, nvcsw);
      r->dead_nivcsw = BPF_CORE_READ(sig, nivcsw);
      r->dead_min_flt = BPF_CORE_READ(sig, min_flt);
      r->dead_maj_flt = BPF_CORE_READ(sig, maj_flt);
      if (io) {
        r->dead_read_bytes = BPF_CORE_READ(sig, ioac.read_bytes);
        r->dead_write_bytes = BPF_CORE_READ(sig, ioac.write_bytes);
        r->dead_wchar = BPF_CORE_READ(sig, ioac.wchar);
      }
      r->child_utime_ns = BPF_CORE_READ(sig, cutime);
      r->child_stime_ns = BPF_CORE_READ(sig, cstime);
      r->child_maj_flt = BPF_CORE_READ(sig, cmaj_flt);
    }
    r->euid = BPF_CORE_READ(task, real_cred, euid.val);
    struct mm_struct *mm = BPF_CORE_READ(task, mm);
    if (mm && !(r->task_flags & PF_KTHREAD)) read_memory(mm, r);
  }
  bpf_seq_write(seq, r, sizeof *r);
  return 0;
}

SEC("iter/task_file")
int dump_socket(struct bpf_iter__task_file *ctx) {
  struct seq_file *seq = ctx->meta->seq;
  struct task_struct *task = ctx->task;
  struct file *file = ctx->file;
  if (!task || !file) return 0;
  struct inode *inode = BPF_CORE_READ(file, f_inode);
  if (!inode) return 0;
  if ((BPF_CORE_READ(inode, i_mode) & S_IFMT) != S_IFSOCK) return 0;
  struct ondara_socket_record r = {};
  r.tgid = BPF_CORE_READ(task, tgid);
  r.fd = ctx->fd;
  r.inode = BPF_CORE_READ(inode, i_ino);
  bpf_seq_write(seq, &r, sizeof r);
  return 0;
}
