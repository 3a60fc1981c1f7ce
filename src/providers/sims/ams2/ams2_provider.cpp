#include "providers/sims/ams2/ams2_provider.hpp"

#include <asio/experimental/as_tuple.hpp>

#include <exception>
#include <thread>

#include "providers/sims/ams2/ams2_capture.hpp"
#include "providers/sims/ams2/ams2_exit_gate.hpp"
#include "support/log.hpp"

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

}  // namespace

void run_ams2_capture(shell::App& app, BundleSender bundle_sender, StopFlag stop, Ams2LoopOptions o) {
  GatePass gate(Ams2ExitGate::of(app, kExitFinishBound));
  std::filesystem::path data_dir = app.data_dir();
  if (data_dir.empty()) {
    log_loop_error(Error("app_data_dir indisponível"));
    return;
  }
  Ams2SaveTargets targets{app, std::move(bundle_sender), data_dir,
                          o.record_pending_row ? o.record_pending_row : queue_pending_row_recorder(app), o.utc_now};
  auto stopping = [&] { return stop->load() || gate.exiting(); };

  Ams2Capture capture;
  while (!stopping()) {
    o.sleep(o.period);
    auto finished = capture.step(o.read_pass(), Ams2Instant{o.mono_now(), o.utc_now()});
    if (finished) {
      if (auto saved = save_ams2_session(targets, std::move(*finished)); !saved) {
        log_loop_error(saved.error());
        return;
      }
    }
  }
  if (auto last = capture.stop()) {
    if (auto saved = save_ams2_session(targets, std::move(*last)); !saved) {
      log_loop_error(saved.error());
      return;
    }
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
