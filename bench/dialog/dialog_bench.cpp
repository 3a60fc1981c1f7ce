// Benchmark of a message box with a long text (a page's alert of a long error body): for texts of
// 100 KB, 1 MB and 10 MB in three shapes (prose, one long word, short lines), the longest the main
// loop is held from the box's show until it has been drawn and settled (wall time and the main
// thread's CPU time), as the program shows it (GtkDialogs::message: the text cut to what a box
// shows) and, with `whole`, as GTK shows the whole text (the reference: what the program did before
// the cut; 10 MB takes minutes). Goal: at most 50 ms for every text as the program shows it.
// Needs a display: tests/support/on-display.sh build/bench/dialog/bench_dialog [whole] [sizes...]
#include <gtk/gtk.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bench_timing.hpp"
#include "shell/gtk/gtk_facilities.hpp"

namespace {
using Clock = std::chrono::steady_clock;
constexpr double kGoalMs = 50.0;
constexpr int kRounds = 3;

struct Held {
  double wall_ms = 0, cpu_ms = 0;
};

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Runs the main loop for `settle` after `show`, answering the longest single hold of the loop
// (the show counted as one).
template <class Show>
Held longest_hold(Show&& show, std::chrono::milliseconds settle) {
  Held h;
  auto wall = Clock::now();
  double cpu = kv::bench::thread_cpu_ns();
  show();
  h.wall_ms = ms_since(wall);
  h.cpu_ms = (kv::bench::thread_cpu_ns() - cpu) / 1e6;
  const auto end = Clock::now() + settle;
  while (Clock::now() < end) {
    wall = Clock::now();
    cpu = kv::bench::thread_cpu_ns();
    g_main_context_iteration(nullptr, FALSE);
    h.wall_ms = std::max(h.wall_ms, ms_since(wall));
    h.cpu_ms = std::max(h.cpu_ms, (kv::bench::thread_cpu_ns() - cpu) / 1e6);
    g_usleep(1000);
  }
  return h;
}

std::string text_of(std::string_view unit, std::size_t bytes) {
  std::string s;
  s.reserve(bytes + unit.size());
  while (s.size() < bytes) s += unit;
  s.resize(bytes);
  // Never end inside a character.
  while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80) s.pop_back();
  if (!s.empty() && static_cast<unsigned char>(s.back()) >= 0xC0) s.pop_back();
  return s;
}

void close_boxes() {
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next)
    if (GTK_IS_MESSAGE_DIALOG(l->data)) gtk_widget_destroy(GTK_WIDGET(l->data));
  g_list_free(all);
  while (gtk_events_pending()) gtk_main_iteration();
}
}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    fmt::print(stderr, "bench_dialog needs a display (tests/support/on-display.sh)\n");
    return 2;
  }
  bool whole = false;
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "whole") whole = true;
    else sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  }
  if (sizes.empty()) sizes = {100'000, 1'000'000, 10'000'000};

  GtkWidget* parent = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(parent), 900, 650);
  gtk_widget_show(parent);
  while (gtk_events_pending()) gtk_main_iteration();
  kv::shell::gtk::GtkDialogs dialogs("Kerbvane Desktop");
  dialogs.set_parent(GTK_WINDOW(parent));
  // The first box loads the theme and the fonts: not counted.
  dialogs.message("", "warm-up", "info");
  close_boxes();

  const struct {
    const char* name;
    std::string_view unit;
  } shapes[] = {{"prose", "Falha no envio: corpo da resposta do serviço. "}, {"one word", "x"}, {"lines", "linha\n"}};
  bool met = true;
  fmt::print("{:>10} {:>9} {:>7}  {:>14} {:>14}\n", "bytes", "shape", "form", "held wall ms", "held cpu ms");
  for (std::size_t bytes : sizes) {
    for (const auto& shape : shapes) {
      const std::string text = text_of(shape.unit, bytes);
      for (bool cut : {true, false}) {
        if (!cut && !whole) continue;
        std::vector<Held> runs;
        for (int r = 0; r < (cut ? kRounds : 1); ++r) {
          runs.push_back(longest_hold(
              [&] {
                if (cut) {
                  dialogs.message("", text, "error");
                } else {
                  GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(parent), GTK_DIALOG_DESTROY_WITH_PARENT,
                                                          GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.c_str());
                  gtk_widget_show(box);
                }
              },
              std::chrono::milliseconds(500)));
          close_boxes();
        }
        // The median round.
        std::sort(runs.begin(), runs.end(), [](const Held& a, const Held& b) { return a.wall_ms < b.wall_ms; });
        const Held& m = runs[runs.size() / 2];
        if (cut && m.wall_ms > kGoalMs) met = false;
        fmt::print("{:>10} {:>9} {:>7}  {:>14.1f} {:>14.1f}\n", bytes, shape.name, cut ? "shown" : "whole", m.wall_ms,
                   m.cpu_ms);
        std::fflush(stdout);
      }
    }
  }
  fmt::print("goal (every box as shown held the loop at most {} ms): {}\n", kGoalMs, met ? "met" : "NOT met");
  gtk_widget_destroy(parent);
  return met ? 0 : 1;
}
