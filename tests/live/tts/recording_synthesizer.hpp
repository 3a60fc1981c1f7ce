#pragma once
// A synthesizer for tests: records every text with the thread that handed it over, can hold the
// hand-over until released, and can reject texts.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "live/tts/sapi.hpp"
#include "patience.hpp"

namespace kv::live::tts::test {

struct Recording {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> texts;
  std::vector<std::thread::id> threads;
  int inside = 0;       // hand-overs in progress right now
  int most_inside = 0;  // the most that were ever in progress at once
  bool held = false;    // hand-overs wait until released
  std::string reject;   // a text answered with an error
  int created = 0;      // synthesizers made by the factory

  void release() {
    std::lock_guard lock(mutex);
    held = false;
    changed.notify_all();
  }
  // Waits until `n` hand-overs have started (inside or done).
  bool wait_started(size_t n, std::chrono::milliseconds timeout = kv::test::kPatience) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return texts.size() >= n; });
  }
  // Waits until `n` hand-overs have started and none is in progress.
  bool wait_done(size_t n, std::chrono::milliseconds timeout = kv::test::kPatience) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return texts.size() >= n && inside == 0; });
  }
};

class RecordingSynthesizer final : public Synthesizer {
 public:
  explicit RecordingSynthesizer(std::shared_ptr<Recording> r) : r_(std::move(r)) {}
  Status speak_queued(std::string_view text) override {
    std::unique_lock lock(r_->mutex);
    r_->texts.emplace_back(text);
    r_->threads.push_back(std::this_thread::get_id());
    r_->most_inside = std::max(r_->most_inside, ++r_->inside);
    r_->changed.notify_all();
    r_->changed.wait(lock, [&] { return !r_->held; });
    --r_->inside;
    r_->changed.notify_all();
    if (text == r_->reject) return fail("the synthesizer refused the text");
    return ok();
  }

 private:
  std::shared_ptr<Recording> r_;
};

// An engine whose factory makes a RecordingSynthesizer (or nothing when `works` is false). The
// engine is never destroyed, like the program's own: utterance threads are never joined.
inline SpeechEngine& recording_engine(const std::shared_ptr<Recording>& r, bool works = true) {
  return *new SpeechEngine([r, works]() -> std::unique_ptr<Synthesizer> {
    {
      std::lock_guard lock(r->mutex);
      ++r->created;
    }
    if (!works) return nullptr;
    return std::make_unique<RecordingSynthesizer>(r);
  });
}

}  // namespace kv::live::tts::test
