/*
 * Parses a coaching pack from JSON text. It first parses with the repeated keys recorded, then
 * walks the document with Reader into the typed CoachingPack records, and finally checks the
 * schema string. Every record may be written as an object or as an array in field order. Reader
 * tracks both a JSON pointer, to match repeated keys against, and a readable path such as
 * "corners[1].id". The first fault it meets becomes the error text, with the path appended.
 */
#include "live/coaching_pack.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <set>

#include "support/strict_json.hpp"

namespace kv::live {
namespace {

using Json = nlohmann::json;

// Deepest nesting the reader accepts; a pack needs five levels.
constexpr size_t kMaxDepth = 128;

// A fault found while reading the typed records; `where` names the value ("corners[1].id").
struct ReadError {
  std::string message;
  std::string where;
};

// Describes the offending value in error texts. A string is shown through dump(), so it appears
// quoted and escaped.
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<uint64_t>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<int64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", v.get<double>());
    case Json::value_t::string: return fmt::format("string {}", v.dump());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

// Walks the parsed document and fills the records, keeping the path for error texts.
class Reader {
 public:
  // The repeated keys arrive as JSON pointers, such as "/corners/0/id", and go into a set for
  // lookup.
  explicit Reader(const std::vector<std::string>& repeated) : repeated_(repeated.begin(), repeated.end()) {}

  // Holds only the first fault; later failures are ignored.
  std::optional<ReadError> error;

  bool pack(const Json& v, CoachingPack& out) {
    // In array form all six elements are required, even though track_display_name and sectors may
    // be left out in object form.
    return record(v, "CoachingPack",
                  {"schema", "track_id", "track_display_name", "corners", "sectors", "reference_lap"}, 6,
                  [&](size_t i, const Json* f) {
                    switch (i) {
                      case 0: return required(f, "schema") && text(*f, out.schema);
                      case 1: return required(f, "track_id") && text(*f, out.track_id);
                      // When the key is absent the default is kept.
                      case 2: return !f || text(*f, out.track_display_name);
                      case 3: return required(f, "corners") && list(*f, out.corners, &Reader::corner);
                      case 4: return !f || list(*f, out.sectors, &Reader::sector);
                      default: return required(f, "reference_lap") && reference_lap(*f, out.reference_lap);
                    }
                  });
  }

 private:
  bool corner(const Json& v, CoachingCorner& out) {
    // In array form at least four elements are needed, so brake_trigger_m and approach_hint_m may
    // be dropped from the end.
    return record(v, "CoachingCorner", {"id", "name", "s_start_m", "s_end_m", "brake_trigger_m", "approach_hint_m"}, 4,
                  [&](size_t i, const Json* f) {
                    switch (i) {
                      case 0: return required(f, "id") && u32(*f, out.id);
                      case 1: return required(f, "name") && text(*f, out.name);
                      case 2: return required(f, "s_start_m") && f32(*f, out.s_start_m);
                      case 3: return required(f, "s_end_m") && f32(*f, out.s_end_m);
                      case 4: return !f || f32(*f, out.brake_trigger_m);
                      default: return !f || f32(*f, out.approach_hint_m);
                    }
                  });
  }

  bool sector(const Json& v, CoachingSector& out) {
    return record(v, "CoachingSector", {"id", "s_start_m", "s_end_m"}, 3, [&](size_t i, const Json* f) {
      switch (i) {
        case 0: return required(f, "id") && text(*f, out.id);
        case 1: return required(f, "s_start_m") && f32(*f, out.s_start_m);
        default: return required(f, "s_end_m") && f32(*f, out.s_end_m);
      }
    });
  }

  bool reference_lap(const Json& v, ReferenceLap& out) {
    // A minimum of three lets the array form omit samples.
    return record(v, "ReferenceLap", {"lap_time_s", "sample_rate_hz", "channels", "samples"}, 3,
                  [&](size_t i, const Json* f) {
                    switch (i) {
                      case 0: return required(f, "lap_time_s") && f32(*f, out.lap_time_s);
                      case 1: return required(f, "sample_rate_hz") && u32(*f, out.sample_rate_hz);
                      case 2: return required(f, "channels") && list(*f, out.channels, &Reader::text);
                      default:
                        // Any value, null included; absent means null.
                        out.samples = f ? *f : Json();
                        return true;
                    }
                  });
  }

  // One record in object or array form. `field(i, value)` reads field i; in object form the
  // value is null-pointer when the key is absent; in array form the trailing fields from
  // `min_len` on may be absent.
  bool record(const Json& v, std::string_view name, std::initializer_list<std::string_view> keys, size_t min_len,
              const std::function<bool(size_t, const Json*)>& field) {
    std::vector<std::string_view> names(keys);
    if (v.is_object()) {
      for (auto key : names) {
        // Only the record's own keys are checked for repeats. Keys not in the list are neither
        // checked nor rejected.
        if (repeated_.count(pointer_ + "/" + std::string(key)))
          return fail_here(fmt::format("duplicate field `{}`", key));
      }
      for (size_t i = 0; i < names.size(); ++i) {
        auto it = v.find(std::string(names[i]));
        const Json* f = it == v.end() ? nullptr : &*it;
        // The scope is entered before the field is read, so any fault, including a missing key,
        // starts from the field's path.
        Scope scope(*this, std::string(names[i]), true);
        if (!field(i, f)) return false;
      }
      return true;
    }
    if (v.is_array()) {
      // A two-element array for CoachingSector fails with "invalid length 2, expected struct
      // CoachingSector with 3 elements".
      if (v.size() < min_len)
        return fail_here(
            fmt::format("invalid length {}, expected struct {} with {} elements", v.size(), name, names.size()));
      if (v.size() > names.size())
        return fail_here(
            fmt::format("trailing elements: struct {} has {} fields, found {}", name, names.size(), v.size()));
      for (size_t i = 0; i < names.size(); ++i) {
        Scope scope(*this, std::to_string(i), false);
        // Indexes past the array's end are passed as a null pointer, the same as an absent key in
        // object form.
        if (!field(i, i < v.size() ? &v[i] : nullptr)) return false;
      }
      return true;
    }
    return fail_here(fmt::format("invalid type: {}, expected struct {}", describe(v), name));
  }

  // A required field that is absent. The path still names the field, so step out of it.
  bool required(const Json* f, std::string_view key) {
    if (f) return true;
    // The field's scope is still active here, so the path is cut back to the enclosing record
    // before the error is recorded.
    leave_for_missing();
    return fail_here(fmt::format("missing field `{}`", key));
  }

  bool text(const Json& v, std::string& out) {
    if (!v.is_string()) return fail_here(fmt::format("invalid type: {}, expected a string", describe(v)));
    out = v.get<std::string>();
    return true;
  }

  bool f32(const Json& v, float& out) {
    // Integers are accepted as f32, and doubles are narrowed to float.
    if (v.is_number_unsigned()) out = static_cast<float>(v.get<uint64_t>());
    else if (v.is_number_integer()) out = static_cast<float>(v.get<int64_t>());
    else if (v.is_number_float()) out = static_cast<float>(v.get<double>());
    else return fail_here(fmt::format("invalid type: {}, expected f32", describe(v)));
    return true;
  }

  bool u32(const Json& v, uint32_t& out) {
    uint64_t n = 0;
    if (v.is_number_unsigned()) {
      n = v.get<uint64_t>();
    } else if (v.is_number_integer()) {
      // A negative integer is reported as an invalid value, not as an invalid type.
      if (v.get<int64_t>() < 0) return fail_here(fmt::format("invalid value: {}, expected u32", describe(v)));
      n = static_cast<uint64_t>(v.get<int64_t>());
    } else {
      return fail_here(fmt::format("invalid type: {}, expected u32", describe(v)));
    }
    // 4294967296 is one past the largest u32 and is rejected here.
    if (n > std::numeric_limits<uint32_t>::max())
      return fail_here(fmt::format("invalid value: {}, expected u32", describe(v)));
    out = static_cast<uint32_t>(n);
    return true;
  }

  template <class T>
  bool list(const Json& v, std::vector<T>& out, bool (Reader::*item)(const Json&, T&)) {
    if (!v.is_array()) return fail_here(fmt::format("invalid type: {}, expected a sequence", describe(v)));
    // Any earlier contents are dropped before the sequence is filled.
    out.clear();
    out.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
      Scope scope(*this, std::to_string(i), false);
      // Each element starts from a default value, so optional fields that are left out keep their
      // defaults.
      T value{};
      if (!(this->*item)(v[i], value)) return false;
      out.push_back(std::move(value));
    }
    return true;
  }

  // Steps into a member or element for the duration of a read.
  struct Scope {
    Scope(Reader& r, std::string token, bool member)
        : r(r), pointer_size(r.pointer_.size()), where_size(r.where_.size()) {
      // The pointer side escapes "~" as "~0" and "/" as "~1", as JSON pointers require, so it
      // matches the parser's reported repeats.
      r.pointer_ += "/" + escape(token);
      // Member names are joined with dots and indexes are put in brackets: "corners", then "[1]",
      // then ".id" gives "corners[1].id".
      r.where_ += member ? (r.where_.empty() ? token : "." + token) : "[" + token + "]";
    }
    ~Scope() {
      // The destructor restores the lengths taken on entry, which undoes the step on every exit
      // path, including early failures.
      r.pointer_.resize(pointer_size);
      r.where_.resize(where_size);
    }
    static std::string escape(const std::string& token) {
      std::string out;
      for (char c : token) out += c == '~' ? "~0" : c == '/' ? "~1" : std::string(1, c);
      return out;
    }
    Reader& r;
    size_t pointer_size;
    size_t where_size;
  };

  void leave_for_missing() {
    // A missing field is a fault of the record holding it.
    auto dot = where_.find_last_of(".[");
    // "corners[1].name" becomes "corners[1]". A top-level "schema" has no separator, so it becomes
    // empty and the error is reported without a location.
    where_.resize(dot == std::string::npos ? 0 : dot);
    auto slash = pointer_.find_last_of('/');
    pointer_.resize(slash == std::string::npos ? 0 : slash);
  }

  bool fail_here(std::string message) {
    // Only the first fault is kept, so the outer records' failing returns do not overwrite it.
    if (!error) error = ReadError{std::move(message), where_};
    return false;
  }

  std::set<std::string> repeated_;
  std::string pointer_;  // JSON pointer of the value being read, as the parser reports repeats
  std::string where_;    // the same place, for people
};

}  // namespace

Result<CoachingPack> parse_coaching_pack(std::string_view text) {
  std::vector<std::string> repeated;
  // The parse failure text is returned unchanged. Nesting deeper than kMaxDepth is refused by the
  // parser.
  auto doc = parse_json_noting_repeats<nlohmann::json>(text, repeated, kMaxDepth);
  if (!doc) return fail(doc.error());
  CoachingPack pack;
  Reader reader(repeated);
  if (!reader.pack(*doc, pack)) {
    // Every false return from the Reader passes through fail_here, so the error is set whenever
    // reading fails.
    const ReadError& e = *reader.error;
    return fail(e.where.empty() ? e.message : fmt::format("{} at {}", e.message, e.where));
  }
  // The schema is compared only after the full read, so structural faults are reported before a
  // wrong schema.
  if (pack.schema != kCoachingPackSchema) return fail("schema inesperado: " + pack.schema);
  return pack;
}

}  // namespace kv::live
