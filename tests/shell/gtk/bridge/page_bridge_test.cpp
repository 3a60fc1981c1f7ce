/*
 * Tests the gate for messages from a page and the text the shell sends back into pages.
 * accept_message takes the page's URI, the expected token and the raw message. On success it fills
 * the call with cmd and args; otherwise it fills the refusal text. ok_envelope and error_envelope
 * build reply text, bridge_user_script embeds label and token in the page script, and
 * deliveries_json packs deliveries into one array.
 */
#include <gtest/gtest.h>

#include "shell/gtk/bridge/page_bridge.hpp"

using namespace kv::shell::gtk;
using nlohmann::json;

TEST(PageBridge, AcceptsOnlyTheTopFrameOfALocalPage) {
  const std::string token = "0123abcd";
  // A well-formed message; each refused case changes one part of it, or the URI, to show which
  // check refuses.
  json good = {{"token", token}, {"msg", {{"cmd", "plugin:window|show"}, {"args", {{"label", "main"}}}}}};
  struct Case {
    const char* name;
    std::string uri;
    json message;
    bool accepted;
  } cases[] = {
      {"local top frame", "app://localhost/index.html#/login", good, true},
      {"other origin", "http://127.0.0.1:8080/index.html", good, false},
      {"look-alike origin", "app://localhost.evil/index.html", good, false},
      {"no token (another frame)", "app://localhost/index.html", {{"msg", good["msg"]}}, false},
      {"wrong token", "app://localhost/index.html", {{"token", "0123abce"}, {"msg", good["msg"]}}, false},
      {"no cmd", "app://localhost/index.html", {{"token", token}, {"msg", {{"args", json::object()}}}}, false},
      {"not an object", "app://localhost/index.html", json("plugin:window|show"), false},
  };
  for (const auto& c : cases) {
    json call;
    std::string refusal;
    // An accepted call holds the inner msg without the token; a refusal must carry non-empty text.
    EXPECT_EQ(accept_message(c.uri, token, c.message, call, refusal), c.accepted) << c.name;
    if (c.accepted) EXPECT_EQ(call, (json{{"cmd", "plugin:window|show"}, {"args", {{"label", "main"}}}})) << c.name;
    else EXPECT_FALSE(refusal.empty()) << c.name;
  }
}

TEST(PageBridge, ArgumentsDefaultToAnEmptyObject) {
  json call;
  std::string refusal;
  // An args value of 5, not an object, is still accepted, and the call's args becomes an empty
  // object.
  ASSERT_TRUE(accept_message("app://localhost/", "t", {{"token", "t"}, {"msg", {{"cmd", "cmd_x"}, {"args", 5}}}}, call,
                             refusal));
  EXPECT_EQ(call["args"], json::object());
}

TEST(PageBridge, EnvelopesCarryValuesInTheirOrderAndErrorsAsText) {
  // Insertion order puts success before error, so the expected text checks that the value keeps
  // it; error_envelope is compared after parsing, so its key order goes unchecked.
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record["success"] = true;
  record["error"] = nullptr;
  EXPECT_EQ(ok_envelope(record), R"({"ok":true,"value":{"success":true,"error":null}})");
  EXPECT_EQ(ok_envelope(nullptr), R"({"ok":true,"value":null})");
  EXPECT_EQ(json::parse(error_envelope("Command x not allowed by ACL")),
            (json{{"ok", false}, {"error", "Command x not allowed by ACL"}}));
}

TEST(PageBridge, UserScriptCarriesTheLabelOnlyAsAJsonLiteral) {
  // The label holds a quote and script text, and the expected line shows it escaped inside one
  // JSON string.
  auto script = bridge_user_script("main\";alert(1);//", "feed");
  EXPECT_NE(script.find(R"(var label = "main\";alert(1);//";)"), std::string::npos) << script;
  EXPECT_NE(script.find(R"(var token = "feed";)"), std::string::npos);
  EXPECT_NE(script.find("__KV_SHELL__"), std::string::npos);
  EXPECT_NE(script.find("__KV_BRIDGE__"), std::string::npos);
  // Each placeholder is filled once, where the script's file holds it, whatever the values spell.
  script = bridge_user_script("TOKEN_JSON", "LABEL_JSON");
  // Here the label is the text TOKEN_JSON and the token is LABEL_JSON, and each must land in its
  // own var line.
  EXPECT_NE(script.find(R"(var label = "TOKEN_JSON";)"), std::string::npos) << script;
  EXPECT_NE(script.find(R"(var token = "LABEL_JSON";)"), std::string::npos) << script;
}

// Gathered deliveries go to the page as one JSON array of [handler, record], in their order, the
// records as they are (payloads with quotes, brackets and non-ASCII text included).
TEST(PageBridge, DeliveriesTravelTogetherAsOneJsonArrayInTheirOrder) {
  EXPECT_EQ(deliveries_json({}), "[]");
  // The first payload holds a quote, brackets and a comma, so three entries come back only if each
  // record stays whole inside the array.
  const std::vector<PageEvents::Delivery> deliveries = {
      {7, R"({"event":"sync:upload_started","id":3,"payload":{"session_name":"a\"],[9,{"}})"},
      {12, R"({"event":"sync:upload_completed","id":4,"payload":"Enviado: ção"})"},
      {7, R"({"event":"sync:status_changed","id":3,"payload":null})"},
  };
  const std::string text = deliveries_json(deliveries);
  const json parsed = json::parse(text);
  ASSERT_TRUE(parsed.is_array());
  ASSERT_EQ(parsed.size(), deliveries.size());
  // Entry [0] is the handler and [1] the record, compared as parsed JSON, in input order.
  for (size_t i = 0; i < deliveries.size(); ++i) {
    EXPECT_EQ(parsed[i][0], deliveries[i].handler) << i;
    EXPECT_EQ(parsed[i][1], json::parse(deliveries[i].record)) << i;
  }
}
