// When a window's page gets its deliveries: gathered while the window is hidden, one call at the end
// of each period, before any later direct delivery; dropped by a new document or the window's end.
#include <gtest/gtest.h>

#include <sstream>

#include "shell/gtk/bridge/hidden_deliveries.hpp"

using namespace kv::shell::gtk;

namespace {
// One step of a window's life and what it sends into the page, written as "all(a b)" for one
// deliverAll call and "one(c)" for each deliver call, in the order they are made.
struct Step {
  std::string action;  // "hidden a b", "visible c" (deliveries), "due", "show", "document", "close"
  std::string calls;
  bool period_running;
};

std::string trace(const HiddenDeliveries::Calls& calls) {
  std::string out;
  auto records = [](const std::vector<PageEvents::Delivery>& ds) {
    std::string s;
    for (const auto& d : ds) s += (s.empty() ? "" : " ") + d.record;
    return s;
  };
  if (!calls.together.empty()) out += "all(" + records(calls.together) + ")";
  for (const auto& d : calls.each) out += (out.empty() ? "one(" : " one(") + d.record + ")";
  return out;
}

HiddenDeliveries::Calls run(HiddenDeliveries& d, const std::string& action) {
  std::istringstream words(action);
  std::string verb, name;
  words >> verb;
  if (verb == "due") return d.due();
  if (verb == "show") return d.shown();
  if (verb == "document") return d.new_document(), HiddenDeliveries::Calls{};
  if (verb == "close") return d.close(), HiddenDeliveries::Calls{};
  std::vector<PageEvents::Delivery> out;
  while (words >> name) out.push_back({int(out.size()) + 1, name});
  return d.send(std::move(out), verb == "visible");
}
}  // namespace

TEST(HiddenDeliveries, GathersWhileHiddenAndSendsOneCallAPeriod) {
  struct Case {
    const char* what;
    int every_ms;
    std::vector<Step> steps;
  } cases[] = {
      {"gathered records go out before a later direct delivery",
       1000,
       {{"hidden a", "", true},
        {"hidden b c", "", true},
        {"visible d", "all(a b c) one(d)", false},
        {"visible e", "one(e)", false},
        {"due", "", false}}},
      {"showing the window sends what was gathered at once, before anything newer",
       1000,
       {{"hidden a b", "", true}, {"show", "all(a b)", false}, {"visible c", "one(c)", false}, {"due", "", false}}},
      {"however many records come in a period, its end makes one call",
       1000,
       {{"hidden", "", false},  // nothing to gather starts no period
        {"hidden a", "", true},
        {"hidden b", "", true},
        {"hidden c d", "", true},
        {"due", "all(a b c d)", false},
        {"due", "", false},
        {"hidden e", "", true},
        {"hidden f", "", true},
        {"due", "all(e f)", false}}},
      {"a new document drops what was gathered for the old page; the period runs on",
       1000,
       {{"hidden a b", "", true},
        {"document", "", true},
        {"hidden c", "", true},
        {"due", "all(c)", false},
        {"hidden d", "", true},
        {"document", "", true},
        {"show", "", false},
        {"visible e", "one(e)", false}}},
      {"the window's end drops what was gathered and sends nothing more",
       1000,
       {{"hidden a", "", true},
        {"close", "", false},
        {"due", "", false},
        {"show", "", false},
        {"visible b", "", false},
        {"hidden c", "", false}}},
      {"a window without the option gathers nothing",
       0,
       {{"hidden a b", "one(a) one(b)", false},
        {"visible c", "one(c)", false},
        {"show", "", false},
        {"due", "", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HiddenDeliveries d(c.every_ms);
    EXPECT_EQ(d.every_ms(), c.every_ms);
    for (const auto& step : c.steps) {
      EXPECT_EQ(trace(run(d, step.action)), step.calls) << "at \"" << step.action << "\"";
      EXPECT_EQ(d.period_running(), step.period_running) << "after \"" << step.action << "\"";
    }
  }
}

// The records keep the callbacks they were routed to, whichever call carries them.
TEST(HiddenDeliveries, GatheredRecordsKeepTheirCallbacks) {
  HiddenDeliveries d(1000);
  d.send({{7, "a"}, {9, "b"}}, false);
  d.send({{7, "c"}}, false);
  EXPECT_EQ(d.gathered(), 3u);
  auto calls = d.send({{9, "d"}}, true);
  ASSERT_EQ(calls.together.size(), 3u);
  EXPECT_EQ(calls.together[0].handler, 7);
  EXPECT_EQ(calls.together[1].handler, 9);
  EXPECT_EQ(calls.together[2].handler, 7);
  ASSERT_EQ(calls.each.size(), 1u);
  EXPECT_EQ(calls.each[0].handler, 9);
  EXPECT_EQ(d.gathered(), 0u);
}
