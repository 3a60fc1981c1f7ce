/*
 * Serves requests to the local origin: a raw URL path is percent-decoded, mapped to an asset key
 * by trying a fixed list of candidates that ends at the main page, and the chosen entry is
 * brotli-decoded and typed by media_type_for. resolve_asset does the mapping alone, without
 * decoding.
 */
#include "config/serve_asset.hpp"

#include <algorithm>

#include "config/brotli_decode.hpp"
#include "config/media_type.hpp"
#include "support/utf8.hpp"

namespace kv::config {
namespace {

// Returns -1 for any character that is not a hex digit; percent_decode then copies the "%"
// unchanged.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" becomes its byte; a "%" without two hex digits stays as it is. Bytes that do not form
// UTF-8 become replacement characters.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    // Two characters must follow the "%", so a trailing "%4" stays as typed.
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // For example "%41" becomes "A", and "%20" becomes a space.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return repair_utf8(out);
}

}  // namespace

const AssetEntry* AssetTable::find(std::string_view key) const {
  // A linear scan comparing whole keys, so the first entry with an equal key is returned.
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const AssetEntry& e) { return e.key == key; });
  return it == entries_.end() ? nullptr : &*it;
}

const AssetEntry* resolve_asset(const AssetTable& table, std::string_view raw) {
  // Only one trailing slash is dropped, so "/overlay/" looks up the same keys as "/overlay".
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path = percent_decode(raw);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    // One leading slash is removed because the key below adds exactly one back.
    path.erase(0, 1);
  }
  const std::string key = "/" + path;
  // For "/overlay" the lookups are "/overlay", "/overlay.html", "/overlay/index.html" and then
  // "/index.html", and the first one found wins.
  for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (const AssetEntry* e = table.find(candidate)) return e;
  }
  return nullptr;
}

Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view path) {
  const AssetEntry* entry = resolve_asset(table, path);
  // resolve_asset fails only when even "/index.html" is missing, which is what this message
  // reports.
  if (!entry) return fail("asset table holds no /index.html");
  auto bytes = brotli_decode(entry->data);
  if (!bytes) return fail(bytes.error().context("embedded asset " + std::string(entry->key)));
  std::string type = media_type_for(entry->key, *bytes);
  return ServedAsset{std::move(*bytes), std::move(type)};
}

}  // namespace kv::config
