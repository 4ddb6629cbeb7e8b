// SPDX-License-Identifier: GPL-2.0
/* One walk over every process of the machine, from one run of the program: each process's record
 * (its live threads summed in the kernel) written straight into an array the reader maps, with no
 * per-task lookup, reference or copy through the iterator's buffer. The walk runs when the
 * iterator, attached to a single task, visits that task. Needs the open-coded task iterators
 * (Linux 6.7 on); an object of its own, so that a kernel without them still loads the others. */

#define ONDARA_COUNTERS_SIDE_BY_SIDE_ONLY 1
#include "task_read.bpf.h"

char LICENSE[] SEC("license") = "GPL";

struct bpf_iter_task {
  __u64 __opaque[3];
} __attribute__((aligned(8)));

extern int bpf_iter_task_new(struct bpf_iter_task *it, struct task_struct *task, unsigned int flags) __ksym;
extern struct task_struct *bpf_iter_task_next(struct bpf_iter_task *it) __ksym;
extern void bpf_iter_task_destroy(struct bpf_iter_task *it) __ksym;
extern struct task_struct *bpf_task_acquire(struct task_struct *p) __ksym;
extern void bpf_task_release(struct task_struct *p) __ksym;

#define TASK_ITER_ALL_PROCS 0
#define TASK_ITER_PROC_THREADS 2

/* The records, one per process; the loader sets the room (entries). */
struct {
  __uint(type, BPF_MAP_TYPE_ARRAY);
  __uint(map_flags, BPF_F_MMAPABLE);
  __uint(max_entries, 1);
  __type(key, __u32);
  __type(value, struct ondara_task_record);
} walked SEC(".maps");

struct {
  __uint(type, BPF_MAP_TYPE_ARRAY);
  __uint(map_flags, BPF_F_MMAPABLE);
  __uint(max_entries, 1);
  __type(key, __u32);
  __type(value, struct ondara_walk_state);
} walk_state SEC(".maps");

SEC("iter/task")
int walk_tasks(struct bpf_iter__task *ctx) {
  if (!ctx->task) return 0;
  __u32 zero = 0;
  struct ondara_walk_state *state = bpf_map_lookup_elem(&walk_state, &zero);
  if (!state) return 0;
  /* The count lives in the map, not on the stack: a count the verifier knew exactly would be a
   * new state at every turn of the loop. */
  state->count = 0;
  state->stopped = 0;
  learn_offsets();
  struct bpf_iter_task procs;
  struct task_struct *p;
  bpf_iter_task_new(&procs, 0, TASK_ITER_ALL_PROCS);
  while ((p = bpf_iter_task_next(&procs))) {
    if (p->pid == 0) continue; /* the idle task the walk starts from */
    __u32 at = state->count;
    struct ondara_task_record *r = bpf_map_lookup_elem(&walked, &at);
    if (!r) {
      state->stopped = ONDARA_WALK_FULL;
      break;
    }
    /* What this slot held: a process's whole record from an earlier walk, or not. */
    const __u32 was_whole = r->kind & ONDARA_TASK_THREADS_SUMMED;
    const __s32 was_tgid = r->tgid;
    const __u64 was_start = r->start_boottime_ns;
    const __u64 was_cpu = r->dead_sum_exec_runtime_ns + r->sum_exec_runtime_ns;
    const __u32 was_euid = r->euid;
    const __u32 was_exe = r->kind & (ONDARA_TASK_EXE | ONDARA_TASK_EXE_NAME);
    const __u64 was_dev = r->exe_dev;
    const __u64 was_ino = r->exe_ino;
    /* All but the executable's name, which stands where the executable does (below). */
    __builtin_memset(r, 0, __builtin_offsetof(struct ondara_task_record, exe_name));
    read_thread(p, r);
    read_group(p, r);
    if (!(r->task_flags & PF_KTHREAD) && p->mm && !(r->kind & ONDARA_TASK_MEMORY) &&
        bpf_core_field_exists(p->mm->rss_stat) &&
        !bpf_core_field_exists(((struct mm_struct___old *)p->mm)->rss_stat)) {
      /* Memory counters laid out otherwise than this walk reads them: the per-task iterator
       * reads this kernel. */
      state->stopped = ONDARA_WALK_UNREADABLE;
      break;
    }
    __u32 run = running(r->state, r->exit_state);
    int summed = 1; /* every live thread is in the sums */
    /* The other live threads; a lone thread that still runs has none. */
    if (r->nr_threads > 1 || r->exit_state != 0) {
      /* The thread walk takes a held task. */
      struct task_struct *held = bpf_task_acquire(p);
      summed = held != 0;
      if (held) {
        struct bpf_iter_task threads;
        struct task_struct *t;
        bpf_iter_task_new(&threads, held, TASK_ITER_PROC_THREADS);
        while ((t = bpf_iter_task_next(&threads))) {
          if (t == held) continue;
          add_thread(t, r);
          run += running(run_state(t), (__u32)t->exit_state);
        }
        bpf_iter_task_destroy(&threads);
        bpf_task_release(held);
      }
    }
    r->running = run;
    r->kind |= ONDARA_TASK_THREADS_SUMMED;
    /* Only the process itself changes its executable (exec, or the prctl that sets it) and its
     * credentials, and not without running: a run whose CPU time stands where this slot last saw
     * it has both as they were read then. Otherwise, most often a process that ran, they are
     * read (each a load that misses the cache for nearly every process). A thread that runs now
     * has run time the scheduler has not yet added to its sum (it adds it at the tick or when the
     * thread stops), so one just woken may have changed both since: a running thread moves the
     * compared time past any the slot can hold (CPU time never goes back within a run). Added,
     * not tested, so that the verifier has no branch more to follow. */
    const __u64 moved = ((__u64)r->running) << 40;
    const int idle = summed && was_whole && was_tgid == r->tgid && was_start == r->start_boottime_ns &&
                     was_cpu == r->dead_sum_exec_runtime_ns + r->sum_exec_runtime_ns + moved;
    if (idle) {
      r->euid = was_euid;
    } else {
      read_credentials(p, r);
    }
    if (r->kind & ONDARA_TASK_MEMORY) {
      if (idle && (was_exe & ONDARA_TASK_EXE)) {
        r->exe_dev = was_dev;
        r->exe_ino = was_ino;
        r->kind |= was_exe;
      } else {
        struct mm_struct *mm = p->mm;
        if (mm) read_executable(mm, r);
      }
    }
    state->count = at + 1;
  }
  bpf_iter_task_destroy(&procs);
  state->walks++;
  return 0;
}
