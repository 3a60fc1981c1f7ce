#include <gtest/gtest.h>

#include "track/track_id.hpp"

using kv::track::canonical_track_id;
using kv::track::slugify;

TEST(Slugify, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  Spa-Francorchamps  ", "spa_francorchamps"},
      {"Brands Hatch GP", "brands_hatch_gp"},
      {"A  B", "a__b"},
      {"__x__", "x"},
      {"S\xC3\xA3o Paulo", "s_o_paulo"},
      {"!!!", ""},
      {"", ""},
      {"\xE2\x80\x83Monza\xC2\xA0", "monza"},       // em space, no-break space
      {"\xC3\x89tape R\xC3\x89gua", "tape_r_gua"},  // É lower-cases to é, still not ASCII
      {"\xE2\x84\xAA"
       "art",
       "kart"},                          // KELVIN SIGN lower-cases to k
      {"\xC4\xB0stanbul", "i_stanbul"},  // İ lower-cases to i and a combining dot
      {"Road America 2", "road_america_2"},
  };
  for (const auto& c : cases) EXPECT_EQ(slugify(c.in), c.out) << c.in;
}

// The memo answers the id of the names it is given, worked out again whenever either name changes.
TEST(TrackIdMemo, FollowsTheNames) {
  const std::pair<const char*, const char*> asks[] = {
      {"Interlagos", "Interlagos_GP"},
      {"Interlagos", "Interlagos_GP"},
      {"Kyalami", "GP"},
      {"Kyalami", "N/A"},
      {"Kyalami", "N/A"},
      {"Monza", "N/A"},
      {"Monza", ""},
      {"", ""},
      {"Interlagos", "Interlagos_GP"},
  };
  kv::track::TrackIdMemo memo;
  for (const auto& [track, layout] : asks)
    EXPECT_EQ(memo.id(track, layout), canonical_track_id(track, layout)) << track << " / " << layout;
}

TEST(CanonicalTrackId, Table) {
  struct Case {
    const char* track;
    const char* layout;
    const char* id;
  } cases[] = {
      {"Interlagos", "Interlagos_GP", "interlagos"},
      {"interlagos", "Interlagos_GP", "interlagos"},  // misses the exact table, alias by layout slug
      {"Montreal", "Montreal_Modern", "montreal"},
      {"Monza", "Monza", "monza"},
      {"Spa", "Spa", "spa"},
      {"Spa-Francorchamps", "Spa", "spa"},
      {"Spa-Francorchamps", "Grand Prix", "spa"},  // alias by track slug
      {"Circuit de Spa-Francorchamps", "", "spa"},
      {"Autodromo Nazionale Monza", "GP", "monza"},
      {"Autodromo Jose Carlos Pace", "", "interlagos"},
      {"Monza", "GP", "monza"},  // combined slug "monza_gp" is an alias
      {"Monza", "", "monza"},
      {"Kyalami", "GP", "kyalami_gp"},
      {"Kyalami", "N/A", "kyalami"},
      {"Kyalami", "n/a", "kyalami"},
      {" Silverstone ", "Silverstone_GP ", "silverstone"},
      {"Silverstone", "National", "silverstone_national"},
      {"Brands Hatch", "Brands Hatch GP", "brands_hatch_gp"},
      {"Brands Hatch", "Indy", "brands_hatch_indy"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical_track_id(c.track, c.layout), c.id) << c.track << " / " << c.layout;
}
