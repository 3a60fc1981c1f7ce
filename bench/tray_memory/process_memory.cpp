/*
 * Reads memory figures of a process tree from /proc. Each process comes from smaps_rollup, and
 * descendants are sorted into web, network and helper groups by their comm prefix. tree_memory
 * adds one row per role and sums every row into the total. Web processes get one row each, in
 * start order.
 */
#include "process_memory.hpp"

#include <algorithm>
#include <sstream>

#include "process_tree.hpp"

namespace kv::bench {
namespace {

using test::descendants;
using test::read_text;
using test::stat_fields;

// comm ends with a newline; trailing newlines are trimmed so prefixes compare cleanly.
std::string command_of(pid_t pid) {
  std::string comm = read_text("/proc/" + std::to_string(pid) + "/comm");
  while (!comm.empty() && comm.back() == '\n') comm.pop_back();
  return comm;
}

// Clock ticks after boot at which the process started (field 22 of its stat).
unsigned long long start_ticks(pid_t pid) {
  auto f = stat_fields(pid);
  // 0 when the stat has too few fields, for example when the process has gone.
  return f.size() > 19 ? std::stoull(f[19]) : 0;
}

}  // namespace

Memory process_memory(pid_t pid) {
  std::istringstream in(read_text("/proc/" + std::to_string(pid) + "/smaps_rollup"));
  Memory m;
  // After the heading line of the mapping range, one "Key:  value kB" line each.
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string key;
    uint64_t kb = 0;
    // Lines that are not "key number", such as the mapping heading, are skipped.
    if (!(fields >> key >> kb)) continue;
    if (key == "Rss:") m.rss_kb = kb;
    else if (key == "Pss:") m.pss_kb = kb;
    else if (key == "Private_Clean:" || key == "Private_Dirty:") m.private_kb += kb;
    else if (key == "Anonymous:") m.anonymous_kb = kb;
  }
  return m;
}

const RoleMemory* TreeMemory::role(const std::string& name) const {
  for (const auto& r : roles)
    if (r.role == name) return &r;
  return nullptr;
}

TreeMemory tree_memory(pid_t root, const std::string& root_role) {
  TreeMemory tree;
  std::vector<pid_t> network, helpers;
  for (pid_t p : descendants(root)) {
    const std::string comm = command_of(p);
    // Prefixes are 15 characters because the kernel truncates comm to that length.
    if (comm.starts_with("WebKitWebProces")) tree.web.push_back(p);
    else if (comm.starts_with("WebKitNetworkPr")) network.push_back(p);
    else helpers.push_back(p);
  }
  // stable_sort keeps descendants' order for equal start ticks, so "web process 1" is the earliest
  // started.
  std::stable_sort(tree.web.begin(), tree.web.end(), [](pid_t a, pid_t b) { return start_ticks(a) < start_ticks(b); });
  auto add = [&](const std::string& role, const std::vector<pid_t>& pids) {
    // An empty group adds no row, so lookups by role may return nullptr.
    if (pids.empty()) return;
    RoleMemory r{role, static_cast<int>(pids.size()), {}};
    for (pid_t p : pids) r.memory += process_memory(p);
    tree.total += r.memory;
    tree.roles.push_back(std::move(r));
  };
  add(root_role, {root});
  for (size_t i = 0; i < tree.web.size(); ++i) add("web process " + std::to_string(i + 1), {tree.web[i]});
  add("network process", network);
  add("sandbox helpers", helpers);
  return tree;
}

}  // namespace kv::bench
