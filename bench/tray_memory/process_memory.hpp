#pragma once
// The memory of a process tree as a system monitor shows it, from /proc/<pid>/smaps_rollup: each
// process by its role (the program or the reference window, its web processes in the order they
// started, the network process, the sandbox's helpers together).
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kv::bench {

struct Memory {
  uint64_t rss_kb = 0;
  uint64_t pss_kb = 0;
  uint64_t private_kb = 0;    // Private_Clean + Private_Dirty: pages no other process maps
  uint64_t anonymous_kb = 0;  // the heaps, the JavaScript heap and the stacks
  Memory& operator+=(const Memory& o) {
    rss_kb += o.rss_kb, pss_kb += o.pss_kb, private_kb += o.private_kb, anonymous_kb += o.anonymous_kb;
    return *this;
  }
};

// One process, zeros when it is gone.
Memory process_memory(pid_t pid);

struct RoleMemory {
  std::string role;  // "program", "web process 1", "network process", "sandbox helpers"
  int processes = 0;
  Memory memory;
};

struct TreeMemory {
  std::vector<RoleMemory> roles;
  Memory total;
  // The web processes in the order they started.
  std::vector<pid_t> web;
  const RoleMemory* role(const std::string& name) const;
};

// `root` and every process below it; `root_role` names the root's row.
TreeMemory tree_memory(pid_t root, const std::string& root_role);

}  // namespace kv::bench
