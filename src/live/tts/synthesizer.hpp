#pragma once
// The one operation the coach needs from a speech synthesizer, so the speech engine can run on
// espeak-ng in the program and on a recording stand-in in tests.
#include <string_view>

#include "support/result.hpp"

namespace kv::live::tts {

class Synthesizer {
 public:
  virtual ~Synthesizer() = default;
  // Queues UTF-8 `text` behind whatever is being spoken (never interrupts) and returns once the
  // text is accepted; playback goes on without the caller. The error carries the reason.
  virtual Status speak_queued(std::string_view text) = 0;
};

}  // namespace kv::live::tts
