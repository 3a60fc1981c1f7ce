#pragma once
// The embedded web pages: brotli-compressed files keyed by URL path, and the script-source hashes
// that go with them. The table itself is generated at build time from ui/dist.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kv::config {

struct AssetEntry {
  std::string_view key;                // URL path, beginning with "/"
  std::span<const std::uint8_t> data;  // one brotli stream
};

// Exact-key lookups over constant data; no lock needed.
class AssetTable {
 public:
  constexpr AssetTable() = default;
  constexpr explicit AssetTable(std::span<const AssetEntry> entries) : entries_(entries) {}
  const AssetEntry* find(std::string_view key) const;
  std::span<const AssetEntry> entries() const { return entries_; }

 private:
  std::span<const AssetEntry> entries_;
};

// "'sha256-<base64>'" of each decoded script, in the order of the scripts' keys.
using ScriptHashes = std::span<const std::string_view>;

struct AssetStore {
  AssetTable table;
  ScriptHashes script_hashes;
};

// The pages compiled into this program (the generated source, target kv_embedded_assets).
const AssetStore& embedded_assets();

}  // namespace kv::config
