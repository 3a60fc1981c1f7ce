#include "track/track_id.hpp"

#include <array>

#include "support/text.hpp"
#include "support/utf8.hpp"
#include "support/wake_path.hpp"

namespace kv::track {
namespace {

struct ExactRow {
  std::string_view track, layout, id;
};
constexpr std::array<ExactRow, 7> kExactTracks{{
    {"Interlagos", "Interlagos_GP", "interlagos"},
    {"Montreal", "Montreal_Modern", "montreal"},
    {"Monza", "Monza", "monza"},
    {"Spa", "Spa", "spa"},
    {"Spa-Francorchamps", "Spa", "spa"},
    {"Silverstone", "Silverstone_GP", "silverstone"},
    {"Brands Hatch", "Brands Hatch GP", "brands_hatch_gp"},
}};

struct AliasRow {
  std::string_view alias, id;
};
constexpr std::array<AliasRow, 7> kTrackAliases{{
    {"autodromo_jose_carlos_pace", "interlagos"},
    {"interlagos_gp", "interlagos"},
    {"autodromo_nazionale_monza", "monza"},
    {"monza_gp", "monza"},
    {"spa_francorchamps", "spa"},
    {"circuit_de_spa_francorchamps", "spa"},
    {"silverstone_gp", "silverstone"},
}};

bool is_ascii_alnum(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Appends the slug form of one character after full lower-casing. Only two non-ASCII characters
// lower-case to something holding an ASCII letter: KELVIN SIGN (to "k") and LATIN CAPITAL I WITH
// DOT ABOVE (to "i" and a combining dot, two characters). Every other non-ASCII character stays
// non-ASCII (one or more characters, each giving "_"; only U+0130 maps to more than one without
// a language or context condition).
void append_slug_char(std::string& out, char32_t c) {
  if (c == 0x212A) {
    out += 'k';
  } else if (c == 0x0130) {
    out += "i_";
  } else if (c < 0x80 && is_ascii_alnum(c)) {
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  } else {
    out += '_';
  }
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::string slugify(std::string_view text) {
  std::string valid = repair_utf8(text);
  std::string out;
  for (char32_t c : decode_utf8(trim_unicode_whitespace(valid))) append_slug_char(out, c);
  size_t begin = out.find_first_not_of('_');
  if (begin == std::string::npos) return {};
  size_t end = out.find_last_not_of('_');
  return out.substr(begin, end - begin + 1);
}

std::string canonical_track_id(std::string_view track_name, std::string_view layout_name) {
  std::string track_valid = repair_utf8(track_name), layout_valid = repair_utf8(layout_name);
  std::string_view track = trim_unicode_whitespace(track_valid);
  std::string_view layout = trim_unicode_whitespace(layout_valid);
  for (const auto& row : kExactTracks)
    if (row.track == track && row.layout == layout) return std::string(row.id);

  std::string track_slug = slugify(track), layout_slug = slugify(layout);
  std::string combined = layout_slug.empty() ? track_slug : track_slug + "_" + layout_slug;
  for (const auto& row : kTrackAliases)
    if (combined == row.alias || track_slug == row.alias || layout_slug == row.alias) return std::string(row.id);

  // "n/a" is plain ASCII, so an ASCII lower-case comparison is the Unicode one here.
  if (layout_slug.empty() || ascii_lower(layout) == "n/a") return track_slug;
  return combined;
}

KV_WAKE_PATH const std::string& TrackIdMemo::id(std::string_view track_name, std::string_view layout_name) {
  if (!known_ || track_name != track_name_ || layout_name != layout_name_) {
    id_ = canonical_track_id(track_name, layout_name);
    track_name_ = track_name;
    layout_name_ = layout_name;
    known_ = true;
  }
  return id_;
}

}  // namespace kv::track
