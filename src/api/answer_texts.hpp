#pragma once
// The one place where texts are made from a service's answer. An answer may echo its request (a
// proxy's error page, a debug server, a gateway quoting the JSON body), so every text built from
// it, for the log, the queue, the events or the pages, first loses each secret the request
// carried: its bearer token and the secret values of its body (a password, a code).
#include <string>
#include <string_view>
#include <vector>

#include "api/http_request.hpp"
#include "support/redact.hpp"
#include "support/result.hpp"

namespace kv::api {

class AnswerTexts {
 public:
  // For the answer to `request`: its bearer token and `body_secrets` are masked.
  explicit AnswerTexts(const http::Request& request, const std::vector<std::string>& body_secrets = {});

  // The answer's whole body as UTF-8 text (empty when it was not read), masked before any of it
  // is cut or put into a message.
  std::string body(const http::Response& answer) const;
  // A text taken from the answer in another way (a record's field, a decoded body).
  std::string text(std::string_view from_answer) const;
  // Every text of an error built from the answer (a reader's error may quote what it read).
  Error error(Error from_answer) const;
  template <class T>
  Result<T> result(Result<T> from_answer) const {
    if (from_answer) return from_answer;
    return fail(error(std::move(from_answer.error())));
  }

 private:
  static std::vector<std::string> secrets_of(const http::Request& request, std::vector<std::string> body_secrets);

  SecretMask mask_;
};

}  // namespace kv::api
