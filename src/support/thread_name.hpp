#pragma once
// Names the calling thread as tools show it (top -H, /proc/<pid>/task/<tid>/comm); at most 15 bytes.
#include <pthread.h>

namespace kv {

inline void name_this_thread(const char* name) { ::pthread_setname_np(::pthread_self(), name); }

}  // namespace kv
