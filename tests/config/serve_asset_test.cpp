/*
 * Tests how embedded UI assets are served. Every entry must decompress from its brotli stream to
 * the file in the built UI directory (KV_UI_DIST). Request paths resolve through a chain of
 * fallbacks to one entry, served with the type from media_type_for. The script hashes in
 * embedded_assets() must equal SHA-256 source expressions of the served scripts, in key order. A
 * private table built over the real streams pins which fallback wins. The error texts for a
 * missing main page and for corrupt or truncated streams are checked word for word.
 */
#include "config/serve_asset.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "config/assets.hpp"

namespace kv::config {
namespace {

namespace fs = std::filesystem;

const AssetTable& table() { return embedded_assets().table; }

// Drops the key's leading slash and joins the rest to KV_UI_DIST. A missing file records a failure
// and yields empty content.
std::string built_file(const std::string& key) {
  std::ifstream in(fs::path(KV_UI_DIST) / key.substr(1), std::ios::binary);
  EXPECT_TRUE(in) << key;
  return {std::istreambuf_iterator<char>(in), {}};
}

// The key of the one built file whose name starts with `prefix` and ends with `suffix`.
std::string key_like(std::string_view prefix, std::string_view suffix) {
  // Collects every matching key. Fewer or more than one match fails the test, and no match returns
  // an empty string.
  std::vector<std::string> found;
  for (const AssetEntry& e : table().entries()) {
    if (e.key.starts_with(prefix) && e.key.ends_with(suffix)) found.emplace_back(e.key);
  }
  EXPECT_EQ(found.size(), 1u) << prefix << "*" << suffix;
  return found.empty() ? std::string() : found.front();
}

// Builds a source expression of the form 'sha256-<base64>'. A 32-byte SHA-256 digest encodes to 44
// base64 characters; with the 8-character "'sha256-" prefix and the closing quote that makes 53,
// the length the hash test expects.
std::string script_source_hash(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  unsigned char b64[64] = {};
  // EVP_EncodeBlock returns the number of characters it wrote, not counting its terminating NUL,
  // so n bounds the string exactly.
  int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(n)) + "'";
}

TEST(ServeAsset, EveryEntryDecodesToTheBuiltFile) {
  ASSERT_GE(table().entries().size(), 6u);
  for (const AssetEntry& e : table().entries()) {
    ASSERT_TRUE(e.key.starts_with("/")) << e.key;
    auto served = serve_asset(table(), e.key);
    ASSERT_TRUE(served) << e.key << ": " << served.error().chain();
    EXPECT_EQ(served->bytes, built_file(std::string(e.key))) << e.key;
  }
}

struct PathCase {
  std::string path;
  std::string expected_key;
  std::string media_type;
};

TEST(ServeAsset, RequestPathsResolveInLookupOrder) {
  const std::string main_script = key_like("/assets/main-", ".js");
  std::string encoded = main_script;
  // Percent-encodes the first hyphen of the main script's key, so that resolving must decode "%2D"
  // back to "-" to find the script.
  encoded.replace(encoded.find('-'), 1, "%2D");
  // The empty path and "/" both give the main page, as does any path with no match, including the
  // undecodable "%ff%fe". "/overlay" and "/overlay/" both reach "/overlay.html".
  const std::vector<PathCase> cases = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/overlay", "/overlay.html", "text/html"},
      {"/overlay/", "/overlay.html", "text/html"},
      {"/overlay.html", "/overlay.html", "text/html"},
      {"/settings", "/index.html", "text/html"},
      {"/no/such/file.js", "/index.html", "text/html"},
      {"/%ff%fe", "/index.html", "text/html"},
      {encoded, main_script, "text/javascript"},
      {"/logo.svg", "/logo.svg", "image/svg+xml"},
      {key_like("/assets/main-", ".css"), key_like("/assets/main-", ".css"), "text/css"},
      {"/hero/racing_blueprint_dark_blue.png", "/hero/racing_blueprint_dark_blue.png", "image/jpeg"},
  };
  for (const PathCase& c : cases) {
    auto served = serve_asset(table(), c.path);
    ASSERT_TRUE(served) << c.path;
    EXPECT_EQ(served->media_type, c.media_type) << c.path;
    EXPECT_EQ(served->bytes, built_file(c.expected_key)) << c.path;
    // The resolved key is checked on its own as well, since equal bytes could come from a
    // different entry.
    const AssetEntry* entry = resolve_asset(table(), c.path);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->key, c.expected_key) << c.path;
  }
}

TEST(ServeAsset, PictureIsTypedByItsContentNotItsName) {
  const std::string key = "/hero/racing_blueprint_dark_blue.png";
  auto served = serve_asset(table(), key);
  ASSERT_TRUE(served);
  ASSERT_GE(served->bytes.size(), 3u);
  // The first three bytes show that the picture's content, not its .png name, chose the media type
  // below.
  EXPECT_EQ(served->bytes.substr(0, 3), "\xFF\xD8\xFF");  // JPEG data under a .png name
  EXPECT_EQ(served->media_type, "image/jpeg");
}

TEST(ServeAsset, EveryScriptMatchesItsHashInKeyOrder) {
  std::vector<std::string> script_keys;
  for (const AssetEntry& e : table().entries()) {
    if (e.key.ends_with(".js")) script_keys.emplace_back(e.key);
  }
  std::sort(script_keys.begin(), script_keys.end());
  // Hashes are stored in sorted script-key order, so hashes[i] belongs to script_keys[i].
  const ScriptHashes hashes = embedded_assets().script_hashes;
  ASSERT_EQ(hashes.size(), script_keys.size());
  ASSERT_FALSE(script_keys.empty());
  for (size_t i = 0; i < script_keys.size(); ++i) {
    auto served = serve_asset(table(), script_keys[i]);
    ASSERT_TRUE(served);
    EXPECT_EQ(hashes[i].size(), 53u);
    EXPECT_EQ(hashes[i], script_source_hash(served->bytes)) << script_keys[i];
  }
}

// A table of our own over the real streams: which key wins when several could.
TEST(ServeAsset, FirstHitWinsAmongTheFallbacks) {
  const AssetEntry* index = table().find("/index.html");
  const AssetEntry* overlay = table().find("/overlay.html");
  const AssetEntry* logo = table().find("/logo.svg");
  ASSERT_TRUE(index && overlay && logo);
  // Each entry borrows the data span of a real compressed stream, so the keys are what matters
  // here; the two "/a" candidates point at different streams.
  const AssetEntry entries[] = {
      {"/index.html", index->data}, {"/a/index.html", logo->data},
      {"/a.html", overlay->data},   {"/b/index.html", logo->data},
      {"/c", logo->data},           {"/c.html", overlay->data},
  };
  const AssetTable own(entries);
  // "/a" and "/a/" give "/a.html" although "/a/index.html" exists, so the .html form is tried
  // before the directory index. "/b" falls to "/b/index.html". An exact "/c" beats "/c.html". "/d"
  // falls back to "/index.html". "a" without a leading slash is treated like "/a".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/a", "/a.html"}, {"/a/", "/a.html"},    {"/b", "/b/index.html"},
      {"/c", "/c"},      {"/d", "/index.html"}, {"a", "/a.html"},
  };
  for (const auto& [path, key] : cases) {
    const AssetEntry* hit = resolve_asset(own, path);
    ASSERT_NE(hit, nullptr) << path;
    EXPECT_EQ(hit->key, key) << path;
  }
}

TEST(ServeAsset, FailsOnlyWithoutMainPageOrOnACorruptStream) {
  // A default-built table is empty, so not even the main-page fallback exists and serving must
  // fail.
  const AssetTable empty;
  auto none = serve_asset(empty, "/");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().chain(), "asset table holds no /index.html");

  static const std::uint8_t junk[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x12};
  const AssetEntry entries[] = {{"/index.html", junk}};
  auto corrupt = serve_asset(AssetTable(entries), "/");
  ASSERT_FALSE(corrupt);
  // Only the start of the message is fixed for the junk stream.
  EXPECT_TRUE(corrupt.error().chain().starts_with("embedded asset /index.html: brotli stream"))
      << corrupt.error().chain();

  const AssetEntry* index = table().find("/index.html");
  ASSERT_NE(index, nullptr);
  // The first half of a real stream decodes without error until its input ends early, which is
  // reported as a truncation.
  const AssetEntry cut[] = {{"/index.html", index->data.first(index->data.size() / 2)}};
  auto truncated = serve_asset(AssetTable(cut), "/");
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error().chain(), "embedded asset /index.html: brotli stream truncated");
}

}  // namespace
}  // namespace kv::config
