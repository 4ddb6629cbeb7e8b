// SPDX-License-Identifier: GPL-2.0
/* The end of each process, told as it happens: when the last thread of a thread group exits, the
 * group's final counters (its CPU time, its disk and logical I/O, its reaped children's) are
 * written to a ring buffer in the record the walk over every process writes, read by the same
 * reads, so that the two agree. The reader drains it at each pass and gives a run that a pass had
 * read the rest of what it did since that reading, instead of leaving it to its parent. Compiled
 * once, relocated at load against the running kernel's type information. */

#define ONDARA_COUNTERS_SIDE_BY_SIDE_ONLY 1
#include "task_read.bpf.h"
#include <bpf/bpf_tracing.h>

char LICENSE[] SEC("license") = "GPL";

/* Room for about 1,150 ends (448 bytes each with the ring's header) between two drains: a burst
 * beyond that is counted as lost, and those runs' last figures go to their parents, as they do
 * without this program. */
#define RING_BYTES (512 * 1024)
struct {
  __uint(type, BPF_MAP_TYPE_RINGBUF);
  __uint(max_entries, RING_BYTES);
} task_exits SEC(".maps");

struct {
  __uint(type, BPF_MAP_TYPE_ARRAY);
  __uint(max_entries, 1);
  __type(key, __u32);
  __type(value, __u64);
} task_exits_lost SEC(".maps");

typedef struct {
  int counter;
} atomic_t;

/* The threads of the group not yet gone: 0 once its last thread is exiting. */
struct signal_struct___exit {
  atomic_t live;
} __attribute__((preserve_access_index));

/* Called in each exiting thread after it left the group's count of live threads and gave up its
 * memory, before its counters are folded into the group's (when it is released). */
SEC("tp_btf/sched_process_exit")
int BPF_PROG(task_exit, struct task_struct *p) {
  if (p->flags & PF_KTHREAD) return 0;
  struct signal_struct___exit *sig = (void *)p->signal;
  if (!sig || sig->live.counter != 0) return 0; /* not the group's last thread */
  struct ondara_task_record *r = bpf_ringbuf_reserve(&task_exits, sizeof *r, 0);
  if (!r) {
    __u32 zero = 0;
    __u64 *lost = bpf_map_lookup_elem(&task_exits_lost, &zero);
    if (lost) __sync_fetch_and_add(lost, 1);
    return 0;
  }
  __builtin_memset(r, 0, sizeof *r);
  read_thread(p, r);
  read_group(p, r);
  struct task_struct *leader = p->group_leader;
  if (leader && leader != p) {
    /* A leader that ended before its group is a zombie whose counters are still its own: they
     * are folded into the group's only when the group is reaped. */
    add_thread(leader, r);
    r->pid = leader->pid;
    r->start_boottime_ns = leader->start_boottime;
    __builtin_memcpy(r->comm, leader->comm, sizeof r->comm);
    r->comm[sizeof r->comm - 1] = 0;
  }
  r->kind |= ONDARA_TASK_THREADS_SUMMED;
  /* No wake-up: the reader drains the ring at each pass and never waits on it. */
  bpf_ringbuf_submit(r, BPF_RB_NO_WAKEUP);
  return 0;
}
