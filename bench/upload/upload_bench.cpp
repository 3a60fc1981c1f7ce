// The upload of one large session file through upload_bundle, against the curl command-line tool
// sending the same form to the same local sink, in one run. Prints the throughput ratio (goal:
// at least 0.9 of curl) and the client's peak RSS growth during the upload (goal: at most 16 MiB,
// whatever the file's size).
//
//   bench_upload [size in MiB, default 1024]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "api/client.hpp"
#include "bench_memory.hpp"
#include "api/upload.hpp"
#include "shell/headless/headless_app.hpp"
#include "support/log.hpp"
#include "temp_home.hpp"
#include "upload_sink.hpp"

// Declared so posix_spawnp hands this process's environment on to curl unchanged.
extern char** environ;

namespace {
using namespace kv;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kMiB = 1024 * 1024;

// A file of `size` bytes of a non-repeating pattern, written in 1 MiB blocks.
void write_pattern_file(const std::filesystem::path& p, uint64_t size) {
  std::ofstream out(p, std::ios::binary);
  // One 1 MiB block of 64-bit words, refilled on each pass so no block repeats; the last write is
  // cut to what remains, so a size that is not a whole number of MiB still yields exactly `size`
  // bytes.
  std::vector<uint64_t> block(kMiB / sizeof(uint64_t));
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (uint64_t written = 0; written < size; written += kMiB) {
    // Each word is the next state of a 64-bit linear congruential step that wraps on overflow; the
    // state carries over from block to block.
    for (auto& w : block) w = (x = x * 6364136223846793005ull + 1442695040888963407ull);
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(std::min(kMiB, size - written)));
  }
}

// Times one curl run from spawn to exit, and gives nullopt when it cannot be spawned, ends by a
// signal or exits non-zero; --fail turns an HTTP error status into a non-zero exit. --noproxy "*"
// keeps proxy settings in the environment from rerouting the loopback request.
std::optional<Clock::duration> run_curl(const std::string& url, const std::filesystem::path& file) {
  std::vector<std::string> args = {"curl",
                                   "-sS",
                                   "--fail",
                                   "--noproxy",
                                   "*",
                                   "-o",
                                   "/dev/null",
                                   "-H",
                                   "Authorization: Bearer bench-token",
                                   "-H",
                                   std::string("X-Client-Source: ") + std::string(api::CLIENT_SOURCE_TOKEN),
                                   "-F",
                                   std::string("source=") + std::string(api::CLIENT_SOURCE_TOKEN),
                                   "-F",
                                   "sim_id=iracing",
                                   "-F",
                                   "ibt=@" + file.string() + ";type=application/octet-stream",
                                   url};
  // argv points into the strings of `args`, so `args` must outlive the spawn; the final null is
  // the end marker posix_spawnp needs.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return std::nullopt;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return Clock::now() - start;
}

struct OurRun {
  Clock::duration elapsed;
  uint64_t rss_growth_kb;
};

std::optional<OurRun> run_ours(shell::HeadlessApp& app, const std::string& base, const SessionBundle& bundle) {
  api::ApiClient client = api::new_api_client(app, base, "bench-token");
  // Growth is the peak (VmHWM) after the upload minus the resident size before it; resetting the
  // peak first keeps an earlier, larger peak, such as the pattern file's writing or a previous
  // round, out of the figure.
  const uint64_t before_kb = bench::status_kb("VmRSS:");
  if (!bench::reset_peak_rss()) return std::nullopt;
  auto start = Clock::now();
  // The lambda takes the client and the bundle by value so the coroutine frame owns them for the
  // whole upload; success needs both a value and an answer whose status is "success", which the
  // sink's upload answer carries.
  auto task = [](api::ApiClient c, SessionBundle b, shell::App& a) -> rt::Task<bool> {
    auto r = co_await api::upload_bundle(std::move(c), std::move(b), a);
    if (!r) std::fprintf(stderr, "upload failed: %s\n", r.error().chain().c_str());
    co_return r && r->status == "success";
  };
  // The bundle is copied into the task, so the same bundle serves every round.
  bool ok = rt::block_on(app.runtime(), task(std::move(client), bundle, app));
  auto elapsed = Clock::now() - start;
  const uint64_t peak_kb = bench::status_kb("VmHWM:");
  if (!ok) return std::nullopt;
  // A peak below the starting size gives 0 instead of wrapping the unsigned subtraction.
  return OurRun{elapsed, peak_kb > before_kb ? peak_kb - before_kb : 0};
}

// For example, 1024 MiB sent in 2 s gives 512 MiB/s.
double mib_per_s(uint64_t bytes, Clock::duration d) {
  return static_cast<double>(bytes) / kMiB / std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  // An argument of 256 gives 268435456 bytes; std::stoull throws on text that is not a number,
  // which ends the program.
  const uint64_t size = (argc > 1 ? std::stoull(argv[1]) : 1024) * kMiB;
  // Logging is turned off so that log work stays out of both timings.
  log::install(*log::Filter::parse_strict("off"), false);
  kv::test::TempHome home;
  const auto file = home.root() / "race_1.ibt";
  std::printf("writing a %llu MiB session file...\n", static_cast<unsigned long long>(size / kMiB));
  write_pattern_file(file, size);

  bench::UploadSink sink;
  const std::string base = "http://127.0.0.1:" + std::to_string(sink.port());
  const std::string url = base + std::string(api::API_PREFIX) + "/uploads/iracing-ibt";
  shell::HeadlessApp app(home.app_data(), 2);
  SessionBundle bundle{"iracing", "race_1", file, std::nullopt, utc_now()};

  // One curl pass first brings the file into the page cache for both; then each side twice, in
  // turn, and the better run of each counts.
  if (!run_curl(url, file)) {
    std::fprintf(stderr, "curl failed\n");
    return 1;
  }
  std::optional<Clock::duration> best_curl;
  std::optional<OurRun> best_ours;
  uint64_t peak_growth_kb = 0;
  for (int round = 0; round < 2; ++round) {
    auto c = run_curl(url, file);
    auto o = run_ours(app, base, bundle);
    // A round also fails when the last body the sink finished was shorter than the file, since a
    // complete multipart form is larger than the file it carries, or when any request so far came
    // without a Content-Length.
    if (!c || !o || sink.last_body_bytes() < size || sink.saw_unknown_length()) {
      std::fprintf(stderr, "a run failed (curl %s, ours %s)\n", c ? "ok" : "failed", o ? "ok" : "failed");
      return 1;
    }
    // Each side keeps its faster round, while the RSS growth kept is the largest of the rounds
    // rather than that of the faster run.
    if (!best_curl || *c < *best_curl) best_curl = c;
    if (!best_ours || o->elapsed < best_ours->elapsed) best_ours = o;
    peak_growth_kb = std::max(peak_growth_kb, o->rss_growth_kb);
  }

  // Both bests are set here, because any failed round has already returned; for example, 450 MiB/s
  // against 500 MiB/s gives a ratio of 0.900, which meets the goal.
  const double ours = mib_per_s(size, best_ours->elapsed), curl = mib_per_s(size, *best_curl);
  const double ratio = ours / curl;
  const double growth_mib = static_cast<double>(peak_growth_kb) / 1024.0;
  std::printf("upload_bundle: %.1f MiB/s   curl -F: %.1f MiB/s\n", ours, curl);
  std::printf("throughput ratio (ours / curl): %.3f   goal >= 0.9   %s\n", ratio, ratio >= 0.9 ? "met" : "MISSED");
  std::printf("peak RSS growth during the upload: %.1f MiB   goal <= 16 MiB   %s\n", growth_mib,
              growth_mib <= 16.0 ? "met" : "MISSED");
  return 0;
}
