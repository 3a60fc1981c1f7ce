#include <gtest/gtest.h>

#include "support/redact.hpp"

using namespace kv;

TEST(RedactSecrets, EveryFormOfEachSecretBecomesStarsAndTheRestStays) {
  const std::string pw = R"(p"w\ção)";
  struct Case {
    std::string text, expected;
  } cases[] = {
      {"Authorization: Bearer tok-1\r\nHost: x", "Authorization: Bearer ***\r\nHost: x"},
      {"tok-1tok-1 and tok-1", "****** and ***"},
      {"plain " + pw + " end", "plain *** end"},
      // As the request's JSON body carried it, and as a server that writes ASCII JSON echoes it.
      {R"({"email":"a@b","password":"p\"w\\ção"})", R"({"email":"a@b","password":"***"})"},
      {R"({"password":"p\"w\\\u00e7\u00e3o"})", R"({"password":"***"})"},
      {"nothing secret here", "nothing secret here"},
      {"", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(redact_secrets(c.text, {"tok-1", pw, ""}), c.expected);
  }
  // A secret inside another one's form leaves nothing of the longer one behind; stars in a secret
  // are not searched again.
  EXPECT_EQ(redact_secrets("code 123456 in tok-123456-x", {"123456", "tok-123456-x"}), "code *** in ***");
  EXPECT_EQ(redact_secrets("a*b", {"*"}), "a***b");
}

TEST(RedactSecrets, AnErrorLosesTheSecretInEveryTextOfItsChain) {
  Error e = Error("bad token tok-1").context("Upload failed (502 Bad Gateway): Bearer tok-1");
  Error r = redact_secrets(e, {"tok-1"});
  EXPECT_EQ(r.chain(), "Upload failed (502 Bad Gateway): Bearer ***: bad token ***");
  Result<int> failed = fail(e);
  EXPECT_EQ(without_secrets(std::move(failed), {"tok-1"}).error().outer(),
            "Upload failed (502 Bad Gateway): Bearer ***");
  EXPECT_EQ(*without_secrets(Result<int>(4), {"tok-1"}), 4);
}
