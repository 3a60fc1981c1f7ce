/*
 * Follows an accepted upload until the service reports a final status. follow_processing loops: it
 * checks the time since the poll started against processing_max_wait, sleeps poll_interval, and
 * asks for the status through request_upload_status. Each answer is logged and sent as progress.
 * "failed" ends in a failure, "success" or "duplicate" ends through outcome_from_status, and any
 * other status polls again. request_upload_status retries transport failures and failure statuses,
 * but not an unreadable body.
 */
#include "api/upload_poll.hpp"

#include <fmt/format.h>

#include "api/answer_texts.hpp"
#include "api/http_status.hpp"
#include "support/log.hpp"
#include "support/utf8.hpp"
#include "sync_engine_state/sync_events.hpp"

namespace kv::api {

rt::Task<Result<UploadStatusResponse>> request_upload_status(const ApiClient& client, int64_t upload_id,
                                                             const UploadTiming& timing) {
  // Status requests go to base_url, not to upload_base_url.
  const std::string url = join_url(client.base_url, fmt::format("{}/uploads/{}/status", API_PREFIX, upload_id));
  std::optional<Error> last;
  // With 3 attempts and a 2 s wait, a failure that keeps happening costs two waits (4 s) plus
  // three requests, and the error of the last attempt is reported.
  for (unsigned attempt = 0; attempt < STATUS_REQUEST_ATTEMPTS; ++attempt) {
    if (attempt > 0) co_await rt::sleep_for(timing.status_retry_wait);
    http::Request request = bearer_request(client, "GET", url);
    const AnswerTexts texts(request);
    auto answer = co_await client.json_client->send(std::move(request));
    if (!answer) {
      // Only the outer text of the transport error is kept.
      last = Error("Upload status request failed: " + answer.error().outer());
      continue;
    }
    if (!answer->is_success()) {
      last = Error(fmt::format("Upload status HTTP {}: {}", http::status_text(answer->status), texts.body(*answer)));
      continue;
    }
    // A body that could not be read or parsed returns at once and is not retried.
    if (answer->body_error)
      co_return fail(Error(*answer->body_error).context("Failed to parse upload status response"));
    auto parsed = read_upload_status_response(answer->body);
    if (!parsed) co_return fail(texts.error(parsed.error().context("Failed to parse upload status response")));
    // Logged, sent as progress and made a failure text by the poll.
    parsed->status = texts.text(parsed->status);
    if (parsed->message) parsed->message = texts.text(*parsed->message);
    if (parsed->error) parsed->error = texts.text(*parsed->error);
    co_return std::move(*parsed);
  }
  // The fallback text is reached only if STATUS_REQUEST_ATTEMPTS were zero, because every failed
  // attempt sets last.
  co_return fail(last ? *last : Error("Upload status request failed"));
}

// A missing session_id becomes 0, the default message depends on whether the status is duplicate,
// and action_required is true only for a duplicate.
UploadOutcome outcome_from_status(const UploadStatusResponse& answer, int64_t upload_id) {
  const bool duplicate = answer.status == "duplicate";
  UploadOutcome out;
  out.status = duplicate ? "duplicate" : "success";
  out.upload_id = upload_id;
  out.session_id = answer.session_id.value_or(0);
  out.session_key = answer.session_key;
  out.circuit = answer.circuit;
  out.laps_detected = answer.laps_detected;
  out.message = answer.message.value_or(duplicate ? "Sessão já existente" : "Upload processado com sucesso");
  out.action_required = duplicate;
  return out;
}

rt::Task<Result<UploadOutcome>> follow_processing(const ApiClient& client, int64_t upload_id, shell::App& app,
                                                  const std::string& session_name, const UploadTiming& timing) {
  // The clock starts when the poll starts, not when the upload request was sent.
  const auto accepted = std::chrono::steady_clock::now();
  for (;;) {
    // The check comes before the sleep, so the last poll can land up to one interval past the
    // limit; 1200 s at 5 s makes at most about 240 polls, fewer because each request adds its own
    // time.
    if (std::chrono::steady_clock::now() - accepted >= timing.processing_max_wait)
      co_return fail(processing_timeout_text(timing.processing_max_wait));
    co_await rt::sleep_for(timing.poll_interval);
    auto answer = co_await request_upload_status(client, upload_id, timing);
    if (!answer) co_return fail(answer.error());
    // An answer without a message reports PROCESSING_DEFAULT_MESSAGE as progress.
    const std::string message = repair_utf8(answer->message.value_or(std::string(PROCESSING_DEFAULT_MESSAGE)));
    log::info(kTarget, "Upload poll upload_id={}: status={} — {}", upload_id, repair_utf8(answer->status), message);
    emit_upload_progress(app, session_name, message);
    if (answer->status == "failed")
      co_return fail(answer->error ? *answer->error : answer->message ? *answer->message : "Processamento falhou");
    if (answer->status == "duplicate" || answer->status == "success") co_return outcome_from_status(*answer, upload_id);
  }
}

}  // namespace kv::api
