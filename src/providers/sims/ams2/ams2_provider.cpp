#include "providers/sims/ams2/ams2_provider.hpp"

#include <asio/experimental/as_tuple.hpp>

#include <deque>
#include <exception>
#include <thread>

#include "providers/sims/ams2/ams2_capture.hpp"
#include "providers/sims/ams2/ams2_exit_gate.hpp"
#include "notifications/disk_full_notice.hpp"
#include "support/atomic_file.hpp"
#include "support/log.hpp"
#include "support/thread_name.hpp"
#include "support/wake_path.hpp"

namespace kv::ams2 {
namespace {

// Holds the loop's place in the exit gate for as long as it runs.
class GatePass {
 public:
  explicit GatePass(std::shared_ptr<Ams2ExitGate> gate) : gate_(std::move(gate)) { gate_->enter(); }
  ~GatePass() { gate_->leave(); }
  GatePass(const GatePass&) = delete;
  GatePass& operator=(const GatePass&) = delete;
  bool exiting() const { return gate_->exiting(); }

 private:
  std::shared_ptr<Ams2ExitGate> gate_;
};

void log_loop_error(const Error& e) { log::error(kTarget, "AMS2: capture loop ended with error: {}", e.chain()); }

// Sessions finished but not yet on disk, oldest first. A write the disk refuses is tried again,
// the oldest session first, after a wait that grows from kSaveRetryFirst to kSaveRetryMost; the
// loop goes on sampling meanwhile, and a session finished meanwhile waits behind the others.
class UnsavedSessions {
 public:
  UnsavedSessions(shell::App& app, const Ams2SaveTargets& targets, const Ams2LoopOptions& o)
      : app_(app), targets_(targets), o_(o) {}

  void add(Ams2Session session) {
    if (error_)
      log::warn(kTarget, "AMS2: sessão {} mantida em memória até o disco aceitar a gravação", session.session_key);
    sessions_.push_back(std::move(session));
  }
  bool empty() const { return sessions_.empty(); }
  // The last refusal, while a session waits.
  const std::optional<Error>& error() const { return error_; }

  // Writes the waiting sessions in order while the disk takes them, and hands each over once it
  // is on disk. Before its retry time only when `now_anyway`.
  KV_WAKE_PATH void write(bool now_anyway) {
    if (sessions_.empty()) return;
    const auto now = o_.mono_now();
    if (!now_anyway && next_try_ && now < *next_try_) return;
    while (!sessions_.empty()) {
      auto path = o_.write_file ? o_.write_file(targets_, sessions_.front())
                                : write_ams2_session_file(targets_, sessions_.front());
      if (!path) return refused(path.error(), now);
      sessions_.pop_front();  // the samples are on disk now; freed before the hand-over waits
      hand_over_ams2_session(targets_, *path);
    }
    next_try_.reset();
    wait_ = kSaveRetryFirst;
    error_.reset();
    if (std::exchange(told_full_, false))
      DiskFullNotice::of(app_)->report(app_, DiskFullNotice::Writer::session_files, false);
  }

 private:
  void refused(const Error& e, std::chrono::steady_clock::time_point now) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait_).count();
    // The first refusal of a run of them is an error; the tries after it only a trace.
    const log::Level level = error_ ? log::Level::Debug : log::Level::Error;
    log::write(level, kTarget,
               fmt::format("AMS2: não foi possível gravar a sessão {} — nova tentativa em {} s: {}",
                           sessions_.front().session_key, seconds, e.chain()));
    error_ = e;
    next_try_ = now + wait_;
    wait_ = std::min(wait_ * 2, std::chrono::duration_cast<std::chrono::milliseconds>(kSaveRetryMost));
    if (names_no_space(e) && !told_full_) {
      told_full_ = true;
      DiskFullNotice::of(app_)->report(app_, DiskFullNotice::Writer::session_files, true);
    }
  }

  shell::App& app_;
  const Ams2SaveTargets& targets_;
  const Ams2LoopOptions& o_;
  std::deque<Ams2Session> sessions_;
  std::optional<std::chrono::steady_clock::time_point> next_try_;
  std::chrono::milliseconds wait_ = kSaveRetryFirst;
  std::optional<Error> error_;
  bool told_full_ = false;
};

}  // namespace

KV_WAKE_PATH void run_ams2_capture(shell::App& app, BundleSender bundle_sender, StopFlag stop, Ams2LoopOptions o) {
  name_this_thread("ams2 capture");
  GatePass gate(Ams2ExitGate::of(app, kExitFinishBound));
  std::filesystem::path data_dir = app.data_dir();
  if (data_dir.empty()) {
    log_loop_error(Error("app_data_dir indisponível"));
    return;
  }
  Ams2SaveTargets targets{app, std::move(bundle_sender), data_dir,
                          o.record_pending_row ? o.record_pending_row : queue_pending_row_recorder(app), o.utc_now};
  auto stopping = [&] { return stop->load() || gate.exiting(); };

  Ams2MemoryReader game(Ams2MemoryReader::passes_between_checks(o.period));
  auto read_pass = o.read_pass ? o.read_pass : [&game] { return game.pass(); };

  Ams2Capture capture;
  UnsavedSessions unsaved(app, targets, o);
  while (!stopping()) {
    o.sleep(o.period);
    if (auto finished = capture.step(read_pass(), Ams2Instant{o.mono_now(), o.utc_now()}))
      unsaved.add(std::move(*finished));
    unsaved.write(false);
  }
  if (auto last = capture.stop()) unsaved.add(std::move(*last));
  unsaved.write(true);
  // Stopped by a reload: what the disk refused is still written, unless the program is ending.
  while (!unsaved.empty() && !gate.exiting()) {
    o.sleep(o.period);
    unsaved.write(false);
  }
  if (!unsaved.empty()) unsaved.write(true);
  if (!unsaved.empty()) {
    log_loop_error(*unsaved.error());
    return;
  }
  log::info(kTarget, "AMS2: capture loop stopped");
}

rt::Task<void> start_ams2_provider(shell::App& app, BundleSender bundle_sender, StopFlag stop,
                                   Ams2LoopOptions options) {
  log::info(kTarget, "AMS2: starting shared memory capture loop");
  auto executor = co_await asio::this_coro::executor;
  // A channel of one value: the bare error-code signature does not build with this Asio.
  auto done = std::make_shared<rt::Channel<bool>>(executor, 1);
  try {
    std::thread([&app, bundle_sender, stop, options = std::move(options), done]() mutable {
      try {
        run_ams2_capture(app, std::move(bundle_sender), std::move(stop), std::move(options));
      } catch (const std::exception& e) {
        rt::die(std::string("AMS2 capture loop: ") + e.what());
      } catch (...) {
        rt::die("AMS2 capture loop: unknown failure");
      }
      done->try_send(asio::error_code{}, true);
    }).detach();
  } catch (const std::exception& e) {
    Error error = Error(e.what()).context("AMS2 capture task join");
    log::error(kTarget, "AMS2 provider failed to start: {}", error.chain());
    co_return;
  }
  // Wait without holding a worker; the loop's last act is the signal. The thread is detached so
  // that a runtime torn down meanwhile never meets a joinable thread.
  co_await done->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
}

}  // namespace kv::ams2
