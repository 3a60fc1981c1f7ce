/*
 * Tests saving an AMS2 session: `save_ams2_session` writes the capture document into the fixture's
 * captures folder, records a row, sends a bundle on the channel, logs the path and emits
 * "sync:ams2_session_captured". A fixed clock (`kWrittenAt`) makes the file names and
 * `detected_at` predictable. `expected_document` renders the same session through the document
 * writer so the files can be compared byte for byte. The cases are two saves in one second, a
 * closed channel, and a file sitting where the captures folder belongs.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "ams2_app_fixture.hpp"
#include "ams2_test_support.hpp"
#include "log_capture.hpp"

using namespace kv;
using namespace kv::ams2;
using kv::test::ams2_line;

namespace {

// The session used by every save here has one sample and one lap marker; its key carries 09:05:00,
// yet the expected names below carry 09:05:07 from the clock, so the name follows the clock and
// not the key.
Ams2Session one_sample_session() {
  Ams2Session s;
  s.session_key = "ams2_interlagos_20250309_090500";
  s.track_location = "Interlagos";
  s.samples.resize(1);
  s.samples[0].speed_mps = 12.0f;
  s.lap_markers = {Ams2LapMarker{1, 0, 1, 0, false}};
  return s;
}

// Runs the writer with a sink that appends each piece and reports success, so `out` holds the
// whole document; EXPECT_TRUE fails the test if the writer itself reports failure.
std::string expected_document(const Ams2Session& s, UtcTime at) {
  std::string out;
  EXPECT_TRUE(write_ams2_session_document(s, at, [&](std::string_view p) {
    out += p;
    return true;
  }));
  return out;
}

// Dereferenced without a check, so the literal must parse; its fraction (.400) does not show in
// the names, which carry only 20250309_090507.
const UtcTime kWrittenAt = *parse_rfc3339("2025-03-09T09:05:07.400Z");

}  // namespace

TEST(Ams2SessionSave, WritesRecordsSendsAndAnnounces) {
  test::Ams2AppFixture f;
  test::LogCapture logs;
  // The last member is the clock the save reads; returning one fixed instant puts both saves in
  // the same second.
  Ams2SaveTargets targets{f.app, f.channel, f.home.app_data(), f.recorder(), [] { return kWrittenAt; }};

  // Two sessions of one track in the same second: both kept, the second with a suffix.
  ASSERT_TRUE(save_ams2_session(targets, one_sample_session()));
  // Same track, same second: this save must not overwrite the first, so its name gets "_2".
  ASSERT_TRUE(save_ams2_session(targets, one_sample_session()));

  auto dir = f.captures();
  // Both names come from the lowered track name and the clock's second, the second name differing
  // only by the suffix.
  std::vector<std::filesystem::path> files{dir / "ams2_interlagos__20250309_090507.ams2session.json",
                                           dir / "ams2_interlagos__20250309_090507_2.ams2session.json"};
  EXPECT_EQ(f.capture_files(), files);  // no temporary file left behind
  for (const auto& p : files) EXPECT_EQ(test::read_file(p), expected_document(one_sample_session(), kWrittenAt));

  const std::vector<std::string> names{"ams2_interlagos__20250309_090507.ams2session",
                                       "ams2_interlagos__20250309_090507_2.ams2session"};
  auto rows = f.rows();
  // Takes every bundle sent on the channel so far, in send order.
  auto sent = f.drain();
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_FALSE(rows[0].channel_had_items);  // the row is recorded before the bundle is sent
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(sent[i].sim_id, "ams2");
    EXPECT_EQ(sent[i].session_name, names[i]);
    EXPECT_EQ(sent[i].primary_file, files[i]);
    EXPECT_FALSE(sent[i].secondary_file);
    EXPECT_EQ(sent[i].detected_at, kWrittenAt);
    EXPECT_EQ(rows[i].bundle.session_name, names[i]);
    EXPECT_EQ(rows[i].bundle.primary_file, files[i]);
    // Each save logs its path exactly once, so a count of 1 per file also rules out a repeated log
    // line.
    EXPECT_EQ(logs.count(ams2_line("INFO", "AMS2: captura guardada em " + files[i].string())), 1u);
  }

  // The events keep save order; comparing the dumps of an ordered_json also checks that "path"
  // comes before "session_name".
  auto events = f.app.events_named("sync:ams2_session_captured");
  ASSERT_EQ(events.size(), 2u);
  for (size_t i = 0; i < 2; ++i)
    EXPECT_EQ(events[i].payload.dump(),
              nlohmann::ordered_json({{"path", files[i].string()}, {"session_name", names[i]}}).dump());
}

TEST(Ams2SessionSave, ClosedChannelKeepsTheFileAndTheEvent) {
  test::Ams2AppFixture f;
  test::LogCapture logs;
  // Closed before the save, so the send fails on the first try.
  f.channel->close();
  Ams2SaveTargets targets{f.app, f.channel, f.home.app_data(), f.recorder(), [] { return kWrittenAt; }};
  // The save still reports success: only the send failed, and the file, row and event remain.
  ASSERT_TRUE(save_ams2_session(targets, one_sample_session()));
  EXPECT_EQ(f.capture_files().size(), 1u);
  EXPECT_EQ(f.rows().size(), 1u);
  // The warning carries the channel's own error text after the dash.
  EXPECT_EQ(logs.count(ams2_line("WARN", "AMS2: fila de upload cheia — Channel closed")), 1u);
  EXPECT_EQ(f.app.events_named("sync:ams2_session_captured").size(), 1u);
}

TEST(Ams2SessionSave, FolderThatCannotBeMadeFailsTheSave) {
  test::Ams2AppFixture f;
  // A plain file at the captures path makes creating the folder fail.
  test::write_file(f.captures(), "a file where the folder belongs");
  Ams2SaveTargets targets{f.app, f.channel, f.home.app_data(), f.recorder(), [] { return kWrittenAt; }};
  auto saved = save_ams2_session(targets, one_sample_session());
  ASSERT_FALSE(saved);
  // The outer part names the step that failed; the error has two parts in all.
  EXPECT_EQ(saved.error().outer(), "criar pasta ams2_captures");
  EXPECT_EQ(saved.error().parts().size(), 2u);
  // The failure comes before any row, bundle or event, so all three stay empty.
  EXPECT_TRUE(f.rows().empty());
  EXPECT_TRUE(f.drain().empty());
  EXPECT_TRUE(f.app.events_named("sync:ams2_session_captured").empty());
}
