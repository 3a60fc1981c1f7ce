/*
 * Checks a bundle's file count against what its simulator's sessions consist of.
 */
#include "sync_types/session_bundle.hpp"

namespace kv {

std::optional<BundleShapeFault> bundle_shape_fault(const SessionBundle& bundle) {
  const bool two_files = bundle.secondary_file.has_value();
  // Tests run in order and the first match wins; e.g. sim_id "acc" with no secondary_file gives
  // acc_without_ldx, and an unknown sim_id gives none.
  if (bundle.sim_id == "acc" && !two_files) return BundleShapeFault::acc_without_ldx;
  if (bundle.sim_id == "iracing" && two_files) return BundleShapeFault::iracing_with_second_file;
  if (bundle.sim_id == "ams2" && two_files) return BundleShapeFault::ams2_with_second_file;
  return std::nullopt;
}

}  // namespace kv
