/*
 * Builds the masking used for every text taken from a service answer: the constructor collects the
 * request's bearer token with the given body secrets into one SecretMask, and body, text and error
 * each pass their text through that mask, with body and text first repairing invalid UTF-8.
 */
#include "api/answer_texts.hpp"

#include "support/utf8.hpp"

namespace kv::api {

std::vector<std::string> AnswerTexts::secrets_of(const http::Request& request, std::vector<std::string> body_secrets) {
  if (request.bearer_token) body_secrets.push_back(*request.bearer_token);
  return body_secrets;
}

AnswerTexts::AnswerTexts(const http::Request& request, const std::vector<std::string>& body_secrets)
    : mask_(secrets_of(request, body_secrets)) {}

std::string AnswerTexts::body(const http::Response& answer) const { return text(answer.body_or_empty()); }

std::string AnswerTexts::text(std::string_view from_answer) const { return mask_.apply(repair_utf8(from_answer)); }

Error AnswerTexts::error(Error from_answer) const {
  return std::move(from_answer).map_texts([&](const std::string& t) { return mask_.apply(t); });
}

}  // namespace kv::api
