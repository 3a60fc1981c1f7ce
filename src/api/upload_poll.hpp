#pragma once
// The processing poll of an accepted upload and its status request.
#include <cstdint>
#include <string>

#include "api/client.hpp"
#include "api/upload.hpp"

namespace kv::api {

// One status request: up to STATUS_REQUEST_ATTEMPTS attempts, `status_retry_wait` apart.
rt::Task<Result<UploadStatusResponse>> request_upload_status(const ApiClient& client, int64_t upload_id,
                                                             const UploadTiming& timing);
// Polls until a final status, the wait limit or an error, reporting each answer as progress.
rt::Task<Result<UploadOutcome>> follow_processing(const ApiClient& client, int64_t upload_id, shell::App& app,
                                                  const std::string& session_name, const UploadTiming& timing);
// The outcome built from a final status ("success" or "duplicate").
UploadOutcome outcome_from_status(const UploadStatusResponse& answer, int64_t upload_id);

}  // namespace kv::api
