#pragma once
// One finished session handed from the capture side to the sync engine, passed by value.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "runtime/runtime.hpp"
#include "support/time.hpp"

namespace kv {

struct SessionBundle {
  std::string sim_id;        // "acc", "iracing" or "ams2"
  std::string session_name;  // the session file's stem
  std::filesystem::path primary_file;
  std::optional<std::filesystem::path> secondary_file;  // the .ldx of an ACC pair
  UtcTime detected_at;
};

// What keeps a bundle from being uploaded in the shape it came in: an ACC session is a .ld with its
// .ldx, an iRacing or an AMS2 session one file.
enum class BundleShapeFault { acc_without_ldx, iracing_with_second_file, ams2_with_second_file };
// The bundle's fault of shape; none when its shape is right or its simulator is none of the three.
std::optional<BundleShapeFault> bundle_shape_fault(const SessionBundle& bundle);

inline constexpr size_t BUNDLE_CHANNEL_CAPACITY = 32;
inline constexpr size_t TRIGGER_CHANNEL_CAPACITY = 16;

using BundleChannel = rt::Channel<SessionBundle>;
using BundleSender = std::shared_ptr<BundleChannel>;
// A wake of the engine carries nothing. (Asio 1.22 cannot build a channel without a payload: its
// traits for void(error_code) are ambiguous, so the message is an empty value.)
struct SyncWake {};
using TriggerChannel = rt::Channel<SyncWake>;
using TriggerSender = std::shared_ptr<TriggerChannel>;

}  // namespace kv
