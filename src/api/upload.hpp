#pragma once
// The upload of one session: the multipart request with its files streamed from descriptors we
// opened, and, when the service queues the upload, the poll of its processing status.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "api/client.hpp"
#include "api/http_request.hpp"
#include "api/upload_records.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "support/result.hpp"
#include "sync_types/session_bundle.hpp"

namespace kv::api {

inline constexpr auto PROCESSING_POLL_INTERVAL = std::chrono::seconds(5);
inline constexpr auto PROCESSING_MAX_WAIT = std::chrono::seconds(1200);
inline constexpr unsigned STATUS_REQUEST_ATTEMPTS = 3;
inline constexpr auto STATUS_RETRY_WAIT = std::chrono::seconds(2);
// The limit on one whole upload_bundle call, applied by the upload of one bundle.
inline constexpr auto UPLOAD_TIMEOUT = std::chrono::seconds(1200);
// Characters (not bytes) of an unreadable upload answer quoted in the error.
inline constexpr size_t UPLOAD_BODY_EXCERPT_CHARS = 500;

// The waits and limits of an upload. Tests register shorter ones on the App
// (app.manage(std::make_shared<UploadTiming>(...))); without one the values above apply.
struct UploadTiming {
  std::chrono::milliseconds poll_interval = PROCESSING_POLL_INTERVAL;
  std::chrono::milliseconds processing_max_wait = PROCESSING_MAX_WAIT;
  std::chrono::milliseconds status_retry_wait = STATUS_RETRY_WAIT;
  std::chrono::milliseconds upload_timeout = UPLOAD_TIMEOUT;
};
// The timing registered on the App, else the default one.
UploadTiming upload_timing(shell::App& app);

// Progress messages of the processing.
inline constexpr std::string_view ACCEPTED_MESSAGE =
    "Arquivos enviados — a processar no servidor (sessões grandes podem levar vários minutos)…";
inline constexpr std::string_view PROCESSING_DEFAULT_MESSAGE = "Processando telemetria no servidor…";

// Exactly "queued" or "processing".
bool is_processing_status(std::string_view status);
// The text names a refused size: "413", "payload too large", "request entity too large",
// "body exceeded", or all of "100", "mb" and "limit" (compared in lower case).
bool is_payload_too_large(std::string_view text);
// The text shown when an upload was refused for its size.
std::string proxy_limit_message();
// "Failed to parse upload response: {reader error} — body: {first 500 characters}".
Failure upload_parse_error(std::string_view body, const Error& reader_error);
// "Timeout aguardando processamento no servidor (>{} min)" for the wait in whole minutes.
std::string processing_timeout_text(std::chrono::milliseconds max_wait);

// One file part: opened and measured on the blocking pool, streamed while the request is sent.
rt::Task<Result<http::MultipartPart>> file_part(shell::App& app, std::string field_name, std::filesystem::path path,
                                                std::string fallback_name);

// Sends the bundle's files and follows the processing until a final answer. Dropping the call
// (cancelling it) abandons the request in flight at once.
rt::Task<Result<UploadOutcome>> upload_bundle(ApiClient client, SessionBundle bundle, shell::App& app,
                                              UploadTiming timing = {});

}  // namespace kv::api
