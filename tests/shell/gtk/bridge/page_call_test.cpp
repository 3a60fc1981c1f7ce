// A call into a page of a real WebKitGTK view (on a display of its own): the page gets the
// arguments, and they are released once the call is made, whether the caller handed them over
// floating (as every event delivery does) or kept a reference of its own.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <string>

#include "shell/gtk/bridge/page_bridge.hpp"
#include "temp_home.hpp"

namespace {
using namespace std::chrono_literals;

struct CallEnd {
  bool done = false;
  std::string value;  // the result as JSON, or the error's text
};

void on_call_end(GObject* view, GAsyncResult* result, gpointer data) {
  auto* end = static_cast<CallEnd*>(data);
  GError* error = nullptr;
  JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (v) {
    char* json = jsc_value_to_json(v, 0);
    end->value = json ? json : "";
    g_free(json);
    g_object_unref(v);
  } else {
    end->value = std::string("error: ") + (error ? error->message : "?");
  }
  if (error) g_error_free(error);
  end->done = true;
}

// Runs the default main context until `done` (a generous limit only ends a run that went wrong).
template <typename Done>
bool run_until(Done done) {
  const auto limit = std::chrono::steady_clock::now() + 120s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

class PageCall : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new()));
    bool loaded = false;
    gulong id = g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
                                   if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(d) = true;
                                 }),
                                 &loaded);
    webkit_web_view_load_html(view_, "<html><body></body></html>", "about:blank");
    ASSERT_TRUE(run_until([&] { return loaded; }));
    g_signal_handler_disconnect(view_, id);
  }
  void TearDown() override {
    if (view_) g_object_unref(view_);
  }

  kv::test::TempHome home_;
  WebKitWebView* view_ = nullptr;
};

// The arguments' bytes tell when the variant holding them is gone.
TEST_P(PageCall, ThePageGetsTheArgumentsAndTheyAreReleasedOnceTheCallIsMade) {
  const bool caller_keeps_a_reference = GetParam();
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&b, "{sv}", "json", g_variant_new_string(R"({"n":3000})"));
  GVariant* built = g_variant_ref_sink(g_variant_builder_end(&b));
  bool released = false;
  GBytes* bytes = g_bytes_new_with_free_func(
      g_memdup2(g_variant_get_data(built), g_variant_get_size(built)), g_variant_get_size(built),
      +[](gpointer d) { *static_cast<bool*>(d) = true; }, &released);
  g_variant_unref(built);
  // The bytes' memory is the test's to free once they are released; kept as a pointer beside them.
  const void* memory = g_bytes_get_data(bytes, nullptr);
  GVariant* arguments = g_variant_new_from_bytes(G_VARIANT_TYPE("a{sv}"), bytes, TRUE);  // floating
  g_bytes_unref(bytes);
  if (caller_keeps_a_reference) g_variant_ref_sink(arguments);

  CallEnd end;
  kv::shell::gtk::call_page_function(view_, "return JSON.parse(json).n + 1;", arguments, on_call_end, &end);
  ASSERT_TRUE(run_until([&] { return end.done; }));
  EXPECT_EQ(end.value, "3001");
  if (caller_keeps_a_reference) {
    EXPECT_FALSE(released) << "the caller's own reference was taken";
    g_variant_unref(arguments);
  }
  EXPECT_TRUE(released) << "the call's arguments stayed allocated";
  if (released) g_free(const_cast<void*>(memory));
}

INSTANTIATE_TEST_SUITE_P(Arguments, PageCall, testing::Bool(), [](const testing::TestParamInfo<bool>& p) {
  return p.param ? std::string("CallerKeepsAReference") : std::string("HandedOverFloating");
});

}  // namespace
