#include "shell/store.hpp"

#include <fmt/format.h>

#include <fstream>
#include <string_view>
#include <vector>

#include "support/atomic_file.hpp"
#include "support/log.hpp"
#include "support/strict_json.hpp"
#include "support/utf8.hpp"

namespace kv::shell {
namespace {
constexpr std::string_view kTarget = "orvanta_client_lib::shell";

// Read as one that is not JSON: the store starts empty and the next save replaces the file.
void ignore_file(const std::filesystem::path& file, std::string_view why) {
  log::warn(kTarget, "Store file {} ignored: {}", repair_utf8(file.native()), why);
}
}  // namespace

Store::Store(std::filesystem::path file) : file_(std::move(file)) {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return;
  // One byte past the limit tells a file at the limit from a larger one.
  std::string text(STORE_MAX_BYTES + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > STORE_MAX_BYTES) {
    ignore_file(file_, fmt::format("larger than {} bytes", STORE_MAX_BYTES));
    return;
  }
  // As lenient as the library's own reader: a byte-order mark is skipped and of a key given
  // twice the last value is kept; only the depth is limited.
  std::string_view body = text;
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  std::vector<std::string> repeated;
  StrictJsonError error{StrictJsonError::Kind::Syntax, {}};
  auto parsed = parse_json_noting_repeats<nlohmann::ordered_json>(body, repeated, STORE_MAX_DEPTH, &error);
  if (!parsed) {
    if (error.kind == StrictJsonError::Kind::TooDeep)
      ignore_file(file_, fmt::format("nested deeper than {} levels", STORE_MAX_DEPTH));
    return;
  }
  if (parsed->is_object()) object_ = std::move(*parsed);
}

std::optional<nlohmann::json> Store::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = object_.find(key);
  if (it == object_.end()) return std::nullopt;
  return nlohmann::json(*it);
}

void Store::set(const std::string& key, nlohmann::ordered_json value) {
  std::lock_guard lock(mutex_);
  object_[key] = std::move(value);
}

void Store::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  object_.erase(key);
}

Status Store::save() const {
  std::lock_guard lock(mutex_);
  return write_locked();
}

Status Store::update(const std::function<bool(nlohmann::ordered_json&)>& edit) {
  std::lock_guard lock(mutex_);
  if (!edit(object_)) return ok();
  return write_locked();
}

Status Store::write_locked() const {
  auto dir = file_.parent_path();
  if (!dir.empty() && !std::filesystem::exists(dir)) {
    if (auto s = ensure_private_dir(dir); !s) return s;
  }
  // Saved after every upload: the writer that reuses its spare instead of a new file per save.
  return rewrite_file_atomic(file_, object_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace), 0600);
}

}  // namespace kv::shell
