#pragma once
#include <string>
#include <string_view>

namespace kv::config {
// The media type of an embedded file: pages, scripts, style sheets and SVG by their name;
// pictures (and anything else) by their content, whatever their name says.
std::string media_type_for(std::string_view key, std::string_view bytes);
}  // namespace kv::config
