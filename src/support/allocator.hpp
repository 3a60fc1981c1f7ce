#pragma once
// The process's memory allocator, set once at start before any thread is made.

namespace kv {

// The most malloc arenas the process keeps. glibc makes one per thread up to eight per core; the
// runtime's workers, the queue's thread and the blocking pool then each keep the memory they
// freed, and a backlog handled by all of them leaves it spread over every arena. Two serve the
// program's threads as well (each still has its own small-block cache).
inline constexpr int MALLOC_ARENA_LIMIT = 2;

// Limits the arenas to MALLOC_ARENA_LIMIT; no effect with an allocator other than glibc's.
void limit_malloc_arenas();

}  // namespace kv
