/*
 * Checks the listener table a page builds from its listen calls, and the store that holds awaited
 * events for that page. EventListeners::parse turns listen arguments into a listener with a
 * caller-given id. add and matching find listeners by event name and window label, remove takes
 * one back by event and id, and record formats the text a page receives. HeldEvents is given a
 * list of awaited names. It keeps those events while the page's EventListeners lacks a listener
 * for any of them, and release returns them in arrival order once every awaited name is listened
 * to.
 */
#include <gtest/gtest.h>

#include "shell/gtk/bridge/event_listeners.hpp"
#include "shell/gtk/bridge/held_events.hpp"

using namespace kv::shell::gtk;
using nlohmann::json;

TEST(EventListeners, ReadsTheListenArguments) {
  struct Case {
    json args;
    bool ok;
    // The label expected for a Window target; no label for Any or a missing target, and refused
    // cases never reach this check.
    std::optional<std::string> window;
  } cases[] = {
      {{{"event", "sync:upload_queued"}, {"target", {{"kind", "Any"}}}, {"handler", 3}}, true, std::nullopt},
      {{{"event", "window:resized"}, {"target", {{"kind", "Window"}, {"label", "main"}}}, {"handler", 4}},
       true,
       "main"},
      {{{"event", "x"}, {"handler", 4}}, true, std::nullopt},  // no target: any
      {{{"event", ""}, {"handler", 4}}, false, std::nullopt},
      {{{"event", "x"}, {"handler", "4"}}, false, std::nullopt},
      {{{"event", "x"}, {"target", {{"kind", "Window"}}}, {"handler", 4}}, false, std::nullopt},
      {{{"event", "x"}, {"target", {{"kind", "Planet"}}}, {"handler", 4}}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    // The second argument, 11, becomes the listener's id, and each accepted case checks that it
    // comes back unchanged.
    auto l = EventListeners::parse(c.args, 11);
    ASSERT_EQ(bool(l), c.ok) << c.args.dump();
    if (!c.ok) continue;
    EXPECT_EQ(l->id, 11);
    EXPECT_EQ(l->window_label, c.window);
  }
}

TEST(EventListeners, MatchesByNameAndTargetAndForgetsOnUnlisten) {
  EventListeners ls;
  ls.add({1, "sync:status_changed", std::nullopt, 10});
  ls.add({2, "window:resized", "main", 20});
  ls.add({3, "window:resized", std::nullopt, 30});
  // Only listener 1 is on sync:status_changed, so it alone matches, and a name nobody listens to
  // matches none.
  EXPECT_EQ(ls.matching("sync:status_changed", "").size(), 1u);
  EXPECT_EQ(ls.matching("sync:upload_queued", "").size(), 0u);
  // In window main, both the main-bound listener 2 and the any-window listener 3 match
  // window:resized, giving 2.
  EXPECT_EQ(ls.matching("window:resized", "main").size(), 2u);
  EXPECT_EQ(ls.matching("window:resized", "live-overlay").size(), 1u);  // only the Any listener
  EXPECT_FALSE(ls.remove("window:resized", 1));                         // ids belong to their event
  EXPECT_TRUE(ls.remove("sync:status_changed", 1));
  EXPECT_TRUE(ls.matching("sync:status_changed", "").empty());
}

// Inserting zeta before alpha shows that record writes payload keys in insertion order, not
// sorted, and the expected text keeps </script> as given.
TEST(EventListeners, RecordKeepsThePayloadOrder) {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["zeta"] = 1;
  payload["alpha"] = "</script>";
  EXPECT_EQ(EventListeners::record("live:hint", 5, payload),
            R"({"event":"live:hint","id":5,"payload":{"zeta":1,"alpha":"</script>"}})");
}

namespace {
// Wraps a string as a JSON string payload so texts_of can read it back with get<std::string>.
nlohmann::ordered_json text(const std::string& t) { return nlohmann::ordered_json(t); }

std::vector<std::string> texts_of(const std::vector<HeldEvent>& events) {
  std::vector<std::string> out;
  // Writes each event as name=payload, so every payload passed through here must be a JSON string.
  for (const auto& e : events) out.push_back(e.event + "=" + e.payload.get<std::string>());
  return out;
}
}  // namespace

TEST(HeldEvents, AwaitedEventsWaitUntilThePageListensToThemAllThenGoInOrder) {
  HeldEvents held({"live:status", "live:hint"});
  EventListeners page;
  // Not listening yet: the awaited events wait, the others are not the window's to keep.
  EXPECT_TRUE(held.hold(page, "live:status", text("s1"), ""));
  EXPECT_TRUE(held.hold(page, "live:hint", text("h1"), ""));
  EXPECT_FALSE(held.hold(page, "live:position", text("p1"), ""));
  // release gives nothing while any awaited name still lacks a listener.
  EXPECT_TRUE(held.release(page).empty());
  // Half way: still waiting, so that a later event never overtakes an earlier one.
  page.add({1, "live:status", std::nullopt, 10});
  EXPECT_TRUE(held.release(page).empty());
  EXPECT_TRUE(held.hold(page, "live:status", text("s2"), ""));
  page.add({2, "live:hint", std::nullopt, 11});
  // Once live:hint also has a listener, all three held events come out in arrival order, with s2
  // after h1 even though live:status was listened to first.
  EXPECT_EQ(texts_of(held.release(page)),
            (std::vector<std::string>{"live:status=s1", "live:hint=h1", "live:status=s2"}));
  EXPECT_EQ(held.size(), 0u);
  // Listening to both: nothing waits any more.
  EXPECT_FALSE(held.hold(page, "live:hint", text("h2"), ""));
  EXPECT_TRUE(held.release(page).empty());
  // A new document has no listeners: the events wait again.
  page.clear();
  EXPECT_TRUE(held.hold(page, "live:hint", text("h3"), ""));
  page.add({3, "live:status", std::nullopt, 10});
  page.add({4, "live:hint", std::nullopt, 11});
  EXPECT_EQ(texts_of(held.release(page)), (std::vector<std::string>{"live:hint=h3"}));
}

TEST(HeldEvents, NothingAwaitedHoldsNothingAndAPageThatNeverListensKeepsOnlyTheLatest) {
  EventListeners none;
  // With no awaited names, hold refuses every event.
  HeldEvents plain({});
  EXPECT_FALSE(plain.hold(none, "live:hint", text("h"), ""));

  HeldEvents held({"live:hint"});
  // Holding kMaxHeld + 5 events keeps only kMaxHeld of them. The five oldest, payloads 0 to 4, are
  // dropped, so the first released is 5 and the last is kMaxHeld + 4.
  for (size_t i = 0; i < HeldEvents::kMaxHeld + 5; ++i)
    EXPECT_TRUE(held.hold(none, "live:hint", text(std::to_string(i)), ""));
  EXPECT_EQ(held.size(), HeldEvents::kMaxHeld);
  none.add({1, "live:hint", std::nullopt, 1});
  auto out = held.release(none);
  ASSERT_EQ(out.size(), HeldEvents::kMaxHeld);
  EXPECT_EQ(out.front().payload, text("5"));
  EXPECT_EQ(out.back().payload, text(std::to_string(HeldEvents::kMaxHeld + 4)));
}
