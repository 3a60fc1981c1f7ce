/*
 * Builds and sends the multipart upload of one session bundle, then hands an upload the service
 * has queued to the processing poll. upload_bundle forwards to send_and_follow. That function
 * picks the endpoint and file slots from the sim id, checks the bundle's shape, then adds two text
 * parts and one streamed file part per slot. file_part opens and measures each file on the
 * blocking pool. The answer goes through the status checks and then read_upload_response, with its
 * texts passed through an AnswerTexts built from the request. A queued or processing answer that
 * carries an upload_id goes on to follow_processing after an accepted-progress event.
 */
#include "api/upload.hpp"

// g++ 12 wrongly pairs the coroutine frame's sized delete with another allocation function.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "api/answer_texts.hpp"
#include "api/http_status.hpp"
#include "api/upload_poll.hpp"
#include "sync_engine_state/sync_events.hpp"
#include "support/log.hpp"
#include "support/utf8.hpp"

namespace kv::api {
namespace {

// field is the form field name; fallback_name is the filename sent when the path's last component
// is empty or is not valid UTF-8.
struct FileSlot {
  const char* field;
  const char* fallback_name;
};
// endpoint is appended after API_PREFIX; secondary is set only for acc.
struct UploadKind {
  const char* endpoint;
  FileSlot primary;
  std::optional<FileSlot> secondary;
};

// For example, "acc" gives "/uploads/acc-ld" with the fields ld and ldx. An unknown id gives
// nullopt, and send_and_follow then fails with the unsupported-simulator text.
std::optional<UploadKind> upload_kind(std::string_view sim_id) {
  if (sim_id == "acc") return UploadKind{"/uploads/acc-ld", {"ld", "telemetry.ld"}, FileSlot{"ldx", "telemetry.ldx"}};
  if (sim_id == "iracing") return UploadKind{"/uploads/iracing-ibt", {"ibt", "telemetry.ibt"}, std::nullopt};
  if (sim_id == "ams2")
    return UploadKind{"/uploads/ams2-session", {"session", "session.ams2session.json"}, std::nullopt};
  return std::nullopt;
}

const char* shape_fault_text(BundleShapeFault fault) {
  switch (fault) {
    case BundleShapeFault::acc_without_ldx: return "ACC upload requires both .ld and .ldx files";
    case BundleShapeFault::iracing_with_second_file: return "iRacing upload expects a single .ibt file";
    case BundleShapeFault::ams2_with_second_file: return "AMS2 upload expects a single .ams2session.json file";
  }
  // Reached only for a value outside the three enumerators.
  return "";
}

// The system's error text in the form the failure tests know ("... (os error 2)").
Error system_error(int err) {
  // err 2 gives the generic category's message followed by "(os error 2)".
  return Error(fmt::format("{} (os error {})", std::generic_category().message(err), err));
}

struct OpenedFile {
  http::OwnedFd fd;
  uint64_t size = 0;
};

// Opens and measures the file; the open error and the stat error each keep their own context.
Result<OpenedFile> open_and_measure(const std::filesystem::path& path) {
  // The repaired text is used only in error messages; open uses the raw native path.
  const std::string shown = repair_utf8(path.native());
  int fd;
  // Retries the open when a signal interrupts it.
  do {
    // Never blocks on a FIFO and never follows a link put in the session file's place.
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(system_error(errno).context(fmt::format("Failed to open telemetry file: {}", shown)));
  // Wrapped at once, so each later failing return closes the descriptor through OwnedFd.
  OpenedFile file{http::OwnedFd(fd), 0};
  struct stat st {};
  if (::fstat(file.fd.get(), &st) != 0)
    return fail(system_error(errno).context(fmt::format("Failed to stat telemetry file: {}", shown)));
  // Directories, FIFOs and devices are refused here; thanks to O_NONBLOCK, a FIFO opened without
  // blocking before reaching this check.
  if (!S_ISREG(st.st_mode))
    return fail(Error("not a regular file").context(fmt::format("Failed to open telemetry file: {}", shown)));
  // The size measured now becomes the part's declared length; a file that later shrinks fails the
  // transfer instead of sending a shorter form.
  file.size = static_cast<uint64_t>(st.st_size);
  return file;
}

}  // namespace

rt::Task<Result<http::MultipartPart>> file_part(shell::App& app, std::string field_name, std::filesystem::path path,
                                                std::string fallback_name) {
  // The callable holds only a pointer to our own frame's path: g++ 12 destroys a lambda that
  // appears in a co_await expression twice, which must find nothing to free.
  auto opened = co_await rt::run_blocking(app.runtime(), [p = &path] { return open_and_measure(*p); });
  if (!opened) co_return fail(opened.error());
  // The name comes from the path, so "/x/run.ld" gives "run.ld"; a path with an empty or non-UTF-8
  // last component gets fallback_name.
  const std::string last = path.filename().native();
  std::string file_name = !last.empty() && is_valid_utf8(last) ? last : fallback_name;
  // For example, 3145728 bytes is logged as "3.0 MB".
  log::info(kTarget, "Attaching {} ({:.1f} MB)", file_name, static_cast<double>(opened->size) / 1048576.0);
  http::MultipartPart part;
  part.name = std::move(field_name);
  part.filename = std::move(file_name);
  part.content_type = "application/octet-stream";
  part.content = http::FileContent{std::move(opened->fd), opened->size};
  co_return part;
}

namespace {
rt::Task<Result<UploadOutcome>> send_and_follow(ApiClient client, SessionBundle bundle, shell::App& app,
                                                UploadTiming timing) {
  auto kind = upload_kind(bundle.sim_id);
  if (!kind) co_return fail(fmt::format("Simulador não suportado para upload: {}", bundle.sim_id));
  // The upload goes to upload_base_url, while the status poll uses base_url.
  const std::string url = join_url(client.upload_base_url, std::string(API_PREFIX) + kind->endpoint);
  if (client.upload_base_url != client.base_url)
    log::info(kTarget, "Uploading via direct origin {} (API auth: {})", client.upload_base_url, client.base_url);
  log::info(kTarget, "Uploading to: {}", url);

  // The shape is checked before any file is opened, so a refused bundle costs no file access.
  if (auto fault = bundle_shape_fault(bundle)) co_return fail(shape_fault_text(*fault));

  std::vector<http::MultipartPart> form;
  form.push_back({"source", std::nullopt, std::nullopt, std::string(CLIENT_SOURCE_TOKEN)});
  form.push_back({"sim_id", std::nullopt, std::nullopt, bundle.sim_id});
  std::vector<std::pair<FileSlot, std::filesystem::path>> files{{kind->primary, bundle.primary_file}};
  // Only acc has a second slot; the shape check above has already run, and its acc_without_ldx
  // fault covers an acc bundle with no .ldx.
  if (kind->secondary) files.emplace_back(*kind->secondary, *bundle.secondary_file);
  // The files are opened one after another; if the second one fails, the first part's descriptor
  // is closed when form goes out of scope.
  for (size_t i = 0; i < files.size(); ++i) {
    std::string field = files[i].first.field;
    std::string fallback = files[i].first.fallback_name;
    auto part = co_await file_part(app, std::move(field), files[i].second, std::move(fallback));
    if (!part) co_return fail(part.error());
    form.push_back(std::move(*part));
  }

  log::info(kTarget, "Sending multipart upload for {}", bundle.session_name);
  http::Request request = bearer_request(client, "POST", url);
  request.multipart = std::move(form);
  // texts is built from the request before the request is moved into send.
  const AnswerTexts texts(request);
  auto answer = co_await client.upload_client->send(std::move(request));
  if (!answer) co_return fail(answer.error().context("Upload request failed"));
  // A 413 gives the size-limit text whatever its body says.
  if (answer->status == 413) co_return fail(proxy_limit_message());
  if (!answer->is_success()) {
    const std::string body = texts.body(*answer);
    // Any other failure status is checked for size-refusal wording; for example, a 502 whose body
    // says "Payload Too Large" also gives the size-limit text.
    if (is_payload_too_large(body)) co_return fail(proxy_limit_message());
    co_return fail(fmt::format("Upload failed ({}): {}", http::status_text(answer->status), body));
  }
  // A success status whose body could not be read is still a failure.
  if (answer->body_error) co_return fail(Error(*answer->body_error).context("Failed to read upload response"));
  auto parsed = read_upload_response(answer->body);
  // Masked whole, before the excerpt is cut from it.
  if (!parsed) co_return upload_parse_error(texts.body(*answer), texts.error(parsed.error()));
  UploadResponse response = std::move(*parsed);
  response.message = texts.text(response.message);

  // These branches only log; the next line decides whether to return or to poll.
  if (response.status == "duplicate") {
    log::warn(kTarget, "Duplicate session on server (session_id={}): {}", response.session_id, response.message);
  } else if (response.status == "success") {
    log::info(kTarget, "Upload successful: session_id={}", response.session_id);
  } else if (is_processing_status(response.status)) {
    log::info(kTarget, "Upload accepted for background processing: upload_id={}",
              response.upload_id ? fmt::format("Some({})", *response.upload_id) : std::string("None"));
  }
  // Any status that is not queued or processing, including one not named above, is returned as the
  // outcome at once.
  if (!is_processing_status(response.status)) co_return response;
  if (!response.upload_id) co_return fail("Servidor não devolveu upload_id");
  emit_upload_progress(app, bundle.session_name, std::string(ACCEPTED_MESSAGE));
  // The same timing goes on to the poll, so tests that register shorter waits shorten the poll as
  // well.
  co_return co_await follow_processing(client, *response.upload_id, app, bundle.session_name, timing);
}
}  // namespace

rt::Task<Result<UploadOutcome>> upload_bundle(ApiClient client, SessionBundle bundle, shell::App& app,
                                              UploadTiming timing) {
  // client and bundle are taken by value and moved into the inner task, so that task's frame owns
  // them for the whole upload.
  co_return co_await send_and_follow(std::move(client), std::move(bundle), app, timing);
}

}  // namespace kv::api
