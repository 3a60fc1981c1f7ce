// A window's deliveries on their way into its page: one call in the page at a time, what comes
// meanwhile going out together, in its order, when that call is done.
#include <gtest/gtest.h>

#include <sstream>

#include "shell/gtk/bridge/delivery_line.hpp"

using namespace kv::shell::gtk;

namespace {
// A step and the call it makes now, written "#n(a b)" for call number n carrying a and b.
struct Step {
  std::string action;  // "send a b", "done n", "document", "close"
  std::string call;
  bool busy;
};

std::string trace(const DeliveryLine::Call& call) {
  if (call.deliveries.empty()) return "";
  std::string out = "#" + std::to_string(call.number) + "(";
  for (size_t i = 0; i < call.deliveries.size(); i++) out += (i ? " " : "") + call.deliveries[i].record;
  return out + ")";
}

DeliveryLine::Call run(DeliveryLine& line, const std::string& action) {
  std::istringstream words(action);
  std::string verb, name;
  words >> verb;
  if (verb == "done") {
    std::uint64_t n = 0;
    words >> n;
    return line.done(n);
  }
  if (verb == "document") return line.new_document(), DeliveryLine::Call{};
  if (verb == "close") return line.close(), DeliveryLine::Call{};
  std::vector<PageEvents::Delivery> out;
  while (words >> name) out.push_back({int(out.size()) + 1, name});
  return line.send(std::move(out));
}
}  // namespace

TEST(DeliveryLine, OneCallInThePageAtATimeWhatComesMeanwhileGoesOutTogether) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"a page that keeps up gets each delivery at once",
       {{"send a", "#1(a)", true}, {"done 1", "", false}, {"send b c", "#2(b c)", true}, {"done 2", "", false}}},
      {"what comes while a call is in the page waits, in its order, for one call after it",
       {{"send a", "#1(a)", true},
        {"send b", "", true},
        {"send c d", "", true},
        {"send e", "", true},
        {"done 1", "#2(b c d e)", true},
        {"send f", "", true},
        {"done 2", "#3(f)", true},
        {"done 3", "", false},
        {"send g", "#4(g)", true}}},
      {"the end of a call other than the one in the page changes nothing",
       {{"send a", "#1(a)", true},
        {"send b", "", true},
        {"done 7", "", true},
        {"done 0", "", true},
        {"done 1", "#2(b)", true},
        {"done 1", "", true}}},
      {"a new document drops what waited; a call of the old one holds nothing up",
       {{"send a", "#1(a)", true},
        {"send b", "", true},
        {"document", "", false},
        {"send c", "#2(c)", true},
        {"done 1", "", true},  // the old document's call, ending late
        {"send d", "", true},
        {"done 2", "#3(d)", true}}},
      {"the window's end drops what waited and sends nothing more",
       {{"send a", "#1(a)", true},
        {"send b", "", true},
        {"close", "", false},
        {"done 1", "", false},
        {"send c", "", false}}},
      {"nothing to send makes no call",
       {{"send", "", false}, {"send a", "#1(a)", true}, {"send", "", true}, {"done 1", "", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DeliveryLine line;
    for (const auto& step : c.steps) {
      EXPECT_EQ(trace(run(line, step.action)), step.call) << "at \"" << step.action << "\"";
      EXPECT_EQ(line.busy(), step.busy) << "after \"" << step.action << "\"";
    }
  }
}

// The deliveries keep the callbacks they were routed to, whichever call carries them.
TEST(DeliveryLine, WaitingDeliveriesKeepTheirCallbacks) {
  DeliveryLine line;
  auto first = line.send({{7, "a"}});
  line.send({{9, "b"}, {7, "c"}});
  line.send({{4, "d"}});
  EXPECT_EQ(line.waiting(), 3u);
  auto next = line.done(first.number);
  ASSERT_EQ(next.deliveries.size(), 3u);
  EXPECT_EQ(next.deliveries[0].handler, 9);
  EXPECT_EQ(next.deliveries[1].handler, 7);
  EXPECT_EQ(next.deliveries[2].handler, 4);
  EXPECT_EQ(line.waiting(), 0u);
}
