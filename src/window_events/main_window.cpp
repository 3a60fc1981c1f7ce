#include "window_events/main_window.hpp"

#include "support/log.hpp"

namespace kv {
namespace {
constexpr std::string_view kTarget = "orvanta_client_lib";

// A failed step must not keep the next one from being tried.
template <class F>
void attempt(F f) {
  try {
    f();
  } catch (...) {
  }
}
}  // namespace

void show_main_window(shell::App& app) {
  auto w = app.window(std::string(kMainWindowLabel));
  if (!w) return;
  attempt([&] { w->show(); });
  attempt([&] { w->unminimize(); });
  attempt([&] { w->set_focus(); });
}

void handle_second_instance(shell::App& app, const std::vector<std::string>&, const std::string&) {
  log::info(kTarget, "Second instance blocked; focusing main window");
  show_main_window(app);
}

}  // namespace kv
