#pragma once
// The AMS2 provider: the capture loop on a thread of its own, sampling the game's shared memory
// every 20 ms and saving each finished session. Started by the provider reload with a stop flag
// of its own; setting the flag ends the loop after its pass, saving the session it was recording.
#include <chrono>
#include <functional>

#include "providers/sims/ams2/ams2_reader.hpp"
#include "providers/sims/ams2/ams2_session_file.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "sync_types/session_bundle.hpp"
#include "sync_types/stop_flag.hpp"

namespace kv::ams2 {

inline constexpr std::chrono::milliseconds kCapturePeriod{20};
// How long a regular exit waits for a recording to be finished and handed over: writing an
// hour-long session takes a few seconds; the rest is room for a slow disk.
inline constexpr std::chrono::seconds kExitFinishBound{60};
// The waits before a session file the disk refused is tried again: doubling from the first to the
// last, then staying there.
inline constexpr std::chrono::seconds kSaveRetryFirst{1};
inline constexpr std::chrono::seconds kSaveRetryMost{30};

// What the loop touches outside itself; the defaults are the real ones.
struct Ams2LoopOptions {
  // Empty: the game's object, held open from pass to pass by a reader of the loop's own (the
  // options are copied from one provider reload to the next, while the old loop may still run).
  std::function<Ams2Pass()> read_pass;
  std::function<std::chrono::steady_clock::time_point()> mono_now = [] { return std::chrono::steady_clock::now(); };
  std::function<UtcTime()> utc_now = [] { return kv::utc_now(); };
  std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
  };
  std::chrono::milliseconds period = kCapturePeriod;
  // Empty: the application's UploadQueue.
  RecordPendingRow record_pending_row;
  // Empty: write_ams2_session_file.
  std::function<Result<std::filesystem::path>(const Ams2SaveTargets&, const Ams2Session&)> write_file;
};

// The blocking loop; logs its own outcome. Call it on a thread where blocking is allowed. A session
// file the disk refuses never ends it: the session is kept and written once the disk takes it.
void run_ams2_capture(shell::App& app, BundleSender bundle_sender, StopFlag stop, Ams2LoopOptions options = {});

// The provider's task: logs the start, runs the loop on a thread of its own and waits (without
// holding a worker) until it has ended.
rt::Task<void> start_ams2_provider(shell::App& app, BundleSender bundle_sender, StopFlag stop,
                                   Ams2LoopOptions options = {});

}  // namespace kv::ams2
