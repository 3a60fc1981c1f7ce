#include "notifications/notify.hpp"

#include <fmt/format.h>

#include <optional>

#include "state/app_state.hpp"
#include "support/log.hpp"

namespace kv {
namespace {
constexpr std::string_view kTarget = "orvanta_client_lib::notifications";

// Resumes the awaiting task on its own executor once the notifier reports; none is success. A
// notifier that reports at once, on the runtime's worker, has the task resumed by the same worker
// right after (a deferral), without waking another worker for it.
rt::Task<std::optional<std::string>> show(shell::Notifier& notifier, std::string title, std::string body) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<std::string>)>(
      [&notifier](auto handler, std::string title, std::string body) {
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        notifier.show_async(std::move(title), std::move(body), [shared](Status s) {
          std::optional<std::string> failure;
          if (!s) failure = s.error().chain();
          auto ex = asio::get_associated_executor(*shared);
          asio::defer(ex, [shared, failure = std::move(failure)]() mutable { (*shared)(std::move(failure)); });
        });
      },
      asio::use_awaitable, std::move(title), std::move(body));
}
}  // namespace

NotificationText upload_completed_notification(std::string_view session_name) {
  return {"Upload concluído", fmt::format("{} enviado com sucesso", session_name)};
}

NotificationText upload_failed_notification(std::string_view session_name, std::string_view error) {
  return {"Upload falhou", fmt::format("{} — {}", session_name, error)};
}

NotificationText sync_completed_notification(uint64_t files_uploaded_session) {
  return {"Sincronização concluída", fmt::format("{} arquivo(s) enviado(s) nesta sessão", files_uploaded_session)};
}

NotificationText queue_recovered_notification(std::string_view aside_name, uint64_t rows_recovered) {
  return {"Fila de uploads recuperada",
          fmt::format("O arquivo da fila estava danificado e foi guardado como {}; {} registro(s) recuperado(s).",
                      aside_name, rows_recovered)};
}

rt::Task<void> notify(shell::App& app, std::string title, std::string body) {
  auto state = app.state<AppState>();
  if (!state || !state->read_settings().show_notifications) co_return;
  if (auto failure = co_await show(app.notifier(), std::move(title), std::move(body)))
    log::debug(kTarget, "Native notification skipped: {}", *failure);
}

}  // namespace kv
