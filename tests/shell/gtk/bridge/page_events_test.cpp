// What the emitting threads see of the pages: an event that no page listens to or holds is not
// wanted (the shell drops it without waking the main thread), while awaited events stay wanted
// and are held until the page listens, then delivered in order.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

#include "shell/gtk/bridge/event_interest.hpp"
#include "shell/gtk/bridge/page_events.hpp"

using namespace kv::shell::gtk;

namespace {
nlohmann::ordered_json text(const std::string& t) { return nlohmann::ordered_json(t); }

std::vector<std::string> payloads_of(const std::vector<PageEvents::Delivery>& out) {
  std::vector<std::string> texts;
  for (const auto& d : out) texts.push_back(nlohmann::json::parse(d.record)["payload"].get<std::string>());
  return texts;
}
}  // namespace

TEST(EventInterest, CountsEachListenerAndAwaitedNameOnce) {
  EventInterest interest;
  EXPECT_FALSE(interest.wanted("sync:upload_queued"));
  interest.add("sync:upload_queued");
  interest.add("sync:upload_queued");
  interest.remove("sync:upload_queued");
  EXPECT_TRUE(interest.wanted("sync:upload_queued"));  // one of the two is still there
  interest.remove("sync:upload_queued");
  EXPECT_FALSE(interest.wanted("sync:upload_queued"));
  interest.remove("sync:upload_queued");  // more removes than adds change nothing
  interest.add("sync:upload_queued");
  EXPECT_TRUE(interest.wanted("sync:upload_queued"));
}

// Each thread keeps its last answer only while nothing changed: asked again after a change (made
// by another thread, or in another instance about the same name), the answer is the new one.
TEST(EventInterest, ARepeatedQuestionFollowsEveryChange) {
  EventInterest first, second;
  second.add("live:position");
  for (int i = 0; i < 3; ++i) {  // the same name, alternately of two instances
    EXPECT_FALSE(first.wanted("live:position"));
    EXPECT_TRUE(second.wanted("live:position"));
  }
  // One asking thread; this thread changes the names between its questions (each step waits for
  // the one before it, no clock involved).
  std::vector<std::promise<void>> go(3);
  std::vector<std::promise<bool>> answer(3);
  std::thread asker([&] {
    for (size_t i = 0; i < go.size(); ++i) {
      go[i].get_future().wait();
      answer[i].set_value(first.wanted("live:position"));
    }
  });
  auto ask = [&](size_t i) {
    go[i].set_value();
    return answer[i].get_future().get();
  };
  EXPECT_FALSE(ask(0));
  first.add("live:position");
  EXPECT_TRUE(ask(1));
  first.remove("live:position");
  EXPECT_FALSE(ask(2));
  asker.join();
}

// The overlay's case: its window awaits "live:status" and "live:hint"; no page ever listens to
// "live:position", which the live loop sends every tick.
TEST(PageEvents, UnheardEventsAreNotWantedWhileHeldEventsStillArrive) {
  EventInterest interest;
  auto main = std::make_unique<PageEvents>(interest, std::vector<std::string>{});
  auto overlay = std::make_unique<PageEvents>(interest, std::vector<std::string>{"live:status", "live:hint"});

  // Before the overlay's page listens: the awaited events are wanted and held, the others are not.
  EXPECT_TRUE(interest.wanted("live:status"));
  EXPECT_TRUE(interest.wanted("live:hint"));
  EXPECT_FALSE(interest.wanted("live:position"));
  EXPECT_FALSE(interest.wanted("sync:status_changed"));
  EXPECT_TRUE(overlay->route("live:status", text("s1"), "").empty());
  EXPECT_TRUE(overlay->route("live:hint", text("h1"), "").empty());

  // The main page listens to a sync event: wanted from then on, by that page alone.
  auto to_main = main->add_listener({1, "sync:status_changed", std::nullopt, 7});
  EXPECT_TRUE(to_main.empty());
  EXPECT_TRUE(interest.wanted("sync:status_changed"));
  EXPECT_EQ(payloads_of(main->route("sync:status_changed", text("c1"), "")), (std::vector<std::string>{"c1"}));
  EXPECT_TRUE(overlay->route("sync:status_changed", text("c1"), "").empty());

  // The overlay's page listens to both: what was held goes out, oldest first.
  EXPECT_TRUE(overlay->add_listener({2, "live:status", std::nullopt, 10}).empty());
  auto released = overlay->add_listener({3, "live:hint", std::nullopt, 11});
  EXPECT_EQ(payloads_of(released), (std::vector<std::string>{"s1", "h1"}));
  EXPECT_EQ(released[0].handler, 10);
  EXPECT_EQ(released[1].handler, 11);
  EXPECT_EQ(payloads_of(overlay->route("live:hint", text("h2"), "")), (std::vector<std::string>{"h2"}));
  EXPECT_FALSE(interest.wanted("live:position"));

  // A reload drops the page's listeners; awaited events are wanted (and held) all the same.
  overlay->clear_listeners();
  main->clear_listeners();
  EXPECT_FALSE(interest.wanted("sync:status_changed"));
  EXPECT_TRUE(interest.wanted("live:hint"));
  EXPECT_TRUE(overlay->route("live:hint", text("h3"), "").empty());
  overlay->add_listener({4, "live:status", std::nullopt, 10});
  EXPECT_EQ(payloads_of(overlay->add_listener({5, "live:hint", std::nullopt, 11})), (std::vector<std::string>{"h3"}));

  // Unlistening takes that listener's share back.
  EXPECT_TRUE(main->add_listener({6, "sync:upload_queued", std::nullopt, 8}).empty());
  EXPECT_FALSE(main->remove_listener("sync:upload_queued", 99));
  EXPECT_TRUE(interest.wanted("sync:upload_queued"));
  EXPECT_TRUE(main->remove_listener("sync:upload_queued", 6));
  EXPECT_FALSE(interest.wanted("sync:upload_queued"));

  // A window that is gone takes nothing, whether it closed first or was only destroyed.
  overlay->close();
  EXPECT_FALSE(interest.wanted("live:hint"));
  EXPECT_FALSE(interest.wanted("live:status"));
  EXPECT_TRUE(overlay->route("live:hint", text("h4"), "").empty());
  EXPECT_TRUE(overlay->add_listener({7, "live:hint", std::nullopt, 11}).empty());
  EXPECT_FALSE(interest.wanted("live:hint"));
  overlay.reset();
  main->add_listener({8, "live:hint", std::nullopt, 12});
  main.reset();
  EXPECT_FALSE(interest.wanted("live:hint"));
}
