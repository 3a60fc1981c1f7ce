#include <gtest/gtest.h>

#include "api/http_status.hpp"
#include "api/records.hpp"

using namespace kv::api;

TEST(AccountUsage, ReadsDefaultsAndRefusesWrongTypes) {
  struct Case {
    const char* body;
    bool readable;
    AccountUsageResponse expected;
  } cases[] = {
      {"{}", true, {0, std::nullopt, false, false}},
      {R"({"storage_bytes":-5,"storage_limit_bytes":null,"unlimited":true,"extra":[1]})", true,
       {-5, std::nullopt, false, true}},
      {R"({"storage_bytes":10,"storage_limit_bytes":100,"storage_quota_exhausted":true})", true,
       {10, 100, true, false}},
      {R"({"storage_bytes":null})", false, {}},
      {R"({"storage_bytes":1.5})", false, {}},
      {R"({"storage_bytes":"1"})", false, {}},
      {R"({"storage_bytes":18446744073709551615})", false, {}},
      {R"({"unlimited":null})", false, {}},
      {R"({"storage_bytes":1,"storage_bytes":2})", false, {}},
      {"[]", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    auto r = read_account_usage(c.body);
    ASSERT_EQ(r.has_value(), c.readable) << c.body;
    if (c.readable) {
      EXPECT_EQ(*r, c.expected) << c.body;
    }
  }
}

TEST(HttpStatus, NumberBlankAndReasonPhrase) {
  EXPECT_EQ(kv::http::status_text(404), "404 Not Found");
  EXPECT_EQ(kv::http::status_text(500), "500 Internal Server Error");
  EXPECT_EQ(kv::http::status_text(401), "401 Unauthorized");
  EXPECT_EQ(kv::http::status_text(413), "413 Payload Too Large");
  EXPECT_EQ(kv::http::status_text(503), "503 Service Unavailable");
  EXPECT_EQ(kv::http::status_text(499), "499 <unknown status code>");
  EXPECT_EQ(kv::http::status_text(299), "299 <unknown status code>");
}
