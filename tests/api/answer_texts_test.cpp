#include <gtest/gtest.h>

#include "api/answer_texts.hpp"

using namespace kv;
using kv::api::AnswerTexts;

// The request's bearer token and the body's secrets are masked in each text made from the answer.
TEST(AnswerTexts, EveryTextOfTheAnswerLosesTheRequestsSecrets) {
  http::Request request;
  request.bearer_token = "tok/en+12345";
  request.body = R"({"email":"a@b","code":"482913"})";
  const AnswerTexts texts(request, {"482913"});

  http::Response answer{502, "Bearer tok\\/en+12345 code=482913 \xff", std::nullopt, std::nullopt};
  EXPECT_EQ(texts.body(answer), "Bearer *** code=*** \xEF\xBF\xBD");
  answer.body_error = "too large";
  EXPECT_EQ(texts.body(answer), "");
  EXPECT_EQ(texts.text("Senha tok%2Fen%2B12345 1482913"), "Senha *** 1482913");

  Error e = Error("last read: '\"tok/en+12345'").context("Failed to parse upload response");
  EXPECT_EQ(texts.error(e).chain(), "Failed to parse upload response: last read: '\"***'");
  Result<int> failed = fail(e);
  EXPECT_EQ(texts.result(std::move(failed)).error().chain(), "Failed to parse upload response: last read: '\"***'");
  EXPECT_EQ(*texts.result(Result<int>(4)), 4);

  // A request without a token and without body secrets keeps every text.
  EXPECT_EQ(AnswerTexts(http::Request{}).text("tok/en+12345"), "tok/en+12345");
}
