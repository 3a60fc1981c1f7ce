/*
 * Checks the settings and user JSON readers and writers, locale normalisation and the upload
 * counters of AppState. The settings reader accepts an object or an eleven-element array in
 * written field order and ignores unknown keys. It rejects missing required keys, null for a flag,
 * duplicate keys and wrong types, with an error that names the key.
 */
#include <gtest/gtest.h>

#include "state/app_state.hpp"

using namespace kv;

namespace {
// Sets acc_enabled and show_notifications to false, the opposite of their written defaults, so the
// test below proves they were read and not defaulted; ams2_enabled, coach_mode, ui_locale and both
// watch paths are left out.
const char* kMinimal =
    R"({"api_base_url":"https://x.test","acc_enabled":false,"iracing_enabled":true,"start_on_boot":false,)"
    R"("minimize_to_tray":true,"show_notifications":false})";
}

TEST(AppSettingsJson, MissingOptionalKeysTakeDefaults) {
  auto s = settings_from_text(kMinimal);
  ASSERT_TRUE(s) << s.error().chain();
  EXPECT_EQ(s->api_base_url, "https://x.test");
  EXPECT_FALSE(s->acc_enabled);
  EXPECT_FALSE(s->ams2_enabled);
  EXPECT_EQ(s->coach_mode, "off");
  EXPECT_EQ(s->ui_locale, "pt");
  EXPECT_FALSE(s->acc_watch_path);
  EXPECT_FALSE(s->iracing_watch_path);
  EXPECT_FALSE(s->show_notifications);
}

// Each case is read on its own, and a failure's error chain must contain error_has: a repeated
// acc_enabled fails even though both values are booleans, and a 10-element array fails naming the
// expected count 11.
TEST(AppSettingsJson, ReadingRulesTable) {
  struct Case {
    std::string text;
    bool ok;
    std::string error_has;  // a fragment the error must name
  } cases[] = {
      {R"({"api_base_url":"u","acc_enabled":true,"iracing_enabled":true,"start_on_boot":true,"minimize_to_tray":true})",
       false, "`show_notifications`"},
      {R"({"api_base_url":"u","acc_enabled":true,"iracing_enabled":true,"start_on_boot":true,"minimize_to_tray":true,"show_notifications":true,"ams2_enabled":null})",
       false, "`ams2_enabled`"},
      {R"({"api_base_url":"u","acc_enabled":true,"iracing_enabled":true,"start_on_boot":true,"minimize_to_tray":true,"show_notifications":true,"bogus":1,"acc_watch_path":null})",
       true, ""},
      {R"({"api_base_url":"u","acc_enabled":true,"acc_enabled":false,"iracing_enabled":true,"start_on_boot":true,"minimize_to_tray":true,"show_notifications":true})",
       false, "`acc_enabled`"},
      {R"({"api_base_url":1,"acc_enabled":true,"iracing_enabled":true,"start_on_boot":true,"minimize_to_tray":true,"show_notifications":true})",
       false, "`api_base_url`"},
      {R"(["u",true,"/acc",false,null,true,"text","en",false,true,true])", true, ""},
      {R"(["u",true,"/acc",false,null,true,"text","en",false,true])", false, "11"},
      {R"("just text")", false, "AppSettings"},
  };
  for (auto& c : cases) {
    auto s = settings_from_text(c.text);
    EXPECT_EQ(s.has_value(), c.ok) << c.text;
    if (!c.ok && !s) {
      EXPECT_NE(s.error().chain().find(c.error_has), std::string::npos) << s.error().chain();
    }
  }
  // The array form maps by position in written field order: element 3 is acc_watch_path, 7 is
  // coach_mode and 9 is start_on_boot, here false.
  auto arr = settings_from_text(R"(["u",true,"/acc",false,null,true,"text","en",false,true,true])");
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->acc_watch_path, "/acc");
  EXPECT_EQ(arr->coach_mode, "text");
  EXPECT_FALSE(arr->start_on_boot);
}

TEST(AppSettingsJson, EmptyFolderIsAPathAndWrittenFormKeepsFieldOrder) {
  // The key goes right after the opening brace; an empty string stays a set path instead of
  // becoming none.
  auto s = settings_from_text(std::string(kMinimal).insert(1, R"("acc_watch_path":"",)"));
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->acc_watch_path);
  EXPECT_EQ(*s->acc_watch_path, "");
  // The written form keeps every field, with unset paths as null, in the order the array form
  // reads.
  EXPECT_EQ(settings_to_json(AppSettings{}).dump(),
            R"({"api_base_url":"https://kerbvane.app","acc_enabled":true,"acc_watch_path":null,)"
            R"("iracing_enabled":true,"iracing_watch_path":null,"ams2_enabled":false,"coach_mode":"off",)"
            R"("ui_locale":"pt","start_on_boot":true,"minimize_to_tray":true,"show_notifications":true})");
}

TEST(UserInfoJson, StrictReading) {
  auto u = user_from_text(R"({"id":-7,"email":"a@b.c","name":"Ana","extra":true,"username":null})");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->id, -7);
  EXPECT_FALSE(u->username);
  EXPECT_EQ(user_to_json(*u).dump(), R"({"id":-7,"email":"a@b.c","name":"Ana","username":null,"workspace_id":null})");
  // Rejected in turn: missing email, a fractional id, one past the largest signed 64-bit value, an
  // id as text, a repeated id, workspace_id as text, and the key ID in the wrong case.
  for (const char* bad :
       {R"({"id":1,"name":"A"})", R"({"id":1.5,"email":"e","name":"A"})",
        R"({"id":9223372036854775808,"email":"e","name":"A"})", R"({"id":"1","email":"e","name":"A"})",
        R"({"id":1,"email":"e","name":"A","id":2})", R"({"id":1,"email":"e","name":"A","workspace_id":"3"})",
        R"({"ID":1,"email":"e","name":"A"})"})
    EXPECT_FALSE(user_from_text(bad)) << bad;
}

TEST(NormalizeLocale, Table) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {{"  EN-gb  ", "en"}, {"es", "es"}, {"it-", "it"}, {"pt-BR", "pt"}, {"fr", "pt"},
               {"en_US", "pt"},     {"e", "pt"},  {"", "pt"},    {"   ", "pt"},   {"\xC2\xA0It\xE3\x80\x80", "it"}};
  // Trimming, lower-casing and the part before a hyphen decide the result; unsupported,
  // one-letter, underscore-joined or blank input falls back to pt, and the non-ASCII characters
  // around It in the last case are trimmed too.
  for (auto& c : cases) EXPECT_EQ(normalize_locale(c.in), c.out) << c.in;
}

TEST(AppStateCounters, RecordAndReset) {
  AppState st;
  EXPECT_EQ(st.files_uploaded_total_for("iracing"), 0u);
  EXPECT_FALSE(st.last_upload_at_for("iracing"));
  st.record_sim_upload("iracing");
  st.record_sim_upload("iracing");
  EXPECT_EQ(st.files_uploaded_session_for("iracing"), 2u);
  EXPECT_EQ(st.files_uploaded_total_for("iracing"), 2u);
  // Resetting clears only the per-session count; the total and the last upload time survive.
  st.reset_session_upload_counts();
  EXPECT_EQ(st.files_uploaded_session_for("iracing"), 0u);
  EXPECT_EQ(st.files_uploaded_total_for("iracing"), 2u);
  EXPECT_TRUE(st.last_upload_at_for("iracing"));
  EXPECT_EQ(st.last_upload_times().size(), 1u);
}
