// The word lists that classify an upload failure.

#include "api/unicode_lower.hpp"
#include "api/upload.hpp"
#include "providers/engine/upload_outcome.hpp"

namespace kv {
namespace {

// Plain substring search: the first word found anywhere in the text answers true; an empty word
// list answers false.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words)
    if (text.find(w) != std::string_view::npos) return true;
  return false;
}

}  // namespace

bool is_permanent_failure(std::string_view error) {
  // Lowered once with Unicode rules, so the accented Portuguese words in the lower-case lists
  // below also match capitalised text.
  const std::string lower = api::unicode_lower(error);
  if (contains_any(lower, {"failed to open telemetry file", "arquivo de telemetria não encontrado",
                           "arquivo complementar não encontrado", "par acc incompleto", "upload iracing espera apenas",
                           "no such file", "os error 2", "os error 3"}))
    return true;
  // Checked on the original text, not the lowered one.
  if (api::is_payload_too_large(error)) return true;
  return contains_any(lower, {"nenhuma volta válida", "no valid lap", "volta válida exportada", "schema inesperado",
                              "invalid session", "http 400", "http 422", "unprocessable"});
}

bool names_full_storage(std::string_view error) {
  const std::string lower = api::unicode_lower(error);
  // The two words may stand apart: "storage do workspace está cheio" matches here, though none of
  // the whole phrases does.
  return contains_any(lower, {"armazenamento do workspace cheio", "workspace cheio", "storage full"}) ||
         (contains_any(lower, {"storage"}) && contains_any(lower, {"cheio"}));
}

}  // namespace kv
