/*
 * Turns GLib's language names into the web context's preferred language tags, in GLib's order.
 */
#include "shell/gtk/web/web_languages.hpp"

#include <webkit2/webkit2.h>

#include <algorithm>

namespace kv::shell::gtk {

std::vector<std::string> preferred_languages(const char* const* glib_names) {
  std::vector<std::string> out;
  for (const char* const* n = glib_names; n && *n; ++n) {
    std::string tag(*n);
    // Example: en_US@euro becomes en_US, then en-US; a name starting with '.' becomes empty and is
    // skipped.
    tag = tag.substr(0, tag.find_first_of(".@"));
    if (tag.empty() || tag == "C" || tag == "POSIX") continue;
    std::replace(tag.begin(), tag.end(), '_', '-');
    bool plain = std::all_of(tag.begin(), tag.end(), [](unsigned char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
    // en_US.UTF-8 followed by en_US both give en-US, which is kept once.
    if (!plain || std::find(out.begin(), out.end(), tag) != out.end()) continue;
    out.push_back(std::move(tag));
  }
  return out;
}

void apply_preferred_languages(WebKitWebContext* context) {
  auto tags = preferred_languages(g_get_language_names());
  if (tags.empty()) return;
  std::vector<const char*> list;
  for (const auto& t : tags) list.push_back(t.c_str());
  // The list is null-terminated, and its pointers stay valid while tags lives, through the call.
  list.push_back(nullptr);
  webkit_web_context_set_preferred_languages(context, list.data());
}

}  // namespace kv::shell::gtk
