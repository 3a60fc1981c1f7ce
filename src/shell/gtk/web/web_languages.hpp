#pragma once
// The web views' preferred languages, taken from the user's locale as GLib reads it (LANGUAGE,
// LC_ALL, LC_MESSAGES, LANG): what a page sees in navigator.languages and Accept-Language.
#include <string>
#include <vector>

typedef struct _WebKitWebContext WebKitWebContext;

namespace kv::shell::gtk {
// Language tags from GLib's language names, most wanted first: "pt_BR.UTF-8" gives "pt-BR";
// codesets and modifiers are dropped, "C" and "POSIX" skipped, repeats kept once.
std::vector<std::string> preferred_languages(const char* const* glib_names);
// Sets the context's preferred languages from g_get_language_names(); leaves the web view's own
// default when the locale names none.
void apply_preferred_languages(WebKitWebContext* context);
}  // namespace kv::shell::gtk
