// The shape a bundle of each simulator must have to be uploaded.
#include <gtest/gtest.h>

#include "sync_types/session_bundle.hpp"

using namespace kv;

TEST(BundleShape, EachSimulatorsFilesAndNothingForOthers) {
  using F = BundleShapeFault;
  struct Case {
    const char* sim_id;
    bool second_file;
    std::optional<F> fault;
  } cases[] = {
      {"acc", true, std::nullopt},
      {"acc", false, F::acc_without_ldx},
      {"iracing", false, std::nullopt},
      {"iracing", true, F::iracing_with_second_file},
      {"ams2", false, std::nullopt},
      {"ams2", true, F::ams2_with_second_file},
      // Simulator names are exact: the upload refuses these for their name, not their shape.
      {"ACC", false, std::nullopt},
      {"IRACING", true, std::nullopt},
      {"", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sim_id) + (c.second_file ? " with a second file" : " with one file"));
    SessionBundle b{c.sim_id, "s", "/t/s.a", std::nullopt, UtcTime{}};
    if (c.second_file) b.secondary_file = "/t/s.b";
    EXPECT_EQ(bundle_shape_fault(b), c.fault);
  }
}
