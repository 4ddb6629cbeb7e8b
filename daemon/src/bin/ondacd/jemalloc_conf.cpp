// jemalloc's settings for the daemon, read by the allocator before the first allocation: one
// arena for all threads (the daemon's threads take turns; an arena each would keep a free list
// each), and memory given back to the system as soon as it is free, so that the lists of a pass
// that had more processes than the next do not stay resident.
extern "C" {
// NOLINTNEXTLINE: the name and type are jemalloc's.
const char* malloc_conf = "narenas:1,dirty_decay_ms:0,muzzy_decay_ms:0";
}
