// The sync engine with a backlog: the real engine on a real queue file, uploading small iRacing
// sessions to a local upload sink in a process of its own, against references run in the same
// benchmark run:
//   1. CPU per uploaded session with 10 waiting, against curl sending the same requests over one
//      connection (goal: within 4x);
//   2. the same figure with 10,000 waiting, against the figure with 10 waiting (goal: within 1.2x);
//   3. the peak RSS growth while 10,000 found sessions wait (goal: under 16 MiB);
//   4. queueing 10,000 found sessions (the scan until every one has its queue row), against the
//      sqlite3 tool running the same per-session statements in one transaction (goal: within 1.5x);
//   5. (test builds) the real program under Xvfb, signed in with the dashboard shown, 10 and 10,000
//      waiting: the CPU per upload of its own process and of its web processes, against curl and
//      against the same program with the settings page shown instead of the dashboard (goals: the
//      program's own CPU within 2x of that, 10,000 waiting within 1.2x of 10 waiting, RSS growth
//      under 16 MiB over 3,000 uploads); and with the dashboard closed to the tray (goals: the
//      program's own CPU within 1.3x and its web processes' within 1.5x of the run with the settings
//      page, and idle for 120 s at most 4 health and usage requests a minute); and a backlog of 3,000
//      laid before the start and drained with the dashboard shown, against one of 60: the RSS growth
//      from "Application setup complete" beyond the 60's (goal: at most 16 MiB) and the CPU per
//      upload against the 60's (goal: within 1.5x); once as pending rows of the queue, once as
//      files in the watched iRacing folder found by the start-up scan, each upload answered at once
//      (goals: its peak too at most 16 MiB beyond the 60's).
// Each engine scenario runs in a fresh process of its own (this program, started again with a
// scenario name), with the default log filter and the log going to /dev/null; each program run in
// a fresh home, with the default log filter.
//
//   bench_backlog [waiting sessions, default 10000] [engine | program: only those runs]
//   bench_backlog [waiting sessions] drain [runs, default 3]: only the drains of 5. j, `waiting` against 60
//   bench_backlog [waiting sessions] files [runs, default 3]: only the drains of 5. k, the same with files
//     in the watched folder (KV_BENCH_HEAPTRACK=<file> attaches heaptrack to the program)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../queue/sqlite_cli.hpp"
#include "api/client.hpp"
#include "backlog_program.hpp"
#include "backlog_sessions.hpp"
#include "bench_app.hpp"
#include "bench_memory.hpp"
#include "providers/engine/provider_reload.hpp"
#include "providers/engine/sync_engine.hpp"
#include "queue/queue_statements.hpp"
#include "queue/upload_queue.hpp"
#include "state/app_state.hpp"
#include "support/allocator.hpp"
#include "support/log.hpp"
#include "sync_engine_state/sync_engine_state.hpp"
#include "sync_engine_state/sync_events.hpp"
#include "temp_home.hpp"
#include "upload_sink.hpp"

extern char** environ;

namespace {
using namespace kv;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kFewWaiting = 10;
constexpr int kFewRounds = 30;                    // rounds of 10 sessions, after one warm-up round
constexpr int kMeasuredUploads = 300;             // uploads measured with the large backlog waiting
constexpr int kRssUploads = 3000;                 // uploads over which the program's RSS growth is measured
constexpr int kDrainFew = 60;                     // the small backlog a large one's drain is held against
constexpr int kProgramUploadDelayMs = 50;         // the sink's answer to an upload from the real program
constexpr std::chrono::seconds kIdleHidden{120};  // the hidden dashboard's idle run
constexpr std::chrono::seconds kFilesIdle{30};    // after a drain of files, before the RSS is read again
using bench::kSessionBytes;
using bench::session_name;
using bench::write_session;

double cpu_seconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return cpu_seconds(u);
}

// Times a thread of this process gave up the CPU to wait (each one a hand-off or a wait for I/O).
double process_waits() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_nvcsw);
}

// ---- the scenarios (each in a process of its own) ----

struct Engine {
  kv::test::TempHome home;
  std::filesystem::path folder = home.root() / "telemetry";
  std::unique_ptr<bench::BenchApp> app;
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::shared_ptr<SyncEngineState> sync = std::make_shared<SyncEngineState>();
  std::shared_ptr<UploadQueue> queue;

  Engine(int port, int files) {
    std::filesystem::create_directories(folder);
    for (int i = 0; i < files; ++i) write_session(folder / (session_name(i) + ".ibt"));
    app = std::make_unique<bench::BenchApp>(home.app_data());
    AppSettings s = state->read_settings();
    s.api_base_url = fmt::format("http://127.0.0.1:{}", port);
    s.acc_enabled = false;
    s.iracing_enabled = true;
    s.iracing_watch_path = folder.string();
    s.ams2_enabled = false;
    state->replace_settings(std::move(s));
    state->set_auth_session("bench-token", std::nullopt);
    app->manage(state);
    app->manage(sync);
    auto opened = open_upload_queue(home.app_data());
    if (!opened) throw std::runtime_error(opened.error().chain());
    queue = *opened;
    app->manage(queue);
  }

  void start() {
    SyncEngineTiming timing;
    timing.startup_scan_delay = std::chrono::hours(24);  // the benchmark runs the scan itself
    rt::block_on(app->runtime(), start_sync_engine(*app, timing));
  }

  size_t completed() { return app->count(std::string(EVENT_UPLOAD_COMPLETED)); }

  // Rows in the queue file, read on a connection of the benchmark's own.
  int64_t rows() {
    sqlite3* db = nullptr;
    int64_t n = -1;
    if (sqlite3_open_v2(queue->path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 1000);
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM upload_queue", -1, &st, nullptr) == SQLITE_OK &&
          sqlite3_step(st) == SQLITE_ROW)
        n = sqlite3_column_int64(st, 0);
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return n;
  }
};

// 10 sessions at a time, each round handed to the engine as a provider hands them, then uploaded.
std::map<std::string, double> run_few(int port) {
  const int total = kFewWaiting * (kFewRounds + 1);
  // Never destroyed: the engine has no stop, and its tasks still run when the figures are taken
  // (the scenario ends with _exit).
  Engine& e = *new Engine(port, total);
  e.start();
  auto sender = engine_bundle_sender(*e.sync);
  if (!sender) throw std::runtime_error("engine not started");
  double cpu0 = 0, waits0 = 0;
  for (int round = 0; round <= kFewRounds; ++round) {
    if (round == 1) {  // round 0 warms up
      cpu0 = process_cpu_seconds();
      waits0 = process_waits();
    }
    for (int i = 0; i < kFewWaiting; ++i) {
      int n = round * kFewWaiting + i;
      SessionBundle b{"iracing", session_name(n), e.folder / (session_name(n) + ".ibt"), std::nullopt, utc_now()};
      rt::block_on(e.app->runtime(), [](BundleSender s, SessionBundle b) -> rt::Task<void> {
        co_await s->async_send(asio::error_code{}, std::move(b), asio::use_awaitable);
      }(*sender, std::move(b)));
    }
    if (!e.app->wait_count(std::string(EVENT_UPLOAD_COMPLETED), static_cast<size_t>((round + 1) * kFewWaiting), 120s))
      throw std::runtime_error("uploads did not finish");
  }
  const double cpu = process_cpu_seconds() - cpu0;
  const double waits = process_waits() - waits0;
  return {{"few_cpu_ms", cpu * 1000.0 / (kFewRounds * kFewWaiting)}, {"few_waits", waits / (kFewRounds * kFewWaiting)}};
}

// `waiting` sessions found by one scan of the iRacing folder.
std::map<std::string, double> run_many(int port, int waiting) {
  Engine& e = *new Engine(port, waiting);  // never destroyed, as in run_few
  e.start();
  std::this_thread::sleep_for(200ms);  // the providers' first look at the folder
  const uint64_t rss_before = bench::status_kb("VmRSS:");
  bench::reset_peak_rss();
  auto t0 = Clock::now();
  e.app->runtime().spawn(
      [](shell::App& app) -> rt::Task<void> { (void)co_await scan_unuploaded_sessions(app); }(*e.app), "bench_scan");
  while (e.rows() < waiting) {
    if (Clock::now() - t0 > 600s) throw std::runtime_error("queueing did not finish");
    std::this_thread::sleep_for(10ms);
  }
  const double queued_s = std::chrono::duration<double>(Clock::now() - t0).count();
  const size_t c0 = e.completed();
  const double cpu0 = process_cpu_seconds();
  if (!e.app->wait_count(std::string(EVENT_UPLOAD_COMPLETED), c0 + kMeasuredUploads, 600s))
    throw std::runtime_error("uploads did not go on");
  const double cpu = process_cpu_seconds() - cpu0;
  const size_t uploaded = e.completed() - c0;
  const uint64_t peak = bench::status_kb("VmHWM:");
  return {{"many_cpu_ms", cpu * 1000.0 / static_cast<double>(uploaded)},
          {"many_queue_s", queued_s},
          {"many_rss_mib", static_cast<double>(peak > rss_before ? peak - rss_before : 0) / 1024.0},
          {"many_uploaded_while_queueing", static_cast<double>(c0)}};
}

int run_scenario(const std::string& name, int port, int waiting, const std::string& out_path) {
  limit_malloc_arenas();  // as the program's start does
  log::install(log::Filter::parse_lenient(log::kDefaultFilter), false);
  std::map<std::string, double> figures = name == "few" ? run_few(port) : run_many(port, waiting);
  log::flush();
  std::ofstream out(out_path);
  for (auto& [k, v] : figures) out << k << ' ' << fmt::format("{:.6f}", v) << '\n';
  out.close();
  ::_exit(0);  // the engine has no stop; its tasks end with the process
}

// ---- the references and the driver ----

std::optional<rusage> wait_child(pid_t pid) {
  int status = 0;
  rusage u{};
  if (wait4(pid, &status, 0, &u) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return u;
}

// CPU of one curl process sending `requests` uploads of the file over one connection.
std::optional<double> curl_cpu_seconds(int port, const std::filesystem::path& file, int requests) {
  const std::string url = fmt::format("http://127.0.0.1:{}{}/uploads/iracing-ibt", port, api::API_PREFIX);
  std::vector<std::string> args = {"curl", "-sS", "--fail", "--noproxy", "*"};
  for (int i = 0; i < requests; ++i) {
    if (i > 0) args.push_back("--next");
    for (const std::string& a : {std::string("-o"), std::string("/dev/null"), std::string("-H"),
                                 std::string("Authorization: Bearer bench-token"), std::string("-H"),
                                 std::string("X-Client-Source: ") + std::string(api::CLIENT_SOURCE_TOKEN),
                                 std::string("-F"), std::string("source=") + std::string(api::CLIENT_SOURCE_TOKEN),
                                 std::string("-F"), std::string("sim_id=iracing"), std::string("-F"),
                                 "ibt=@" + file.string() + ";type=application/octet-stream", url})
      args.push_back(a);
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return std::nullopt;
  auto u = wait_child(pid);
  if (!u) return std::nullopt;
  return cpu_seconds(*u);
}

// The statements the program runs for each found session, for `n` sessions in one transaction:
// the scan's two lookups, the dispatcher's two, the pending-row check and the insert.
std::filesystem::path write_queueing_script(const std::filesystem::path& dir, int n, bool with_sessions) {
  auto path = dir / (with_sessions ? "queueing.sql" : "queueing_empty.sql");
  std::ofstream out(path);
  out << queue_sql::kSchemaBatch << "\n";
  out << "BEGIN;\n";
  auto bind = [](std::string sql, const std::vector<std::string>& values) {
    for (size_t i = values.size(); i-- > 0;) {
      const std::string p = "?" + std::to_string(i + 1);
      for (size_t at = sql.find(p); at != std::string::npos; at = sql.find(p, at + values[i].size()))
        sql.replace(at, p.size(), values[i]);
    }
    return sql;
  };
  for (int i = 0; with_sessions && i < n; ++i) {
    const std::string name = "'" + session_name(i) + "'";  // generated names, no quotes inside
    const std::string file = "'/home/u/iRacing/telemetry/" + session_name(i) + ".ibt'";
    for (const char* lookup : {queue_sql::kIsCompleted, queue_sql::kIsUnavailable, queue_sql::kIsCompleted,
                               queue_sql::kIsUnavailable, queue_sql::kHasLiveRow})
      out << bind(lookup, {name}) << ";\n";
    out << bind(queue_sql::kInsertOffline, {"'iracing'", name, file, "NULL", "'2026-03-01T18:04:05.250+00:00'"})
        << ";\n";
  }
  out << "COMMIT;\n";
  return path;
}

std::optional<double> sqlite_queueing_seconds(const std::filesystem::path& dir, int n) {
  std::optional<double> best;
  for (int round = 0; round < 3; ++round) {
    auto db = dir / fmt::format("reference_{}.db", round);
    auto db_empty = dir / fmt::format("reference_empty_{}.db", round);
    auto full = bench::run_sqlite_cli(db, write_queueing_script(dir, n, true));
    auto base = bench::run_sqlite_cli(db_empty, write_queueing_script(dir, n, false));
    if (!full || !base) return std::nullopt;
    double s = std::chrono::duration<double>(*full - *base).count();
    best = best ? std::min(*best, s) : s;
  }
  return best;
}

std::optional<std::map<std::string, double>> spawn_scenario(const std::string& name, int port, int waiting,
                                                            const std::filesystem::path& dir) {
  const auto out = dir / (name + ".txt");
  std::vector<std::string> args = {"/proc/self/exe",        "--scenario", name, std::to_string(port),
                                   std::to_string(waiting), out.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);  // the log
  pid_t pid = 0;
  int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0 || !wait_child(pid)) return std::nullopt;
  std::map<std::string, double> figures;
  std::ifstream in(out);
  std::string key;
  double value;
  while (in >> key >> value) figures[key] = value;
  return figures;
}

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

// The engine's runs without the program (each in a process of its own), printed against curl.
bool print_engine_runs(int port, int waiting, double curl_ms, const std::filesystem::path& dir) {
  auto few = spawn_scenario("few", port, kFewWaiting, dir);
  auto many = spawn_scenario("many", port, waiting, dir);
  if (!few || !many) {
    std::fprintf(stderr, "a scenario failed\n");
    return false;
  }
  auto cli = sqlite_queueing_seconds(dir, waiting);

  const double few_ms = (*few)["few_cpu_ms"], many_ms = (*many)["many_cpu_ms"];
  const double r1 = few_ms / curl_ms, r2 = many_ms / few_ms;
  const double rss = (*many)["many_rss_mib"];
  std::printf(
      "1. CPU per uploaded session, %d waiting: %.3f ms   curl over one connection: %.3f ms   "
      "ratio %.2f   goal <= 4   %s\n",
      kFewWaiting, few_ms, curl_ms, r1, verdict(r1 <= 4));
  std::printf("   (the engine's threads waited %.1f times per upload: hand-offs between threads and I/O waits)\n",
              (*few)["few_waits"]);
  std::printf(
      "2. CPU per uploaded session, %d waiting: %.3f ms   with %d waiting: %.3f ms   ratio %.2f   "
      "goal <= 1.2   %s\n",
      waiting, many_ms, kFewWaiting, few_ms, r2, verdict(r2 <= 1.2));
  std::printf("3. peak RSS growth with %d found sessions waiting: %.1f MiB   goal < 16 MiB   %s\n", waiting, rss,
              verdict(rss < 16));
  if (cli) {
    const double r4 = (*many)["many_queue_s"] / *cli;
    std::printf(
        "4. queueing %d found sessions: %.2f s   sqlite3 running their statements in one transaction: "
        "%.2f s   ratio %.2f   goal <= 1.5   %s\n",
        waiting, (*many)["many_queue_s"], *cli, r4, verdict(r4 <= 1.5));
  } else {
    std::printf(
        "4. queueing %d found sessions: %.2f s   (sqlite3 not found: install the sqlite3 package for the "
        "reference)\n",
        waiting, (*many)["many_queue_s"]);
  }
  std::printf("   (%.0f sessions were uploaded while the %d were being queued)\n",
              (*many)["many_uploaded_while_queueing"], waiting);
  return true;
}

#ifdef KV_BENCH_IN_PROGRAM
// Min, median and max.
std::array<double, 3> spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2, v.back()};
}

// A backlog laid before the start, drained with the dashboard shown: `waiting` against
// kDrainFew, `runs` times each (alternating), from setup's end. What the larger drain leaves in
// the program's RSS beyond the smaller one's, and its CPU per upload against the smaller one's.
// Pending rows are answered after kProgramUploadDelayMs each; files in the watched folder are
// answered at once (the burst of sessions the start-up scan finds then meets the fastest drain),
// and the RSS is read again after kFilesIdle with nothing to do.
void print_drains(int port, bench::SinkShared& sink, int waiting, int runs, const char* item, bench::Backlog backlog) {
  const bool files = backlog == bench::Backlog::files;
  const std::chrono::seconds idle = files ? kFilesIdle : 0s;
  std::printf(
      "   %s. draining a backlog laid before the start (%s) with the dashboard shown, %d against %d waiting, from "
      "\"Application setup complete\" (RSS read %s after the last upload%s):\n",
      item, files ? "files in the watched iRacing folder, each upload answered at once" : "pending rows of the queue",
      waiting, kDrainFew, "5 s", files ? ", and again after 30 s idle" : "");
  std::fflush(stdout);
  sink.upload_delay_ms = files ? 0 : kProgramUploadDelayMs;
  std::vector<double> extra, extra_peak, extra_idle, cpu_ratio;
  for (int run = 0; run < runs; ++run) {
    auto few = bench::drain_backlog_in_program(port, sink, kDrainFew, backlog, idle);
    auto many = bench::drain_backlog_in_program(port, sink, waiting, backlog, idle);
    if (!few || !many) continue;
    extra.push_back(many->rss_growth_mib - few->rss_growth_mib);
    extra_peak.push_back(many->peak_growth_mib - few->peak_growth_mib);
    extra_idle.push_back(many->idle_growth_mib - few->idle_growth_mib);
    cpu_ratio.push_back(many->program_ms / few->program_ms);
    std::printf(
        "      run %d: RSS growth %d: %.1f MiB (peak %.1f, idle %.1f), %d: %.1f MiB (peak %.1f, idle %.1f), beyond: "
        "%.1f MiB (peak %.1f)   CPU per upload %.3f ms / %.3f ms = %.2f\n",
        run + 1, waiting, many->rss_growth_mib, many->peak_growth_mib, many->idle_growth_mib, kDrainFew,
        few->rss_growth_mib, few->peak_growth_mib, few->idle_growth_mib, extra.back(), extra_peak.back(),
        many->program_ms, few->program_ms, cpu_ratio.back());
    std::fflush(stdout);
  }
  sink.upload_delay_ms = 0;
  if (extra.empty()) return std::printf("      not measured\n"), void();
  const auto e = spread(extra), p = spread(extra_peak), i = spread(extra_idle), c = spread(cpu_ratio);
  std::printf(
      "      RSS growth beyond the %d-session drain (min/median/max of %zu): %.1f / %.1f / %.1f MiB   goal <= 16 "
      "MiB   %s\n",
      kDrainFew, extra.size(), e[0], e[1], e[2], verdict(e[2] <= 16));
  std::printf("      its peak beyond the %d-session drain's: %.1f / %.1f / %.1f MiB%s\n", kDrainFew, p[0], p[1], p[2],
              files ? (p[2] <= 16 ? "   goal <= 16 MiB   met" : "   goal <= 16 MiB   MISSED") : "");
  if (files)
    std::printf("      after %lld s idle, beyond the %d-session drain's: %.1f / %.1f / %.1f MiB\n",
                static_cast<long long>(idle.count()), kDrainFew, i[0], i[1], i[2]);
  std::printf("      CPU per upload against the %d-session drain: %.2f / %.2f / %.2f   goal <= 1.5   %s\n", kDrainFew,
              c[0], c[1], c[2], verdict(c[2] <= 1.5));
}
#endif

// The program's runs (test builds): the dashboard shown, the settings page shown instead and the
// dashboard hidden in the tray, with 10 and with `waiting` sessions waiting, printed against curl
// and against each other; then the hidden dashboard idle, by its requests to the service.
void print_program_runs(int port, bench::SinkShared& sink, int waiting, double curl_ms) {
#ifdef KV_BENCH_IN_PROGRAM
  using bench::PageShown;
  std::printf(
      "\n5. The real program under Xvfb, signed in, uploading the waiting sessions (pending rows of its queue; "
      "%d kept topped up, or %d laid before the start): CPU per upload of the program's own process and of its web "
      "processes. The run without pages is the same program with the settings page shown instead of the dashboard "
      "(no refreshes, no sync listeners); hidden is the dashboard with its window closed to the tray.\n",
      kFewWaiting, waiting);
  std::fflush(stdout);
  struct Case {
    const char* what;
    bench::ProgramRun run;
    std::optional<bench::ProgramFigures> figures;
  };
  Case cases[] = {
      {"dashboard shown", {PageShown::dashboard, kFewWaiting, true, kMeasuredUploads}, {}},
      {"no dashboard", {PageShown::settings, kFewWaiting, true, kMeasuredUploads}, {}},
      {"dashboard shown", {PageShown::dashboard, waiting, false, kRssUploads}, {}},
      {"no dashboard", {PageShown::settings, waiting, false, kMeasuredUploads}, {}},
      {"hidden in tray", {PageShown::hidden_dashboard, kFewWaiting, true, kMeasuredUploads}, {}},
      {"hidden in tray", {PageShown::hidden_dashboard, waiting, false, kMeasuredUploads}, {}},
  };
  // Each upload is answered after a while, as by a service across a network, so the page handles
  // the events of one upload before the next one ends (as it does in use).
  sink.upload_delay_ms = kProgramUploadDelayMs;
  for (Case& c : cases) {
    c.figures = bench::run_backlog_in_program(port, sink, c.run);
    if (!c.figures) continue;
    const bench::ProgramFigures& f = *c.figures;
    std::printf(
        "   %5d waiting, %-15s  program %7.3f ms (%5.1fx curl)   web processes %7.3f ms   service requests %.2f   "
        "(%d uploads)\n",
        c.run.waiting, c.what, f.program_ms, f.program_ms / curl_ms, f.web_ms, f.requests, f.uploads);
    if (!f.same_web_processes)
      std::printf("   (NOT AS MEANT: a web process ended or started during the %s run)\n", c.what);
    // The shown dashboard's refreshes each ask the service for its health: none means it was not
    // shown. Without it, or hidden, they are at most one a minute for hundreds of uploads.
    if ((c.run.page == PageShown::dashboard) != (f.requests > 0.5))
      std::printf("   (NOT AS MEANT: %.2f service requests per upload in the %s run)\n", f.requests, c.what);
    std::fflush(stdout);
  }
  sink.upload_delay_ms = 0;
  using Figure = double bench::ProgramFigures::*;
  auto ratio_line = [](const char* what, const Case& a, const Case& b, double goal, Figure figure) {
    if (!a.figures || !b.figures) return std::printf("   %s: not measured\n", what), void();
    const double r = (*a.figures).*figure / (*b.figures).*figure;
    std::printf("   %s: %.2f   goal <= %.1f   %s\n", what, r, goal, verdict(r <= goal));
  };
  const Figure program = &bench::ProgramFigures::program_ms, web = &bench::ProgramFigures::web_ms;
  ratio_line("a. program CPU, dashboard shown / without pages, 10 waiting", cases[0], cases[1], 2.0, program);
  ratio_line("b. program CPU, dashboard shown / without pages, large backlog", cases[2], cases[3], 2.0, program);
  ratio_line("c. program CPU with the dashboard, large backlog / 10 waiting", cases[2], cases[0], 1.2, program);
  if (cases[2].figures) {
    const double rss = cases[2].figures->rss_growth_mib;
    std::printf(
        "   d. the program's RSS growth over %d uploads with the dashboard shown: %.1f MiB   goal < 16 MiB   %s\n",
        cases[2].figures->uploads, rss, verdict(rss < 16));
  }
  ratio_line("e. program CPU, hidden in the tray / without pages, 10 waiting", cases[4], cases[1], 1.3, program);
  ratio_line("f. program CPU, hidden in the tray / without pages, large backlog", cases[5], cases[3], 1.3, program);
  ratio_line("g. web processes' CPU, hidden in the tray / without pages, 10 waiting", cases[4], cases[1], 1.5, web);
  ratio_line("h. web processes' CPU, hidden in the tray / without pages, large backlog", cases[5], cases[3], 1.5, web);
  if (auto idle = bench::idle_hidden_requests_per_minute(port, sink, kIdleHidden)) {
    std::printf(
        "   i. idle for %lld s, signed in, hidden in the tray: %.1f health and usage requests a minute   goal <= 4   "
        "%s\n",
        static_cast<long long>(kIdleHidden.count()), *idle, verdict(*idle <= 4));
  } else {
    std::printf("   i. idle, hidden in the tray: not measured\n");
  }
  print_drains(port, sink, kRssUploads, 1, "j", bench::Backlog::rows);
  print_drains(port, sink, kRssUploads, 1, "k", bench::Backlog::files);
#else
  (void)port, (void)sink, (void)waiting, (void)curl_ms;
  std::printf("\n5. (the runs in the real program come with a test build)\n");
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--scenario")
    return run_scenario(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), argv[5]);
  const int waiting = argc > 1 ? std::atoi(argv[1]) : 10'000;
  const std::string only = argc > 2 ? argv[2] : "";
  const bool drain_only = only == "drain" || only == "files";
  const bool engine_runs = only != "program" && !drain_only, program_runs = only != "engine" && !drain_only;
  const int drain_runs = drain_only && argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it is printed

  // The sink runs in a child process, so its CPU is not counted as the engine's; what it shares
  // with this process lives in a shared mapping.
  auto* shared = new (mmap(nullptr, sizeof(bench::SinkShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1,
                           0)) bench::SinkShared;
  int ready[2];
  if (pipe(ready) != 0) return 1;
  pid_t sink_pid = fork();
  if (sink_pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // it ends with the benchmark, however that ends
    close(ready[0]);
    bench::UploadSink sink(shared);
    int port = sink.port();
    if (write(ready[1], &port, sizeof port) != sizeof port) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  int port = 0;
  if (read(ready[0], &port, sizeof port) != sizeof port) return 1;

  if (drain_only) {
#ifdef KV_BENCH_IN_PROGRAM
    std::printf("backlog: small iRacing sessions (%zu bytes) uploaded to a local sink by the real program under Xvfb\n",
                kSessionBytes);
    print_drains(port, *shared, waiting, drain_runs, "-",
                 only == "files" ? bench::Backlog::files : bench::Backlog::rows);
#else
    std::printf("(the drains in the real program come with a test build)\n");
#endif
    kill(sink_pid, SIGTERM);
    waitpid(sink_pid, nullptr, 0);
    return 0;
  }
  kv::test::TempHome home;
  const auto file = home.root() / "race.ibt";
  write_session(file);
  int status = 1;
  do {
    std::printf(
        "backlog: small iRacing sessions (%zu bytes) uploaded to a local sink; %d waiting in the large case\n\n",
        kSessionBytes, waiting);
    std::fflush(stdout);
    // The median of three reference runs: one run's figure moves by half or more from run to run.
    std::vector<double> curl_runs;
    for (int run = 0; run < 3; ++run) {
      auto curl_one = curl_cpu_seconds(port, file, 1);
      auto curl_many = curl_cpu_seconds(port, file, kMeasuredUploads + 1);
      if (!curl_one || !curl_many) break;
      curl_runs.push_back((*curl_many - *curl_one) * 1000.0 / kMeasuredUploads);
    }
    if (curl_runs.size() != 3) {
      std::fprintf(stderr, "curl could not be run\n");
      break;
    }
    std::sort(curl_runs.begin(), curl_runs.end());
    const double curl_ms = curl_runs[1];
    std::printf("curl over one connection: %.3f ms of CPU per upload\n", curl_ms);
    if (engine_runs && !print_engine_runs(port, waiting, curl_ms, home.root())) break;
    if (program_runs) print_program_runs(port, *shared, waiting, curl_ms);
    status = 0;
  } while (false);
  kill(sink_pid, SIGTERM);
  waitpid(sink_pid, nullptr, 0);
  return status;
}
