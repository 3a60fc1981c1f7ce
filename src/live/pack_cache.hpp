#pragma once
// Coaching packs on disk: one file per track id in the folder coaching_packs of the application
// data folder, holding the pack text exactly as it was received; and installing a pack into the
// live engine.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "live/coaching_pack.hpp"
#include "live/engine.hpp"
#include "support/result.hpp"

namespace kv::live {

inline constexpr std::string_view kPackCacheFolder = "coaching_packs";
inline constexpr std::string_view kPackFileSuffix = ".v1.json";

// <roaming data>/io.orvanta.client/coaching_packs, or none when there is no data folder.
// Creates nothing.
std::optional<std::filesystem::path> pack_cache_dir();

// A track id names a file of its own: not empty, and only ASCII letters, digits, "_" and "-".
bool is_valid_track_id(std::string_view track_id);

// Checks the id and the text (it must read as a coaching pack), then writes the text unchanged,
// atomically, as the id's cache file. Answers the file's full path.
Result<std::filesystem::path> cache_coaching_pack(std::string_view track_id, std::string_view pack_text);

// The cache ids to try for a track id: the id itself, then the part before its last "_" when
// that part is not empty (a track and layout falls back to the track alone).
std::vector<std::string> pack_candidates(const std::string& track_id);

// What a look at a file on disk tells without reading it: the same file (device and inode), the
// same size and the same modification and change times.
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
// The stamp of a regular file; none when `path` is missing or no regular file.
std::optional<FileStamp> stamp_regular_file(const std::filesystem::path& path);

// Cache files that were read and did not give a pack, by the stamp they had then: while a file
// keeps its stamp it is not read again.
struct PackProbeMemo {
  std::unordered_map<std::string, FileStamp> refused;
};

// The first candidate whose cache file exists, reads and parses; none otherwise (silently). With
// `memo`, a file that did not give a pack is passed over at a single stat while it is unchanged.
struct CachedPack {
  std::string candidate;
  CoachingPack pack;
};
std::optional<CachedPack> read_cached_pack(const std::string& track_id, PackProbeMemo* memo = nullptr);

// Makes `pack` the engine's active pack; false (nothing changed, nothing logged) when the engine
// cannot be locked. `track_id` only names the pack in the log line.
bool install_coaching_pack(EngineCell& engine, const std::string& track_id, CoachingPack pack);

}  // namespace kv::live
