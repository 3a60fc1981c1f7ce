/*
 * Stores coaching pack texts on disk, one file per track id, and reads them back with a fallback
 * from a track-and-layout id to its track id. Writing checks the id and parses the text before an
 * atomic write. Reading stats each candidate file, then reads and parses it. With a memo, files
 * that failed are remembered by their stat stamp, so an unchanged bad file is skipped on later
 * ticks. A pack read this way is installed into the engine under its lock.
 */
#include "live/pack_cache.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/known_folders.hpp"
#include "support/atomic_file.hpp"
#include "support/log.hpp"
#include "support/utf8.hpp"

namespace kv::live {
namespace {
constexpr std::string_view kTarget = "orvanta_client_lib::live::runtime";
// Owner may read and write; group and others may only read.
constexpr unsigned kPackFileMode = 0644;

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  // Only a hard read error counts, so an empty file comes back as an empty string.
  if (in.bad()) return std::nullopt;
  return std::move(out).str();
}
}  // namespace

std::optional<std::filesystem::path> pack_cache_dir() {
  auto app = platform::app_data_dir();
  if (!app) return std::nullopt;
  return *app / kPackCacheFolder;
}

// The empty id (the simulator reports no track) is one too: its file is ".v1.json".
bool is_valid_track_id(std::string_view track_id) {
  // Checks byte by byte, so any non-ASCII UTF-8 byte fails. An empty id runs the loop zero times
  // and passes.
  for (char c : track_id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

Result<std::filesystem::path> cache_coaching_pack(std::string_view track_id, std::string_view pack_text) {
  // The id becomes a file name: checked before anything is parsed or written.
  if (!is_valid_track_id(track_id))
    return fail("track_id inválido: \"" + escape_controls(repair_utf8(track_id)) + "\"");
  // The text is parsed only to validate it; the original text is what gets written.
  if (auto pack = parse_coaching_pack(pack_text); !pack) return fail(pack.error());
  auto dir = pack_cache_dir();
  if (!dir) return fail("data_dir indisponível");
  std::error_code ec;
  // Succeeds as well when the folder already exists.
  std::filesystem::create_directories(*dir, ec);
  if (ec) return fail(ec.message());
  auto path = *dir / (std::string(track_id) + std::string(kPackFileSuffix));
  if (Status s = write_file_atomic(path, pack_text, kPackFileMode); !s) return fail(s.error());
  return path;
}

std::vector<std::string> pack_candidates(const std::string& track_id) {
  std::vector<std::string> out{track_id};
  auto cut = track_id.rfind('_');
  // The cut > 0 check means "_x" has no fallback. "spa_gp" gives {"spa_gp", "spa"}, and "a_b_c"
  // gives "a_b".
  if (cut != std::string::npos && cut > 0) out.push_back(track_id.substr(0, cut));
  return out;
}

std::optional<FileStamp> stamp_regular_file(const std::filesystem::path& path) {
  struct stat st {};
  // A missing path, a directory or any other non-regular file gives none.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // For example, 3 s and 5 ns give 3000000005 ns.
  auto ns = [](const timespec& t) { return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
  return FileStamp{uint64_t(st.st_dev), uint64_t(st.st_ino), int64_t(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
}

std::optional<CachedPack> read_cached_pack(const std::string& track_id, PackProbeMemo* memo) {
  for (const auto& candidate : pack_candidates(track_id)) {
    auto dir = pack_cache_dir();
    if (!dir) continue;
    // Only ids that name a file of their own are looked up (the simulator's ids always do).
    if (!is_valid_track_id(candidate)) continue;
    auto path = *dir / (candidate + std::string(kPackFileSuffix));
    auto stamp = stamp_regular_file(path);
    if (!stamp) continue;
    if (memo) {
      auto known = memo->refused.find(path.native());
      // A file is skipped only on an identical stamp; any change to size, times, device or inode
      // leads to a new read.
      if (known != memo->refused.end() && known->second == *stamp) continue;
    }
    // The stamp was taken before the read: a file changed meanwhile is read again next time.
    std::optional<CoachingPack> pack;
    if (auto text = read_whole_file(path))
      if (auto parsed = parse_coaching_pack(*text)) pack = std::move(*parsed);
    if (!pack) {
      // Read failures and parse failures are both remembered under the stamp taken before the
      // read.
      if (memo) memo->refused[path.native()] = *stamp;
      continue;
    }
    // A file that now parses is dropped from the memo, so if it breaks later it is read again.
    if (memo) memo->refused.erase(path.native());
    // candidate names the id that matched, which may be the shortened one.
    return CachedPack{candidate, std::move(*pack)};
  }
  return std::nullopt;
}

bool install_coaching_pack(EngineCell& engine, const std::string& track_id, CoachingPack pack) {
  // with() answers false without running the lambda when the lock cannot be taken.
  return engine.with([&](LiveEngine& e) {
    log::write(log::Level::Info, kTarget, "coaching pack carregado", {{"track_id", track_id}});
    e.active_pack = std::move(pack);
  });
}

}  // namespace kv::live
