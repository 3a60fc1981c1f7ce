/*
 * Tests EventListeners. parse turns a listen request's JSON arguments into a listener with the
 * given id. matching selects listeners by event name and target window label. remove drops an id
 * only under its own event. record renders a delivery message as JSON text that keeps the
 * payload's key order.
 */
#include <gtest/gtest.h>

#include "shell/gtk/event_listeners.hpp"

using namespace kv::shell::gtk;
using nlohmann::json;

// A missing target means any window. A Window target needs a label. An empty event name, a handler
// given as a string, or an unknown kind is rejected.
TEST(EventListeners, ReadsTheListenArguments) {
  struct Case {
    json args;
    bool ok;
    std::optional<std::string> window;
  } cases[] = {
      {{{"event", "sync:upload_queued"}, {"target", {{"kind", "Any"}}}, {"handler", 3}}, true, std::nullopt},
      {{{"event", "window:resized"}, {"target", {{"kind", "Window"}, {"label", "main"}}}, {"handler", 4}}, true, "main"},
      {{{"event", "x"}, {"handler", 4}}, true, std::nullopt},  // no target: any
      {{{"event", ""}, {"handler", 4}}, false, std::nullopt},
      {{{"event", "x"}, {"handler", "4"}}, false, std::nullopt},
      {{{"event", "x"}, {"target", {{"kind", "Window"}}}, {"handler", 4}}, false, std::nullopt},
      {{{"event", "x"}, {"target", {{"kind", "Planet"}}}, {"handler", 4}}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto l = EventListeners::parse(c.args, 11);
    ASSERT_EQ(bool(l), c.ok) << c.args.dump();
    if (!c.ok) continue;
    // The id comes from parse's second argument, not from the "handler" field.
    EXPECT_EQ(l->id, 11);
    EXPECT_EQ(l->window_label, c.window);
  }
}

TEST(EventListeners, MatchesByNameAndTargetAndForgetsOnUnlisten) {
  EventListeners ls;
  // Fields in order: the id, the event name, then the window label, where nullopt means any
  // window.
  ls.add({1, "sync:status_changed", std::nullopt, 10});
  ls.add({2, "window:resized", "main", 20});
  ls.add({3, "window:resized", std::nullopt, 30});
  EXPECT_EQ(ls.matching("sync:status_changed", "").size(), 1u);
  EXPECT_EQ(ls.matching("sync:upload_queued", "").size(), 0u);
  // For "main" both the listener bound to main and the any-window listener match.
  EXPECT_EQ(ls.matching("window:resized", "main").size(), 2u);
  EXPECT_EQ(ls.matching("window:resized", "live-overlay").size(), 1u);  // only the Any listener
  // Id 1 exists only under sync:status_changed, so the same id under another event removes
  // nothing.
  EXPECT_FALSE(ls.remove("window:resized", 1));  // ids belong to their event
  EXPECT_TRUE(ls.remove("sync:status_changed", 1));
  EXPECT_TRUE(ls.matching("sync:status_changed", "").empty());
}

TEST(EventListeners, RecordKeepsThePayloadOrder) {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["zeta"] = 1;
  payload["alpha"] = "</script>";
  // ordered_json keeps insertion order, so "zeta" stays ahead of "alpha". The "</script>" text
  // comes out unescaped in the dump.
  EXPECT_EQ(EventListeners::record("live:hint", 5, payload),
            R"({"event":"live:hint","id":5,"payload":{"zeta":1,"alpha":"</script>"}})");
}
