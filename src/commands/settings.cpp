/*
 * Implements the settings commands and the checks behind them. A save first validates and
 * normalises the API base URL and each watch folder. It then replaces the settings in a single
 * update_settings call that also decides whether any provider-relevant field changed, persists
 * them and syncs autostart through run_blocking. Last it calls the optional seams to reload the
 * providers and update the live coach. The language command changes only ui_locale and a save
 * keeps the current ui_locale, so neither command overwrites the other's field.
 */
#include "commands/settings.hpp"

#include "commands/seams.hpp"
#include "state/app_state.hpp"
#include "state/persistence.hpp"
#include "support/log.hpp"
#include "support/text.hpp"
#include "support/url.hpp"
#include "support/utf8.hpp"

namespace kv::commands {
namespace {
constexpr std::string_view kTarget = "orvanta_client_lib::commands::settings";
constexpr std::string_view kEngineTarget = "orvanta_client_lib::providers::engine";

// Splits a slash path into its non-empty parts, keeping a leading "/" as a part of its own and
// dropping "." unless nothing comes before it; "/a//b/./" gives ["/", "a", "b"]. ".." is kept as a
// part and is never folded.
std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  if (!p.empty() && p.front() == '/') out.push_back("/");
  size_t start = 0;
  // After a trailing slash, start equals the size; the loop then reads one empty part and stops on
  // npos.
  while (start <= p.size()) {
    size_t slash = p.find('/', start);
    auto part = p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!part.empty() && !(part == "." && !out.empty())) out.push_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

std::string strip_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}
}  // namespace

Result<std::string> checked_api_base_url(std::string_view typed) {
  // Trimming comes first, so the stored value never carries surrounding whitespace.
  std::string_view trimmed = trim_unicode_whitespace(typed);
  if (trimmed.empty()) return fail("URL da API n\xC3\xA3o pode estar vazia");
  // What is checked must be what is stored: nothing the parser would drop or rewrite silently.
  for (unsigned char c : trimmed)
    if (c <= 0x20 || c == 0x7F || c == '\\') return fail("URL da API inv\xC3\xA1lida");
  auto url = parse_url(trimmed);
  if (!url) return fail("URL da API inv\xC3\xA1lida");
  if (url->scheme != "http" && url->scheme != "https") return fail("URL da API deve usar http ou https");
  if (!url->has_host()) return fail("URL da API deve incluir host");
  // Credentials, a query and a fragment are refused, and any '@' is refused even where the parser
  // did not read it as userinfo.
  if (!url->username.empty() || !url->password.empty() || url->query || url->fragment ||
      trimmed.find('@') != std::string_view::npos)
    return fail("URL da API inv\xC3\xA1lida");
  // Plain http is kept only when is_loopback_host accepts the host; any other host must use https.
  if (url->scheme == "http" && !is_loopback_host(*url->host))
    return fail("URL da API deve usar https (http s\xC3\xB3 \xC3\xA9 aceito para este computador)");
  return strip_trailing_slashes(trimmed);
}

Status validate_watch_path(std::string_view folder) {
  // The check runs on the repaired text, and any ".." substring fails, even inside a name such as
  // "a..b".
  std::string text = repair_utf8(folder);
  if (text.find("..") != std::string::npos || text.find('\0') != std::string::npos)
    return fail("Caminho de telemetria inv\xC3\xA1lido");
  return ok();
}

bool same_folder(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  // Two absent folders are equal; absent against present counts as a change.
  if (!a || !b) return !a && !b;
  return components(*a) == components(*b);
}

rt::Task<Answer> cmd_get_settings(shell::App& app) {
  co_return nlohmann::ordered_json(settings_to_json(app.state<AppState>()->read_settings()));
}

rt::Task<Answer> cmd_save_settings(shell::App& app, AppSettings settings) {
  auto state = app.state<AppState>();
  // All validation happens before state is touched, so a rejected save leaves the stored settings
  // as they were.
  auto base = checked_api_base_url(settings.api_base_url);
  if (!base) co_return fail(base.error());
  settings.api_base_url = *base;
  for (const auto* folder : {&settings.acc_watch_path, &settings.iracing_watch_path})
    if (*folder)
      if (auto v = validate_watch_path(**folder); !v) co_return fail(v.error());

  // Compared and replaced in one update, so a language chosen meanwhile is kept and the
  // providers are compared with the settings actually replaced.
  bool providers_changed = false;
  state->update_settings([&](AppSettings& current) {
    providers_changed = settings.acc_enabled != current.acc_enabled ||
                        settings.iracing_enabled != current.iracing_enabled ||
                        settings.ams2_enabled != current.ams2_enabled ||
                        !same_folder(settings.acc_watch_path, current.acc_watch_path) ||
                        !same_folder(settings.iracing_watch_path, current.iracing_watch_path);
    settings.ui_locale = current.ui_locale;  // the language changes only through cmd_set_ui_locale
    current = settings;
  });
  // Persisted before autostart runs, so an autostart failure rejects the command with the new
  // settings already stored.
  persist_current_settings(app);

  auto autostart = co_await rt::run_blocking(
      app.runtime(), [&app, on = settings.start_on_boot] { return sync_autostart(app.autostart(), on); });
  if (!autostart) co_return fail("Autostart: " + autostart.error().chain());

  if (providers_changed) {
    // A missing seam skips the reload; a false result is only logged.
    if (auto reload = command_seams(app).reload_providers) {
      if (co_await reload(app)) log::info(kEngineTarget, "Simulator providers reloaded from settings");
      else log::warn(kEngineTarget, "Cannot reload providers \xE2\x80\x94 sync engine not ready");
    }
  }
  if (auto live = command_seams(app).live_after_save) {
    // Runs on every save, changed or not; its failure is only logged and the save still answers
    // null.
    if (auto e = co_await live(app, settings.coach_mode == "off"); !e)
      log::warn(kTarget, "live coach apply ap\xC3\xB3s save: {}", e.error().outer());
  }
  co_return nlohmann::ordered_json(nullptr);
}

rt::Task<Answer> cmd_set_ui_locale(shell::App& app, std::string locale) {
  auto state = app.state<AppState>();
  // The normalised code, not the raw input, is stored, pushed to the coach and answered.
  std::string code = normalize_locale(locale);
  // Only the language changes: a base URL a sign-in applies meanwhile stays.
  state->update_settings([&](AppSettings& s) { s.ui_locale = code; });
  persist_current_settings(app);
  if (auto set_language = command_seams(app).live_language) set_language(app, code);
  co_return nlohmann::ordered_json(code);
}

}  // namespace kv::commands
