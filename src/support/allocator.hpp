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

// Hands the memory the allocator keeps freed, in every arena, back to the system (glibc's
// malloc_trim). A burst of work leaves its freed memory held for the process's life otherwise.
// Answers whether any was given back; false with an allocator other than glibc's.
bool give_back_free_memory();

}  // namespace kv
