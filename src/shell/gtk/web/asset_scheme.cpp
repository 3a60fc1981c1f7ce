#include "shell/gtk/web/asset_scheme.hpp"

#include <string>

#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/test_holds.hpp"
#include "support/log.hpp"

namespace kv::shell::gtk {
namespace {
constexpr std::string_view kTarget = "orvanta_client_lib::shell::assets";

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<GtkApp*>(data);
  if (hold_asset_request(*app, request)) return;
  serve_asset_request(*app, request);
}
}  // namespace

void serve_asset_request(GtkApp& app, WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string u = uri ? uri : "";
  // A missing URI becomes an empty string and fails here with NOT_FOUND.
  if (!u.starts_with(kOrigin)) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "only app://localhost/ is served");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  // The path as the request wrote it (still percent-encoded), without query or fragment.
  std::string path = u.substr(kOrigin.size() - 1);
  if (auto cut = path.find_first_of("?#"); cut != std::string::npos) path.resize(cut);
  auto served = app.config().serve(path);
  if (!served) {
    log::error(kTarget, "cannot serve {}: {}", path, served.error().chain());
    GError* e = g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "cannot serve %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  const ServedAsset& asset = *served;
  log::debug(kTarget, "serving {} as {} ({} bytes)", path, asset.media_type, asset.bytes.size());
  // g_bytes_new copies the asset's bytes, so the response does not depend on the served asset; the
  // references taken here are dropped after the finish.
  auto* bytes = g_bytes_new(asset.bytes.data(), asset.bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(asset.bytes.size()));
  webkit_uri_scheme_response_set_content_type(response, asset.media_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void register_asset_scheme(GtkApp& app, WebKitWebContext* context) {
  std::string scheme(kScheme);
  // The app pointer is the handler's data and no destroy notify is given, so app must outlive the
  // context.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request, &app, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
}

}  // namespace kv::shell::gtk
