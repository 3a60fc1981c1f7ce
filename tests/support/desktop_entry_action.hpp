#pragma once
// The Exec of an action of a desktop entry file, split at its spaces, as a launcher runs it.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kv::test {

inline std::vector<std::string> desktop_action_exec(const std::filesystem::path& entry, const std::string& action) {
  std::ifstream in(entry);
  std::string line;
  bool in_action = false;
  while (std::getline(in, line)) {
    if (line.starts_with("[")) in_action = line == "[Desktop Action " + action + "]";
    if (in_action && line.starts_with("Exec=")) {
      std::vector<std::string> words;
      std::istringstream s(line.substr(5));
      for (std::string w; s >> w;) words.push_back(w);
      return words;
    }
  }
  return {};
}

}  // namespace kv::test
