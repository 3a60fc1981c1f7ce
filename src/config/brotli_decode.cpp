/*
 * Decompresses one complete brotli stream into a string with the streaming decoder, growing the
 * output each round the decoder asks for more room. It fails when no decoder can be created, on
 * corrupt data, on a stream that ends early, and on bytes left over after the stream ends.
 */
#include "config/brotli_decode.hpp"

#include <brotli/decode.h>

#include <memory>

namespace kv::config {

Result<std::string> brotli_decode(std::span<const std::uint8_t> stream) {
  // The decoder state is held in a unique_ptr, so each return path destroys it.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return fail("brotli decoder unavailable");

  std::string out;
  size_t avail_in = stream.size();
  const uint8_t* next_in = stream.data();
  for (;;) {
    // Grow in steps proportional to what we have; the pages expand about three-fold.
    size_t old_size = out.size();
    // Each round adds at least 16 KiB, or twice the input size: a 10 KiB stream grows by 20 KiB
    // per round.
    size_t chunk = std::max<size_t>(16 * 1024, stream.size() * 2);
    out.resize(old_size + chunk);
    size_t avail_out = chunk;
    auto* next_out = reinterpret_cast<uint8_t*>(out.data() + old_size);
    BrotliDecoderResult r = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out,
                                                          nullptr);
    // Shrinks back to the bytes actually written, so out never keeps an unwritten tail.
    out.resize(old_size + chunk - avail_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      if (avail_in != 0) return fail("brotli stream followed by extra bytes");
      return out;
    }
    if (r == BROTLI_DECODER_RESULT_ERROR) {
      return fail(std::string("brotli stream corrupt: ") +
                  BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
    }
    // All input is handed over at once, so a request for more input means the stream is cut short.
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return fail("brotli stream truncated");
    // BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: loop and grow.
  }
}

}  // namespace kv::config
