/* The records the kernel task iterators hand to user space, shared by the BPF program (C) and its
 * reader (C++). Plain fixed-size structs of fixed-width fields, written one per task with
 * bpf_seq_write: a reader takes them as they come, in whole records. */
#ifndef ONDARA_TASK_RECORD_H
#define ONDARA_TASK_RECORD_H

#include <linux/types.h>

/* Bits of `ondara_task_record.kind`. */
#define ONDARA_TASK_GROUP 0x1u        /* a thread group's leader: the group fields below are set */
#define ONDARA_TASK_IO 0x2u           /* the I/O accounting fields are set (kernel keeps them) */
#define ONDARA_TASK_MEMORY 0x4u       /* the group has memory (not a kernel thread, not exiting) */
#define ONDARA_TASK_EXE 0x8u          /* the executable's device and inode are set */
#define ONDARA_TASK_MEMORY_EXACT 0x10u /* the memory counters were summed over every processor */
#define ONDARA_TASK_THREADS_SUMMED 0x20u /* a walked group: the thread fields hold every live thread's
                                           sums, `running` how many of them run */
#define ONDARA_TASK_EXE_NAME 0x40u     /* `exe_name` holds the executable file's name */

/* One task (thread). Counters are the kernel's own units: times in nanoseconds, memory in pages,
 * the start time in nanoseconds since boot, the device in the kernel's internal encoding. */
struct ondara_task_record {
  __s32 pid; /* the thread's id */
  __s32 tgid;
  __s32 parent_tgid; /* the real parent's thread group */
  __u32 task_flags;
  __u32 state;      /* the task's run state bits */
  __u32 exit_state; /* zombie or dead bits */
  __u32 policy;
  __s32 prio; /* the kernel's 0..139 priority */
  __u64 start_boottime_ns;
  char comm[16];
  __u64 sum_exec_runtime_ns;
  __u64 utime_ns;
  __u64 stime_ns;
  __u64 nvcsw;
  __u64 nivcsw;
  __u64 min_flt;
  __u64 maj_flt;
  __u64 read_bytes;
  __u64 write_bytes;
  __u64 wchar;

  /* Leaders only: the group's sums for threads that have ended, its children's, its memory. */
  __u32 kind;
  __u32 nr_threads;
  __u32 euid;
  __u32 running; /* walked groups only: live threads that run or wait to run */
  __u64 dead_sum_exec_runtime_ns;
  __u64 dead_utime_ns;
  __u64 dead_stime_ns;
  __u64 dead_nvcsw;
  __u64 dead_nivcsw;
  __u64 dead_min_flt;
  __u64 dead_maj_flt;
  __u64 dead_read_bytes;
  __u64 dead_write_bytes;
  __u64 dead_wchar;
  __u64 child_utime_ns;
  __u64 child_stime_ns;
  __u64 child_maj_flt;
  /* Reaped children's disk I/O, which the dead_ sums above include, in 512-byte blocks (each
   * child's bytes rounded down on its own). */
  __u64 child_read_blocks;
  __u64 child_write_blocks;
  __u64 file_pages;
  __u64 anon_pages;
  __u64 swap_entries;
  __u64 shmem_pages;
  __u64 total_vm_pages;
  __u64 exe_dev;
  __u64 exe_ino;
  /* The executable file's own name, read only where the task's name fills its 15 bytes (and so
   * may be cut from a longer one), and only when it fits here whole. Last, so that a walk that
   * finds the executable as it was need not write it again. */
  char exe_name[64];
};

/* What one walk over every process wrote. */
struct ondara_walk_state {
  __u32 count;   /* records written */
  __u32 stopped; /* 0, or why the walk stopped short (below) */
  __u32 walks;   /* walks run so far: a reader learns that its walk ran */
  __u32 reserved;
};
#define ONDARA_WALK_FULL 1u       /* more processes than the records have room for */
#define ONDARA_WALK_UNREADABLE 2u /* this kernel's memory counters cannot be read by the walk */

/* One live process (thread group leader, not a kernel thread). */
struct ondara_leader_record {
  __s32 tgid;
  __u32 exit_state; /* zombie or dead bits: the run has ended */
  __u64 start_boottime_ns;
};

/* One socket descriptor of one process, and the socket's connection as far as a scan shows it:
 * set for TCP (stream) and UDP (datagram) sockets over IPv4 and IPv6, `family` 0 for every other
 * socket and for one whose kernel socket was gone or changed hands while it was read. */
struct ondara_socket_record {
  __s32 tgid;
  __u32 fd;
  __u64 inode;
  __u32 netns;      /* the socket's network namespace (its inode number); 0 when unknown */
  __u16 family;     /* AF_INET, AF_INET6, or 0 (above) */
  __u8 protocol;    /* IPPROTO_TCP or IPPROTO_UDP */
  __u8 state;       /* the kernel's TCP state number (UDP uses the same numbering) */
  __u16 local_port; /* host order */
  __u16 remote_port; /* host order */
  __u32 reserved;
  __u8 remote[16];  /* network order; IPv4 in the first 4 bytes, IPv6 (mapped ones too) whole */
};

/* One descriptor of one process open on a character device of the DRM major (a GPU's client). */
struct ondara_drm_record {
  __s32 tgid;
  __u32 fd;
  __u32 rdev; /* the device, in the kernel's internal encoding: the major in the top 12 bits */
  __u32 reserved;
};

#endif
