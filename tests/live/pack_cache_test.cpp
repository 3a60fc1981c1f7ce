// The coaching-pack cache on real folders, and the loop's pack step against the fake service.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fake_service.hpp"
#include "live/pack_cache.hpp"
#include "live/pack_step.hpp"
#include "log_capture.hpp"
#include "loop_harness.hpp"
#include "state/app_state.hpp"

namespace kv::live {
namespace {

namespace fs = std::filesystem;
using kv::test::Answer;

// Fake-service routes are this prefix plus the track id; the empty id gives the bare prefix.
const std::string kPackPath = "/api/client/v1/coaching-pack/";

// The test track's pack under another schema id.
std::string other_schema_pack() {
  // The test pack must contain this schema string: the replace below relies on find locating it.
  std::string text = test::test_pack_text("test_ring.object.json");
  const std::string schema = "orvanta.coaching_pack.v1";
  return text.replace(text.find(schema), schema.size(), "orvanta.other.v1");
}

// The cases show that letters, digits, underscores and hyphens pass, and so does the empty id.
// Dots, path separators, colons, spaces, newlines and non-ASCII bytes are refused, both by the
// check and by the cache write.
TEST(PackCache, TrackIdRule) {
  kv::test::TempHome home;
  struct Case {
    std::string id;
    bool valid;
  };
  const Case cases[] = {{"spa", true},
                        {"brands_hatch_gp", true},
                        {"Nord-Schleife_24h", true},
                        {"", true},
                        {"a/b", false},
                        {"a\\b", false},
                        {"a:b", false},
                        {"a.b", false},
                        {"..", false},
                        {"a b", false},
                        {"pist\xc3\xa9", false},
                        {"a\nb", false}};
  const std::string pack = test::test_pack_text("test_ring.object.json");
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_track_id(c.id), c.valid) << c.id;
    auto written = cache_coaching_pack(c.id, pack);
    ASSERT_EQ(bool(written), c.valid) << c.id;
    if (c.valid) {
      EXPECT_EQ(*written, *pack_cache_dir() / (c.id + ".v1.json"));
      EXPECT_EQ(kv::test::read_file(*written), pack);
    } else {
      // A refused id fails with this message and writes nothing.
      EXPECT_NE(written.error().outer().find("track_id inválido"), std::string::npos) << written.error().outer();
    }
  }
  // Only the valid ids wrote files.
  size_t files = 0;
  // The empty id is valid and writes ".v1.json", so four regular files are counted: spa,
  // brands_hatch_gp, Nord-Schleife_24h and the empty id.
  for (const auto& entry : fs::directory_iterator(*pack_cache_dir())) files += entry.is_regular_file();
  EXPECT_EQ(files, 4u);
}

// The array and object pack forms are both accepted. A second write to the same id replaces the
// file's whole content, stored byte for byte at app_data/coaching_packs/<id>.v1.json.
TEST(PackCache, WritesTheTextUnchangedAndReplacesItWhole) {
  kv::test::TempHome home;
  const std::string array_pack = test::test_pack_text("test_ring.array.json");
  const std::string object_pack = test::test_pack_text("test_ring.object.json");
  ASSERT_TRUE(cache_coaching_pack("test_ring", object_pack));
  auto path = cache_coaching_pack("test_ring", array_pack);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, home.app_data() / "coaching_packs" / "test_ring.v1.json");
  EXPECT_EQ(kv::test::read_file(*path), array_pack);
}

// Schema and JSON are checked before anything touches disk, so after both refusals the cache
// folder does not even exist. With HOME and XDG_DATA_HOME unset, no data folder can be found.
TEST(PackCache, RefusesTextsThatAreNoPackAndAMissingDataFolder) {
  kv::test::TempHome home;
  auto other = cache_coaching_pack("spa", other_schema_pack());
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().outer(), "schema inesperado: orvanta.other.v1");
  EXPECT_FALSE(cache_coaching_pack("spa", "{not json"));
  EXPECT_FALSE(fs::exists(*pack_cache_dir()));
  ::unsetenv("HOME");
  ::unsetenv("XDG_DATA_HOME");
  auto nowhere = cache_coaching_pack("spa", test::test_pack_text("test_ring.object.json"));
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().outer(), "data_dir indisponível");
}

// The id itself comes first; an id with a non-leading underscore adds one fallback with its last
// segment dropped, for example "brands_hatch_gp" gives "brands_hatch" but not "brands". A leading
// underscore adds nothing.
TEST(PackCache, Candidates) {
  using V = std::vector<std::string>;
  EXPECT_EQ(pack_candidates("spa"), V{"spa"});
  EXPECT_EQ(pack_candidates("_spa"), V{"_spa"});
  EXPECT_EQ(pack_candidates("brands_hatch_gp"), (V{"brands_hatch_gp", "brands_hatch"}));
  EXPECT_EQ(pack_candidates("monza_"), (V{"monza_", "monza"}));
}

// The pack step with an application whose user may be signed in to the fake service.
class PackStep : public ::testing::Test {
 protected:
  void SetUp() override {
    // The app manages the state so the step can read the service URL and the sign-in from it.
    app = std::make_unique<shell::HeadlessApp>(home.app_data(), 2);
    state = std::make_shared<AppState>();
    app->manage(state);
    AppSettings settings;
    settings.api_base_url = svc.base_url() + "/";
    state->replace_settings(settings);
  }
  // The app is ended first, while state, engine and loop still exist; declaration order alone
  // would destroy those before it.
  void TearDown() override { app.reset(); }
  // The step sends this token as "Bearer tok-1".
  void sign_in() { state->set_auth_session("tok-1", std::nullopt); }
  void step(const std::string& track_id) {
    // Every event the step emits is recorded with its payload.
    load_pack_for_track(*app, engine, track_id, loop, [this](const std::string& e, const nlohmann::ordered_json& p) {
      events.push_back({e, p});
    });
  }
  // Reads the engine under its lock and gives nullopt when no pack is active.
  std::optional<std::string> active_track() {
    std::optional<std::string> id;
    engine.with([&](LiveEngine& e) {
      if (e.active_pack) id = e.active_pack->track_id;
    });
    return id;
  }

  kv::test::FakeService svc;
  kv::test::TempHome home;
  kv::test::LogCapture log;
  std::unique_ptr<shell::HeadlessApp> app;
  std::shared_ptr<AppState> state;
  EngineCell engine;
  PackStepState loop;
  std::vector<test::Recorded> events;
};

// The unreadable exact pack is passed over without a warning. The cached "test_ring" candidate is
// installed without any request, yet the loop state and the status keep the id that was asked for.
TEST_F(PackStep, FallsBackToTheTrackWithoutItsLayout) {
  test::cache_test_ring("test_ring");
  kv::test::write_file(*pack_cache_dir() / "test_ring_gp.v1.json", "{broken");
  sign_in();
  step("test_ring_gp");
  EXPECT_EQ(active_track(), "test_ring");
  EXPECT_EQ(loop.installed_track_id, "test_ring_gp");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "live:status");
  EXPECT_EQ(events[0].payload.dump(), R"({"active":true,"track_id":"test_ring_gp","mode":"diagnostic"})");
  EXPECT_TRUE(log.contains("coaching pack carregado track_id=test_ring\n")) << log.text();
  EXPECT_FALSE(log.contains("WARN"));
  EXPECT_TRUE(svc.requests().empty());
}

// Without a sign-in nothing is requested and the miss is warned once. The loop state remembers the
// track, so a later sign-in brings no retry in the same run.
TEST_F(PackStep, NobodySignedInMeansNoRequestAndOneWarning) {
  for (int i = 0; i < 3; ++i) step("spa");
  EXPECT_TRUE(svc.requests().empty());
  EXPECT_EQ(log.count("coaching pack não encontrado (cache nem API) track_slug=spa"), 1u);
  sign_in();  // too late for this run of the loop
  step("spa");
  EXPECT_TRUE(svc.requests().empty());
  EXPECT_FALSE(active_track());
  EXPECT_TRUE(events.empty());
}

// Once per track: again after another track, and in the next run of the loop.
TEST_F(PackStep, TheMissingPackIsWarnedOfOncePerTrack) {
  const char* drive[] = {"spa", "spa", "monza", "monza", "spa", "spa"};
  for (const char* id : drive) step(id);
  EXPECT_EQ(log.count("coaching pack não encontrado (cache nem API) track_slug=spa"), 2u) << log.text();
  EXPECT_EQ(log.count("coaching pack não encontrado (cache nem API) track_slug=monza"), 1u);
  loop = PackStepState{};
  step("spa");
  EXPECT_EQ(log.count("coaching pack não encontrado (cache nem API) track_slug=spa"), 3u);
}
// The gzip body starts with a UTF-8 byte order mark, which is stripped before caching. A fresh
// loop state with no event callback then loads from the cache without a second request.
TEST_F(PackStep, DownloadsGzipWithAByteOrderMarkAndCachesIt) {
  const std::string pack = test::test_pack_text("test_ring.object.json");
  Answer answer = Answer::json(200, "\xEF\xBB\xBF" + pack);
  answer.gzip = true;
  svc.on("GET", kPackPath + "test_ring", answer);
  sign_in();
  step("test_ring");
  EXPECT_EQ(active_track(), "test_ring");
  ASSERT_EQ(svc.requests().size(), 1u);
  EXPECT_EQ(svc.requests()[0].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(svc.requests()[0].header("Accept-Encoding"), "gzip");
  EXPECT_EQ(kv::test::read_file(*pack_cache_dir() / "test_ring.v1.json"), pack);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["track_id"], "test_ring");
  // Back on the same track in a later run: the cache answers, no request.
  PackStepState next_run;
  load_pack_for_track(*app, engine, "test_ring", next_run, {});
  EXPECT_EQ(svc.requests().size(), 1u);
  EXPECT_EQ(next_run.installed_track_id, "test_ring");
}

// No track reported (the game's menu): nothing is looked up, asked for or warned of, even with a
// pack cached under the empty id.
TEST_F(PackStep, AnEmptyTrackIdAsksAndWarnsNothing) {
  // A route at the bare prefix and a pack cached under "" both exist; neither is used.
  svc.on("GET", kPackPath, Answer::json(200, test::test_pack_text("test_ring.object.json")));
  test::cache_test_ring("");
  sign_in();
  for (int i = 0; i < 5; ++i) step("");
  EXPECT_TRUE(svc.requests().empty());
  EXPECT_FALSE(log.contains("WARN")) << log.text();
  EXPECT_FALSE(loop.installed_track_id);
  EXPECT_FALSE(active_track());
  EXPECT_TRUE(events.empty());
}
// The pack's text is decoded by the character set the answer names, and cached as UTF-8.
TEST_F(PackStep, ThePackIsDecodedByTheAnswersCharset) {
  std::string pack = test::test_pack_text("test_ring.object.json");
  const std::string name = "\"Test Ring\"";
  std::string latin1 = pack;
  // Byte E3 is "ã" in ISO-8859-1; the cached UTF-8 text must hold C3 A3 in its place.
  latin1.replace(latin1.find(name), name.size(), "\"Test S\xE3o\"");
  Answer answer = Answer::json(200, latin1);
  answer.content_type = "application/json; charset=ISO-8859-1";
  svc.on("GET", kPackPath + "test_ring", answer);
  sign_in();
  step("test_ring");
  EXPECT_EQ(active_track(), "test_ring");
  pack.replace(pack.find(name), name.size(), "\"Test S\xC3\xA3o\"");
  EXPECT_EQ(kv::test::read_file(*pack_cache_dir() / "test_ring.v1.json"), pack);
}

// The 404 is logged with its status line, and the miss is warned once. The loop state blocks a
// second request for the same track.
TEST_F(PackStep, A404IsTriedOncePerRun) {
  svc.on("GET", kPackPath + "spa", Answer::json(404, R"({"detail":"Not found"})"));
  sign_in();
  step("spa");
  step("spa");
  EXPECT_EQ(svc.requests().size(), 1u);
  EXPECT_EQ(log.count("download coaching pack falhou track_id=spa error=Coaching pack HTTP 404 Not Found: "), 1u)
      << log.text();
  EXPECT_EQ(log.count("coaching pack não encontrado (cache nem API) track_slug=spa"), 1u);
  EXPECT_FALSE(loop.installed_track_id);
}

// The refused schema gives three lines: the cache write fails, the pack is rejected as invalid,
// and the track is reported as not found.
TEST_F(PackStep, ADownloadOfAnotherSchemaIsNotCached) {
  svc.on("GET", kPackPath + "spa", Answer::json(200, other_schema_pack()));
  sign_in();
  step("spa");
  EXPECT_TRUE(
      log.contains("não foi possível gravar pack em cache track_id=spa error=schema inesperado: orvanta.other.v1"))
      << log.text();
  EXPECT_TRUE(log.contains("pack da API inválido track_id=spa error=schema inesperado: orvanta.other.v1"));
  EXPECT_TRUE(log.contains("coaching pack não encontrado (cache nem API) track_slug=spa"));
  EXPECT_FALSE(fs::exists(*pack_cache_dir() / "spa.v1.json"));
  EXPECT_FALSE(active_track());
}

TEST_F(PackStep, AnUnwritableCacheStillInstallsTheDownload) {
  // A file sits where the cache folder should be, so the write fails. The download is still
  // installed and its status still sent.
  kv::test::write_file(*pack_cache_dir(), "a file where the folder should be");
  svc.on("GET", kPackPath + "test_ring", Answer::json(200, test::test_pack_text("test_ring.object.json")));
  sign_in();
  step("test_ring");
  EXPECT_TRUE(log.contains("não foi possível gravar pack em cache track_id=test_ring error=")) << log.text();
  EXPECT_EQ(active_track(), "test_ring");
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(PackStep, AFailedEngineTakesNoPackAndSendsNoStatus) {
  test::cache_test_ring();
  // Throwing inside with() leaves the engine failed, so the step installs nothing, emits no status
  // and logs no load.
  EXPECT_THROW(engine.with([](LiveEngine&) { throw std::runtime_error("boom"); }), std::runtime_error);
  step("test_ring");
  EXPECT_FALSE(loop.installed_track_id);
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(log.contains("coaching pack carregado"));
}

}  // namespace
}  // namespace kv::live
