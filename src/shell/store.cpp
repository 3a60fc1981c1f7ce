#include "shell/store.hpp"

#include <fstream>
#include <sstream>

#include "support/atomic_file.hpp"

namespace kv::shell {

Store::Store(std::filesystem::path file) : file_(std::move(file)) {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return;
  std::stringstream ss;
  ss << in.rdbuf();
  auto parsed = nlohmann::json::parse(ss.str(), nullptr, false);
  if (!parsed.is_discarded() && parsed.is_object()) object_ = std::move(parsed);
}

std::optional<nlohmann::json> Store::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = object_.find(key);
  if (it == object_.end()) return std::nullopt;
  return *it;
}

void Store::set(const std::string& key, nlohmann::json value) {
  std::lock_guard lock(mutex_);
  object_[key] = std::move(value);
}

void Store::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  object_.erase(key);
}

Status Store::save() const {
  std::lock_guard lock(mutex_);
  auto dir = file_.parent_path();
  if (!dir.empty() && !std::filesystem::exists(dir)) {
    if (auto s = ensure_private_dir(dir); !s) return s;
  }
  return write_file_atomic(file_, object_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace), 0600);
}

}  // namespace kv::shell
