#pragma once
// One JSON object kept in one file: loaded on first open (missing, unreadable, over the size or
// depth limit: empty), every save written atomically, 0600. Each operation is serialised on the
// store's object.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "support/result.hpp"

namespace kv::shell {

// Far above any file the program writes: a larger file, or one nested deeper, is read as one that
// is not JSON, so outside text can never make a load or a save unbounded.
inline constexpr size_t STORE_MAX_BYTES = 1024 * 1024;
inline constexpr size_t STORE_MAX_DEPTH = 128;

class Store {
 public:
  explicit Store(std::filesystem::path file);
  std::optional<nlohmann::json> get(const std::string& key) const;
  // Records keep their field order in the file; other values are written as they come.
  void set(const std::string& key, nlohmann::ordered_json value);
  void remove(const std::string& key);
  // Writes the whole object (two-space indentation).
  Status save() const;
  // Lets `edit` change the object, then writes it, with no other operation of the store in
  // between. An `edit` that answers false has changed nothing: nothing is written.
  Status update(const std::function<bool(nlohmann::ordered_json&)>& edit);
  const std::filesystem::path& path() const { return file_; }

 private:
  Status write_locked() const;

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  nlohmann::ordered_json object_ = nlohmann::ordered_json::object();
};

}  // namespace kv::shell
