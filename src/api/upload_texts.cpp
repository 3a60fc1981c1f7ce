// The fixed texts and text tests of the upload.
#include <fmt/format.h>

#include "api/unicode_lower.hpp"
#include "api/upload.hpp"
#include "support/utf8.hpp"

namespace kv::api {
namespace {

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// The first `n` characters of valid UTF-8 text.
std::string_view first_chars(std::string_view text, size_t n) {
  // Each lead byte gives its sequence length (below 0x80 one, 0xF0 and up four, 0xE0 and up three,
  // else two). For "aé" (61 C3 A9) with n 2, i goes to 1, then 3.
  size_t i = 0;
  for (size_t count = 0; i < text.size() && count < n; ++count) {
    auto b = static_cast<unsigned char>(text[i]);
    i += b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  }
  // The min keeps a sequence cut off at the text's end from reaching past it.
  return text.substr(0, std::min(i, text.size()));
}

}  // namespace

// The timing registered on the App as state, or the type's defaults when none is.
UploadTiming upload_timing(shell::App& app) {
  auto registered = app.state<UploadTiming>();
  return registered ? *registered : UploadTiming{};
}

bool is_processing_status(std::string_view status) { return status == "queued" || status == "processing"; }

bool is_payload_too_large(std::string_view text) {
  // Tested on the lowered text, so "Payload Too Large" matches; the last test needs all three
  // words anywhere, as in "limit of 100 MB".
  const std::string lower = unicode_lower(text);
  return contains(lower, "413") || contains(lower, "payload too large") ||
         contains(lower, "request entity too large") || contains(lower, "body exceeded") ||
         (contains(lower, "100") && contains(lower, "mb") && contains(lower, "limit"));
}

std::string proxy_limit_message() {
  return fmt::format(
      "Arquivo demasiado grande para o proxy web (limite ~100 MB). O cliente tenta enviar via {} — confirme "
      "DNS/origem ou contate suporte.",
      SERVICE_UPLOAD_HOST);
}

Failure upload_parse_error(std::string_view body, const Error& reader_error) {
  // Repaired first, so the excerpt is cut by characters of valid UTF-8.
  const std::string text = repair_utf8(body);
  return fail(fmt::format("Failed to parse upload response: {} — body: {}", reader_error.chain(),
                          first_chars(text, UPLOAD_BODY_EXCERPT_CHARS)));
}

std::string processing_timeout_text(std::chrono::milliseconds max_wait) {
  // duration_cast truncates: 150000 ms shows as 2.
  return fmt::format("Timeout aguardando processamento no servidor (>{} min)",
                     std::chrono::duration_cast<std::chrono::minutes>(max_wait).count());
}

}  // namespace kv::api
