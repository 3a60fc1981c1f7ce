#include "support/redact.hpp"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

namespace kv {
namespace {

// The JSON string forms of `secret`, without their quotes.
std::string json_escaped(std::string_view secret, bool ascii) {
  return nlohmann::json(std::string(secret)).dump(-1, ' ', ascii, nlohmann::json::error_handler_t::replace);
}

std::vector<std::string> forms_of(std::initializer_list<std::string_view> secrets) {
  std::vector<std::string> forms;
  for (std::string_view s : secrets) {
    if (s.empty()) continue;
    forms.emplace_back(s);
    for (bool ascii : {false, true}) {
      std::string quoted = json_escaped(s, ascii);
      forms.push_back(quoted.substr(1, quoted.size() - 2));
    }
  }
  // Longest first, so a secret inside another's form never leaves the rest of that form behind.
  std::sort(forms.begin(), forms.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
  return forms;
}

}  // namespace

std::string redact_secrets(std::string_view text, std::initializer_list<std::string_view> secrets) {
  const std::vector<std::string> forms = forms_of(secrets);
  if (forms.empty()) return std::string(text);
  // One pass from the left: a replacement is never searched again, whatever the secrets hold.
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    auto hit = std::find_if(forms.begin(), forms.end(), [&](const std::string& f) {
      return f.front() == text[i] && text.substr(i).starts_with(f);
    });
    if (hit == forms.end()) {
      out += text[i++];
    } else {
      out += REDACTED;
      i += hit->size();
    }
  }
  return out;
}

Error redact_secrets(Error error, std::initializer_list<std::string_view> secrets) {
  return std::move(error).map_texts([&](const std::string& t) { return redact_secrets(t, secrets); });
}

}  // namespace kv
