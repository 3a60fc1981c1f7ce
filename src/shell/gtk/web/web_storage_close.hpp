#pragma once
// The end of the pages' website data at a quit. WebKit's network process keeps the local storage
// and commits what a page wrote only a little later; it commits at once when the web context that
// owns it goes away, and then ends.
#include <chrono>
#include <string>

typedef struct _WebKitWebContext WebKitWebContext;

namespace kv::shell::gtk {
// Releases `context` (left null) and waits, at most `budget`, until WebKit's network process has
// ended, so that the pages' storage is on disk before the program ends; no wait when no network
// process runs. Main thread, after the web views are gone.
void close_web_storage(WebKitWebContext*& context, std::chrono::milliseconds budget);

// The whole text of a /proc file; empty when it cannot be read to its end, as when its process
// ends while it is read (ESRCH), which a stream read would throw on.
std::string read_proc_text(const std::string& path);
}  // namespace kv::shell::gtk
