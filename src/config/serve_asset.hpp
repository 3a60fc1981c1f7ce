#pragma once
// Answers a page's request to the local origin from the asset table.
#include <string>
#include <string_view>

#include "config/assets.hpp"
#include "support/result.hpp"

namespace kv::config {

struct ServedAsset {
  std::string bytes;       // decoded
  std::string media_type;  // "text/html", "text/javascript", "image/jpeg", ...
};

// `path` is the request's URL path ("/", "/overlay", "/assets/main-x.js"), not yet decoded.
// Every path is answered (an unknown one with the main page); fails only when the table holds
// no main page or an entry does not decode.
Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view path);

// The key that `path` resolves to, without decoding the entry (nullptr: nothing, not even the
// main page).
const AssetEntry* resolve_asset(const AssetTable& table, std::string_view path);

}  // namespace kv::config
