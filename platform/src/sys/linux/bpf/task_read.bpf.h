/* SPDX-License-Identifier: GPL-2.0 */
/* What the task programs share: the kernel structs as far as they are read (each field relocated
 * against the running kernel's type information at load, fields that differ between kernels
 * checked for before they are read), and the reads of one task's counters into its record. */
#ifndef ONDARA_TASK_READ_BPF_H
#define ONDARA_TASK_READ_BPF_H

#include <linux/types.h>
#include <linux/bpf.h>
#include <bpf/bpf_helpers.h>
#include <bpf/bpf_core_read.h>

#include "task_record.h"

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
  unsigned long cinblock;
  unsigned long coublock;
  struct task_io_accounting ioac;
  unsigned long long sum_sched_runtime;
} __attribute__((preserve_access_index));

struct super_block {
  __u32 s_dev;
  unsigned long s_magic;
} __attribute__((preserve_access_index));

struct inode {
  unsigned short i_mode;
  unsigned long i_ino;
  struct super_block *i_sb;
} __attribute__((preserve_access_index));

struct qstr {
  const unsigned char *name;
} __attribute__((preserve_access_index));

struct dentry {
  struct qstr d_name;
} __attribute__((preserve_access_index));

struct path {
  struct dentry *dentry;
} __attribute__((preserve_access_index));

struct file {
  struct path f_path;
  struct inode *f_inode;
  void *private_data;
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

/* Called once at the start of each program run, outside any loop over tasks. */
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

/* The four counters' per-processor parts, when the kernel keeps them side by side in one
 * allocation (one slot of `stride` bytes each, as it allocates them together): one read per
 * processor gives all four. */
struct counters_sum {
  __u64 first; /* address of the first counter's per-processor part */
  __u32 stride;
  __s64 sum[NR_MM_COUNTERS];
};

#if defined(ONDARA_COUNTERS_SIDE_BY_SIDE_ONLY) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
/* The walk (6.7 on) reads the parts with plain loads through an untrusted typed pointer (a fault
 * reads as zero, as any of its loads): a helper call per processor per process costs more than
 * the rest of the process's record. The type is any kernel struct that starts with four words on
 * every kernel (the processor time counters, ten or more). */
#define ONDARA_PARTS_BY_LOAD 1
extern void *bpf_rdonly_cast(const void *obj__ign, __u32 btf_id__k) __ksym;
struct kernel_cpustat {
  __u64 cpustat[4];
} __attribute__((preserve_access_index));
#endif

static long add_cpu_parts(__u32 cpu, void *ctx) {
  struct counters_sum *c = ctx;
  const void *at = (const void *)(c->first + cpu_offset[cpu & (MAX_CPUS - 1)]);
#ifdef ONDARA_PARTS_BY_LOAD
  const struct kernel_cpustat *words = bpf_rdonly_cast(at, bpf_core_type_id_kernel(struct kernel_cpustat));
  if (c->stride == 8) {
    /* Each part the low half of its own word. */
    c->sum[0] += (__s32)words->cpustat[0];
    c->sum[1] += (__s32)words->cpustat[1];
    c->sum[2] += (__s32)words->cpustat[2];
    c->sum[3] += (__s32)words->cpustat[3];
  } else {
    const __u64 low = words->cpustat[0];
    const __u64 high = words->cpustat[1];
    c->sum[0] += (__s32)low;
    c->sum[1] += (__s32)(low >> 32);
    c->sum[2] += (__s32)high;
    c->sum[3] += (__s32)(high >> 32);
  }
#else
  if (c->stride == 8) {
    __s32 parts[2 * NR_MM_COUNTERS];
    if (bpf_probe_read_kernel(parts, sizeof parts, at) != 0) return 1;
    c->sum[0] += parts[0];
    c->sum[1] += parts[2];
    c->sum[2] += parts[4];
    c->sum[3] += parts[6];
  } else {
    __s32 parts[NR_MM_COUNTERS];
    if (bpf_probe_read_kernel(parts, sizeof parts, at) != 0) return 1;
    c->sum[0] += parts[0];
    c->sum[1] += parts[1];
    c->sum[2] += parts[2];
    c->sum[3] += parts[3];
  }
#endif
  return 0;
}

/* A memory counter as the status file reads it: the shared count plus every processor's part,
 * never below zero. */
static __u64 sum_counter(__s64 count, __u64 counters, int *exact) {
  struct counter_sum c = {};
  c.sum = count;
  c.counters = counters;
  if (c.counters && cpu_offsets_known) {
    if (bpf_loop(possible_cpus, add_cpu_part, &c, 0) != (long)possible_cpus) *exact = 0;
  } else {
    *exact = 0;
  }
  return c.sum > 0 ? (__u64)c.sum : 0;
}

static __u64 positive(long v) { return v > 0 ? (__u64)v : 0; }
static __u64 positive64(__s64 v) { return v > 0 ? (__u64)v : 0; }
#define READ_OLD_COUNTER(mm, which) positive(((struct mm_struct___old *)(mm))->rss_stat.count[which].counter)

/* The per-processor memory counters (6.2 on), copied whole: room for four counters of up to 64
 * bytes each. */
#define RSS_STAT_ROOM 256

static void read_counters(struct mm_struct *mm, struct ondara_task_record *r) {
  __s64 count[NR_MM_COUNTERS];
  __u64 parts[NR_MM_COUNTERS];
#ifdef ONDARA_PARTS_BY_LOAD
  /* Each field its own relocated load (the counters' size differs between kernels). */
  count[0] = mm->rss_stat[0].count;
  count[1] = mm->rss_stat[1].count;
  count[2] = mm->rss_stat[2].count;
  count[3] = mm->rss_stat[3].count;
  parts[0] = (__u64)mm->rss_stat[0].counters;
  parts[1] = (__u64)mm->rss_stat[1].counters;
  parts[2] = (__u64)mm->rss_stat[2].counters;
  parts[3] = (__u64)mm->rss_stat[3].counters;
#else
  __u8 stat[RSS_STAT_ROOM];
  const __u32 size = bpf_core_field_size(mm->rss_stat);
  const __u32 each = bpf_core_type_size(struct percpu_counter);
  const __u32 count_at = bpf_core_field_offset(struct percpu_counter, count);
  const __u32 counters_at = bpf_core_field_offset(struct percpu_counter, counters);
  if (size > RSS_STAT_ROOM || each * NR_MM_COUNTERS > size || count_at + 8 > each || counters_at + 8 > each ||
      bpf_probe_read_kernel(stat, size, &mm->rss_stat) != 0) {
    return;
  }
  for (int i = 0; i < NR_MM_COUNTERS; i++) {
    const __u32 at = (i * each) & (RSS_STAT_ROOM - 1);
    count[i] = *(__s64 *)(stat + ((at + count_at) & (RSS_STAT_ROOM - 8)));
    parts[i] = *(__u64 *)(stat + ((at + counters_at) & (RSS_STAT_ROOM - 8)));
  }
#endif
  int exact = 1;
  const __u64 stride = parts[1] - parts[0];
  if (parts[0] && (stride == 4 || stride == 8) && parts[2] == parts[0] + 2 * stride &&
      parts[3] == parts[0] + 3 * stride && cpu_offsets_known) {
    struct counters_sum c = {};
    c.first = parts[0];
    c.stride = (__u32)stride;
    for (int i = 0; i < NR_MM_COUNTERS; i++) c.sum[i] = count[i];
    if (bpf_loop(possible_cpus, add_cpu_parts, &c, 0) != (long)possible_cpus) exact = 0;
    r->file_pages = positive64(c.sum[MM_FILEPAGES]);
    r->anon_pages = positive64(c.sum[MM_ANONPAGES]);
    r->swap_entries = positive64(c.sum[MM_SWAPENTS]);
    r->shmem_pages = positive64(c.sum[MM_SHMEMPAGES]);
  } else {
#ifdef ONDARA_COUNTERS_SIDE_BY_SIDE_ONLY
    /* A program that reads every task in one loop cannot afford the four separate sums (too many
     * paths for the verifier): the memory is left unread, which its caller sees. */
    return;
#endif
    r->file_pages = sum_counter(count[MM_FILEPAGES], parts[MM_FILEPAGES], &exact);
    r->anon_pages = sum_counter(count[MM_ANONPAGES], parts[MM_ANONPAGES], &exact);
    r->swap_entries = sum_counter(count[MM_SWAPENTS], parts[MM_SWAPENTS], &exact);
    r->shmem_pages = sum_counter(count[MM_SHMEMPAGES], parts[MM_SHMEMPAGES], &exact);
  }
  r->kind |= ONDARA_TASK_MEMORY;
  if (exact) r->kind |= ONDARA_TASK_MEMORY_EXACT;
}

/* The executable file's name, where the task's name (read before) fills its buffer and so may
 * be the start of a longer one: the one name of the executable that the kernel keeps even when
 * its link in the process files is refused. A name too long for the record is left unread. */
static void read_executable_name(struct file *exe, struct ondara_task_record *r) {
  if (r->comm[sizeof r->comm - 2] == 0) return;
  struct dentry *dentry = exe->f_path.dentry;
  if (!dentry) return;
  const long n = bpf_probe_read_kernel_str(r->exe_name, sizeof r->exe_name, dentry->d_name.name);
  if (n > 1 && n < (long)sizeof r->exe_name) r->kind |= ONDARA_TASK_EXE_NAME;
}

/* The executable's device and inode, and its name where needed. */
static void read_executable(struct mm_struct *mm, struct ondara_task_record *r) {
  struct file *exe = mm->exe_file;
  if (exe) {
    struct inode *inode = exe->f_inode;
    if (inode) {
      r->exe_ino = inode->i_ino;
      struct super_block *sb = inode->i_sb;
      if (sb) r->exe_dev = sb->s_dev;
      r->kind |= ONDARA_TASK_EXE;
    }
    read_executable_name(exe, r);
  }
}

/* The walk reads the executable itself, once a process's threads are summed (read_executable);
 * so too the credentials. */
static void read_memory(struct mm_struct *mm, struct ondara_task_record *r) {
  r->total_vm_pages = mm->total_vm;
  if (bpf_core_field_exists(((struct mm_struct___old *)mm)->rss_stat)) {
    r->file_pages = READ_OLD_COUNTER(mm, MM_FILEPAGES);
    r->anon_pages = READ_OLD_COUNTER(mm, MM_ANONPAGES);
    r->swap_entries = READ_OLD_COUNTER(mm, MM_SWAPENTS);
    r->shmem_pages = READ_OLD_COUNTER(mm, MM_SHMEMPAGES);
    r->kind |= ONDARA_TASK_MEMORY | ONDARA_TASK_MEMORY_EXACT;
  } else if (bpf_core_field_exists(mm->rss_stat)) {
    read_counters(mm, r);
  }
#ifndef ONDARA_COUNTERS_SIDE_BY_SIDE_ONLY
  read_executable(mm, r);
#endif
}

static __u32 run_state(struct task_struct *task) {
  if (bpf_core_field_exists(task->__state)) return task->__state;
  return (__u32)((struct task_struct___old *)task)->state;
}

/* Whether a task runs or waits to run, as the state letter "R" of its status file says. */
static int running(__u32 state, __u32 exit_state) {
  return ((state | exit_state) & 0x7f) == 0 && (state & 0x402) != 0x402 && state != 0x1000;
}

/* A task's own counters (its thread's), into a zeroed record. */
static void read_thread(struct task_struct *task, struct ondara_task_record *r) {
  r->pid = task->pid;
  r->tgid = task->tgid;
  r->state = run_state(task);
  r->exit_state = (__u32)task->exit_state;
  r->start_boottime_ns = task->start_boottime;
  r->sum_exec_runtime_ns = task->se.sum_exec_runtime;
  r->utime_ns = task->utime;
  r->stime_ns = task->stime;
  r->nvcsw = task->nvcsw;
  r->nivcsw = task->nivcsw;
  r->min_flt = task->min_flt;
  r->maj_flt = task->maj_flt;
  if (bpf_core_field_exists(task->ioac)) {
    r->read_bytes = task->ioac.read_bytes;
    r->write_bytes = task->ioac.write_bytes;
    r->wchar = task->ioac.wchar;
    r->kind |= ONDARA_TASK_IO;
  }
}

/* A further live thread of the group whose leader's record `r` is: its counters added to the
 * leader's own. */
static void add_thread(struct task_struct *task, struct ondara_task_record *r) {
  r->sum_exec_runtime_ns += task->se.sum_exec_runtime;
  r->utime_ns += task->utime;
  r->stime_ns += task->stime;
  r->nvcsw += task->nvcsw;
  r->nivcsw += task->nivcsw;
  r->min_flt += task->min_flt;
  r->maj_flt += task->maj_flt;
  if (bpf_core_field_exists(task->ioac)) {
    r->read_bytes += task->ioac.read_bytes;
    r->write_bytes += task->ioac.write_bytes;
    r->wchar += task->ioac.wchar;
  }
}

/* The effective user. */
static void read_credentials(struct task_struct *task, struct ondara_task_record *r) {
  const struct cred *cred = task->real_cred;
  if (cred) r->euid = cred->euid.val;
}

/* What only a thread group's leader gives: the group's sums for threads that ended, its
 * children's times, its identity and memory. */
static void read_group(struct task_struct *task, struct ondara_task_record *r) {
  r->kind |= ONDARA_TASK_GROUP;
  struct task_struct *parent = task->real_parent;
  if (parent) r->parent_tgid = parent->tgid;
  r->task_flags = task->flags;
  r->policy = task->policy;
  r->prio = task->prio;
  __builtin_memcpy(r->comm, task->comm, sizeof r->comm);
  r->comm[sizeof r->comm - 1] = 0;
  struct signal_struct *sig = task->signal;
  if (sig) {
    r->nr_threads = (__u32)sig->nr_threads;
    r->dead_sum_exec_runtime_ns = sig->sum_sched_runtime;
    r->dead_utime_ns = sig->utime;
    r->dead_stime_ns = sig->stime;
    r->dead_nvcsw = sig->nvcsw;
    r->dead_nivcsw = sig->nivcsw;
    r->dead_min_flt = sig->min_flt;
    r->dead_maj_flt = sig->maj_flt;
    if (bpf_core_field_exists(task->ioac)) {
      r->dead_read_bytes = sig->ioac.read_bytes;
      r->dead_write_bytes = sig->ioac.write_bytes;
      r->dead_wchar = sig->ioac.wchar;
      /* The part of the sums above that the group's reaped children left it (their whole I/O,
       * added when it waited for them), in the 512-byte blocks the kernel counts them in. */
      r->child_read_blocks = sig->cinblock;
      r->child_write_blocks = sig->coublock;
    }
    r->child_utime_ns = sig->cutime;
    r->child_stime_ns = sig->cstime;
    r->child_maj_flt = sig->cmaj_flt;
  }
#ifndef ONDARA_COUNTERS_SIDE_BY_SIDE_ONLY
  read_credentials(task, r);
#endif
  struct mm_struct *mm = task->mm;
  if (mm && !(r->task_flags & PF_KTHREAD)) read_memory(mm, r);
}

#endif
