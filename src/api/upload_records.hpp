#pragma once
// The service's answers to an upload and to a processing-status request, read by the API's
// record rules (unknown keys ignored, absent keys take their defaults, null only where allowed).
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace kv::api {

struct SourceFiles {
  std::optional<std::string> ld;
  std::optional<std::string> ldx;
  bool operator==(const SourceFiles&) const = default;
};

struct UploadResponse {
  std::string status;
  int64_t session_id = 0;
  std::optional<int64_t> upload_id;
  std::optional<std::string> session_key;
  std::optional<std::string> circuit;
  std::optional<int32_t> laps_detected;
  std::string message;
  bool action_required = false;
  std::optional<SourceFiles> source_files;
  bool operator==(const UploadResponse&) const = default;
};

struct UploadStatusResponse {
  std::string status;
  std::optional<int64_t> upload_id;
  std::optional<int64_t> session_id;
  std::optional<std::string> session_key;
  std::optional<std::string> circuit;
  std::optional<int32_t> laps_detected;
  std::optional<std::string> message;
  std::optional<std::string> error;
  bool operator==(const UploadStatusResponse&) const = default;
};

// What a successful upload gives: the upload answer as it stands, or one built from the final
// processing status.
using UploadOutcome = UploadResponse;

// Null gives none.
Result<std::optional<SourceFiles>> read_source_files(const nlohmann::json& value);
Result<UploadResponse> read_upload_response(std::string_view body);
Result<UploadStatusResponse> read_upload_status_response(std::string_view body);

// The nine members as a generic JSON object (keys in alphabetical order).
nlohmann::json upload_response_to_value(const UploadResponse& response);

}  // namespace kv::api
