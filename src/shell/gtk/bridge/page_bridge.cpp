#include "shell/gtk/bridge/page_bridge.hpp"

#include <atomic>
#include <optional>
#include <string_view>

#include "bridge_user_script_js.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/windows/gtk_window.hpp"
#include "support/log.hpp"

namespace kv::shell::gtk {
namespace {
constexpr std::string_view kTarget = "orvanta_client_lib::shell::bridge";

// The user script's file holds each placeholder once, the label's first; checked as this compiles.
constexpr std::string_view kLabelPlaceholder = "LABEL_JSON";
constexpr std::string_view kTokenPlaceholder = "TOKEN_JSON";
constexpr auto kLabelAt = kBridgeUserScriptTemplate.find(kLabelPlaceholder);
constexpr auto kTokenAt = kBridgeUserScriptTemplate.find(kTokenPlaceholder);
static_assert(kLabelAt != std::string_view::npos && kTokenAt != std::string_view::npos && kLabelAt < kTokenAt);
static_assert(kBridgeUserScriptTemplate.find(kLabelPlaceholder, kLabelAt + 1) == std::string_view::npos &&
              kBridgeUserScriptTemplate.find(kTokenPlaceholder, kTokenAt + 1) == std::string_view::npos);

std::string dump(const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

void call_bridge(WebKitWebView* view, const char* body, const std::string& json, const char* number_name,
                 std::optional<long> number, GAsyncReadyCallback done = nullptr, gpointer data = nullptr);

std::string pending_json(long id) { return R"({"pending":)" + std::to_string(id) + "}"; }

// One call's way back to its page, used on the main thread only. While the shell handles the
// message, the answer goes back as the message's reply, made in the script context the message came
// in. Later that context may be gone (WebKit lets it go after some idle seconds and makes another;
// a value made in the old one then breaks WebKit's heap), so a call not answered by then is
// acknowledged as {"pending": id} and its answer follows as a script call, whose arguments WebKit
// makes in the context it has then, as it does for events.
struct AnswerRoute {
  GtkApp* app;
  std::string label;
  WebKitScriptMessageReply* reply;  // until the message's handling ends
  JSCContext* context;              // the message's, valid only while it is handled
  long id = 0;                      // the acknowledgement's, once sent

  void reply_with(const std::string& text) {
    JSCValue* v = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
    webkit_script_message_reply_unref(reply);
    reply = nullptr;
    context = nullptr;
  }
  void answer(const std::string& envelope) {
    if (reply) return reply_with(envelope);
    auto w = app->shell_window(label);
    if (w && w->alive())
      call_bridge(w->web_view(), "window.__KV_BRIDGE__ && window.__KV_BRIDGE__.settle(id, json);", envelope, "id", id);
  }
  // The message's handling ends: a call not answered by now is acknowledged.
  void leave_message(long next_id) {
    if (!reply) return;
    id = next_id;
    reply_with(pending_json(id));
  }
};

// The answer handle of one call, callable from any thread.
class BridgeReply final : public Reply {
 public:
  explicit BridgeReply(std::shared_ptr<AnswerRoute> route) : route_(std::move(route)) {}
  ~BridgeReply() override {
    if (answered_.exchange(true)) return;
    // Nobody answered: settle the page's promise rather than leave it waiting.
    answer_on_main(error_envelope("the command ended without an answer"));
  }
  void resolve(nlohmann::ordered_json value) override { answer(ok_envelope(value)); }
  void reject(std::string text) override { answer(error_envelope(text)); }

 private:
  void answer(std::string envelope) {
    if (answered_.exchange(true)) return;
    answer_on_main(std::move(envelope));
  }
  void answer_on_main(std::string envelope) {
    auto route = route_;
    if (route->app->on_main_thread()) route->answer(envelope);
    else route->app->run_on_main([route, envelope = std::move(envelope)] { route->answer(envelope); });
  }

  std::shared_ptr<AnswerRoute> route_;
  std::atomic<bool> answered_{false};
};

struct BridgeBinding {
  GtkApp* app;
  GtkShellWindow* window;
};

// An acknowledgement's id is never given twice in the process's life: a settle meant for a call of
// another window, of a window built anew under the same label or of the document before a reload
// cannot match a call the page makes later. Main thread only.
long next_acknowledgement_id() {
  static long last = 0;
  return ++last;
}

void handle_message(BridgeBinding* b, JSCValue* value, const std::shared_ptr<Reply>& answer) {
  if (!b->window->alive()) return answer->reject("the window is closing");
  char* text = jsc_value_to_json(value, 0);
  nlohmann::json message = text ? nlohmann::json::parse(text, nullptr, false) : nlohmann::json();
  g_free(text);
  const char* uri = webkit_web_view_get_uri(b->window->web_view());
  nlohmann::json call;
  std::string refusal;
  // The message is moved along, never copied: a page may send megabytes (a long alert).
  if (!accept_message(uri ? uri : "", b->window->bridge_token(), std::move(message), call, refusal)) {
    log::warn(kTarget, "refused a page call in window `{}`: {}", b->window->label(), refusal);
    return answer->reject(refusal);
  }
  b->app->dispatch(CommandCall{call["cmd"].get<std::string>(), std::move(call["args"]), b->window->label(), answer});
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* b = static_cast<BridgeBinding*>(data);
  auto route = std::make_shared<AnswerRoute>(
      AnswerRoute{b->app, b->window->label(), webkit_script_message_reply_ref(reply), jsc_value_get_context(value)});
  handle_message(b, value, std::make_shared<BridgeReply>(route));
  route->leave_message(next_acknowledgement_id());
  return TRUE;
}

void on_delivered(GObject* view, GAsyncResult* result, gpointer) { finish_delivery(view, result); }
}  // namespace

void finish_delivery(GObject* view, GAsyncResult* result) {
  GError* error = nullptr;
  JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (v) g_object_unref(v);
  if (error) {
    log::debug(kTarget, "event not delivered: {}", error->message);
    g_error_free(error);
  }
}

std::string bridge_user_script(const std::string& label, const std::string& token) {
  // The label and the token enter the script only as JSON literals, written in ASCII.
  const auto literal = [](const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  };
  const std::string_view t = kBridgeUserScriptTemplate;
  std::string out;
  out.reserve(t.size() + label.size() + token.size() + 16);
  out.append(t.substr(0, kLabelAt));
  out += literal(label);
  out.append(t.substr(kLabelAt + kLabelPlaceholder.size(), kTokenAt - kLabelAt - kLabelPlaceholder.size()));
  out += literal(token);
  out.append(t.substr(kTokenAt + kTokenPlaceholder.size()));
  return out;
}

std::string ok_envelope(const nlohmann::ordered_json& value) {
  // Written around the value's own text, so an answer is not copied into an envelope first; the
  // value keeps its field order.
  return R"({"ok":true,"value":)" + value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "}";
}

std::string error_envelope(const std::string& text) {
  nlohmann::json e = nlohmann::json::object();
  e["ok"] = false;
  e["error"] = text;
  return dump(e);
}

bool accept_message(const std::string& view_uri, const std::string& token, nlohmann::json message, nlohmann::json& call,
                    std::string& refusal) {
  if (!view_uri.starts_with(kOrigin)) {
    refusal = "the page bridge answers only pages of " + std::string(kOrigin);
    return false;
  }
  auto t = message.is_object() ? message.find("token") : message.end();
  if (t == message.end() || !t->is_string() || t->get_ref<const std::string&>() != token) {
    refusal = "the page bridge answers only the top frame of a page of this program";
    return false;
  }
  auto m = message.find("msg");
  if (m == message.end() || !m->is_object() || !m->contains("cmd") || !(*m)["cmd"].is_string()) {
    refusal = "a bridge call needs a text `cmd`";
    return false;
  }
  call = nlohmann::json::object();
  call["cmd"] = std::move((*m)["cmd"]);
  auto a = m->find("args");
  call["args"] = (a != m->end() && a->is_object()) ? std::move(*a) : nlohmann::json::object();
  return true;
}

gulong install_bridge(GtkApp& app, GtkShellWindow& window, WebKitUserContentManager* manager) {
  auto* binding = new BridgeBinding{&app, &window};
  gulong id = g_signal_connect_data(
      manager, "script-message-with-reply-received::kv", G_CALLBACK(on_message), binding,
      [](gpointer d, GClosure*) { delete static_cast<BridgeBinding*>(d); }, GConnectFlags(0));
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kMessageHandler, nullptr);
  std::string source = bridge_user_script(window.label(), window.bridge_token());
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  return id;
}

void call_page_function(WebKitWebView* view, const char* body, GVariant* arguments, GAsyncReadyCallback done,
                        gpointer data) {
  // WebKit only reads the arguments and never takes the floating reference: without this one
  // every call's arguments would stay allocated.
  g_variant_ref_sink(arguments);
  webkit_web_view_call_async_javascript_function(view, body, -1, arguments, nullptr, nullptr, nullptr,
                                                 done ? done : on_delivered, data);
  g_variant_unref(arguments);
}

namespace {
// Runs `body` in the page with the JSON text `json` (and a number, when given) as its arguments.
void call_bridge(WebKitWebView* view, const char* body, const std::string& json, const char* number_name,
                 std::optional<long> number, GAsyncReadyCallback done, gpointer data) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  if (number) g_variant_builder_add(&b, "{sv}", number_name, g_variant_new_int64(*number));
  g_variant_builder_add(&b, "{sv}", "json", g_variant_new_string(json.c_str()));
  call_page_function(view, body, g_variant_builder_end(&b), done, data);
}
}  // namespace

void deliver_record(WebKitWebView* view, int handler, const std::string& record_json, GAsyncReadyCallback done,
                    gpointer data) {
  call_bridge(view, "window.__KV_BRIDGE__ && window.__KV_BRIDGE__.deliver(handler, json);", record_json, "handler",
              handler, done, data);
}

std::string deliveries_json(const std::vector<PageEvents::Delivery>& deliveries) {
  // Each record is already a JSON text of ours, so the array is written around them.
  std::string out = "[";
  for (const auto& d : deliveries) {
    if (out.size() > 1) out += ',';
    out += '[';
    out += std::to_string(d.handler);
    out += ',';
    out += d.record;
    out += ']';
  }
  out += ']';
  return out;
}

void deliver_records(WebKitWebView* view, const std::vector<PageEvents::Delivery>& deliveries, GAsyncReadyCallback done,
                     gpointer data) {
  call_bridge(view, "window.__KV_BRIDGE__ && window.__KV_BRIDGE__.deliverAll(json);", deliveries_json(deliveries), "",
              std::nullopt, done, data);
}

}  // namespace kv::shell::gtk
