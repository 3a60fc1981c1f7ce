#pragma once
// The backlog in the real program under Xvfb (test builds): signed in, uploading to the benchmark's
// sink, with the dashboard shown, with the settings page shown instead (no dashboard: no
// refreshes and no listeners of the sync events, the run without pages), or with the dashboard
// closed to the tray (hidden, as the program mostly runs). The waiting sessions are
// pending rows of the program's queue file, their files outside the watched folder: a backlog laid
// before the start, or one the benchmark keeps topped up to the same number as uploads finish.
// CPU is read from /proc: the program's own process apart from its web processes (every process
// below it).
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "upload_sink.hpp"

namespace kv::test {
class TempHome;
}

namespace kv::bench {

// What window `main` shows while the program runs.
enum class PageShown { dashboard, settings, hidden_dashboard };

struct ProgramRun {
  PageShown page = PageShown::dashboard;
  int waiting = 10;
  bool topped_up = true;  // kept at `waiting` pending rows; else laid once and drained
  int measured = 300;     // uploads measured, after a warm-up
};

struct ProgramFigures {
  double program_ms = 0;      // CPU of the program's own process per upload
  double web_ms = 0;          // CPU of its web processes per upload
  double requests = 0;        // requests to the service other than uploads, per upload
  double rss_growth_mib = 0;  // the program's largest RSS over the measured uploads, less its RSS at their start
  int uploads = 0;
  // No web process ended or started meanwhile (one that ends takes its CPU along).
  bool same_web_processes = true;
};

// One run in a fresh home; none (with the reason printed) when the program or its uploads did
// not come.
std::optional<ProgramFigures> run_backlog_in_program(int port, const SinkShared& counts, const ProgramRun& run);

// Where a drain's backlog waits before the start: pending rows of the program's queue (their
// files outside the watched folder), or session files in the watched iRacing folder, old enough to
// be stable and without rows, which the start-up scan finds.
enum class Backlog { rows, files };

// What a backlog laid before the start leaves behind once it is drained with the dashboard shown,
// from the log's "Application setup complete" (the uploads start then).
struct DrainFigures {
  double rss_growth_mib = 0;   // RSS a while after the last upload, less the RSS at setup's end
  double peak_growth_mib = 0;  // the largest RSS meanwhile, less the same
  double idle_growth_mib = 0;  // RSS after the idle time that follows, less the same (no idle: as rss_growth_mib)
  double program_ms = 0;       // CPU of the program's own process per upload, setup's end to the last upload
  int uploads = 0;
};

// One drain of `waiting` sessions in a fresh home, then `idle` with nothing to do; none (with the
// reason printed) when the program or its uploads did not come. With KV_BENCH_HEAPTRACK set, heaptrack
// records the program's allocations from before setup's end into "<KV_BENCH_HEAPTRACK>.<waiting>.zst".
std::optional<DrainFigures> drain_backlog_in_program(int port, const SinkShared& counts, int waiting, Backlog backlog,
                                                     std::chrono::seconds idle = std::chrono::seconds(0));

// Signed in with nothing waiting and the dashboard closed to the tray: the service requests (its
// health and the account usage; the session check comes at the start and every 600 s) a minute
// over `idle` from the moment the page is hidden; none when the program or its page did not come.
std::optional<double> idle_hidden_requests_per_minute(int port, const SinkShared& counts, std::chrono::seconds idle);

}  // namespace kv::bench
