/*
 * Table tests for three readers the client uses on service answers: the account usage record, the
 * HTTP status line text and the decoding of a body's bytes into UTF-8 text. Each test feeds a list
 * of cases through one function and names the input in any failure message.
 */
#include <gtest/gtest.h>

#include "api/body_text.hpp"
#include "api/http_status.hpp"
#include "api/records.hpp"

using namespace kv::api;

TEST(AccountUsage, ReadsDefaultsAndRefusesWrongTypes) {
  struct Case {
    const char* body;
    bool readable;
    // Filled in the order byte count, limit, quota exhausted, unlimited, as the rows show: the
    // second row's "unlimited":true lands in the fourth slot while its quota flag stays at the
    // default false.
    AccountUsageResponse expected;
  } cases[] = {
      {"{}", true, {0, std::nullopt, false, false}},
      {R"({"storage_bytes":-5,"storage_limit_bytes":null,"unlimited":true,"extra":[1]})",
       true,
       {-5, std::nullopt, false, true}},
      {R"({"storage_bytes":10,"storage_limit_bytes":100,"storage_quota_exhausted":true})",
       true,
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
  // Readable cases show that missing fields take defaults, a null limit is allowed and unknown
  // keys such as "extra" are skipped; null, fractional, quoted or overflowing byte counts, a null
  // flag, a repeated key, a top-level array and an empty body are refused.
  for (const auto& c : cases) {
    auto r = read_account_usage(c.body);
    // ASSERT ends the test at the first case whose readability differs, so *r below is only read
    // when a value is present.
    ASSERT_EQ(r.has_value(), c.readable) << c.body;
    if (c.readable) {
      EXPECT_EQ(*r, c.expected) << c.body;
    }
  }
}

// The text is the number, a blank and the reason phrase; codes without a known phrase, such as 499
// and 299, get "<unknown status code>" after the number.
TEST(HttpStatus, NumberBlankAndReasonPhrase) {
  EXPECT_EQ(kv::http::status_text(404), "404 Not Found");
  EXPECT_EQ(kv::http::status_text(500), "500 Internal Server Error");
  EXPECT_EQ(kv::http::status_text(401), "401 Unauthorized");
  EXPECT_EQ(kv::http::status_text(413), "413 Payload Too Large");
  EXPECT_EQ(kv::http::status_text(503), "503 Service Unavailable");
  EXPECT_EQ(kv::http::status_text(499), "499 <unknown status code>");
  EXPECT_EQ(kv::http::status_text(299), "299 <unknown status code>");
}

// A body is decoded by the character set its content type names, UTF-8 when it names none or one
// that is not known; malformed bytes become U+FFFD either way.
TEST(BodyText, DecodedByTheNamedCharset) {
  struct Case {
    std::optional<std::string> content_type;
    std::string body, text;
  };
  // Traced cases: ISO-8859-1 byte E3 becomes C3 A3; windows-1252 bytes 93 and 94 become the curly
  // quotes E2 80 9C and E2 80 9D, with the parameter name in another case and its value quoted;
  // the UTF-16LE pairs 41 00 and E3 00 give "Aã"; under us-ascii the byte E3 becomes EF BF BD.
  const Case cases[] = {
      {std::nullopt, "S\xC3\xA3o \xFF", "S\xC3\xA3o \xEF\xBF\xBD"},
      {"application/json", "S\xC3\xA3o", "S\xC3\xA3o"},
      {"application/json; charset=utf-8", "S\xC3\xA3o", "S\xC3\xA3o"},
      {"application/json; charset=ISO-8859-1", "S\xE3o", "S\xC3\xA3o"},
      {"application/json;Charset=\"windows-1252\"", "\x93x\x94", "\xE2\x80\x9Cx\xE2\x80\x9D"},
      {"text/plain; format=flowed; charset=UTF-16LE", std::string("\x41\x00\xE3\x00", 4), "A\xC3\xA3"},
      {"application/json; charset=no-such-set", "S\xC3\xA3o \xFF", "S\xC3\xA3o \xEF\xBF\xBD"},
      {"application/json; charset=us-ascii", "a\xE3z", "a\xEF\xBF\xBDz"},
  };
  // The content type, or "(none)", labels a failing case, since the bodies hold bytes that print
  // poorly.
  for (const auto& c : cases)
    EXPECT_EQ(kv::api::decode_body_text(c.body, c.content_type), c.text) << c.content_type.value_or("(none)");
}
