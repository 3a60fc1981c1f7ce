#pragma once
// An in-memory key store for the token protection: holds a key, holds none, or cannot answer;
// it records whether each call allowed the keyring's prompts.
#include <memory>
#include <vector>

#include "platform/data_protection.hpp"

namespace kv::test {

struct FakeKeyStoreState {
  std::optional<std::string> key;
  bool unreachable = false;
  int stores = 0;
  std::vector<platform::Prompting> calls;
};

class FakeKeyStore final : public platform::KeyStore {
 public:
  explicit FakeKeyStore(std::shared_ptr<FakeKeyStoreState> s) : s_(std::move(s)) {}
  Result<std::optional<std::string>> lookup(platform::Prompting prompting) override {
    s_->calls.push_back(prompting);
    if (s_->unreachable) return fail("Secret Service: the keyring is locked");
    return s_->key;
  }
  Status store(const std::string& key, platform::Prompting prompting) override {
    s_->calls.push_back(prompting);
    if (s_->unreachable) return fail("Secret Service: the keyring is locked");
    s_->key = key;
    ++s_->stores;
    return ok();
  }

 private:
  std::shared_ptr<FakeKeyStoreState> s_;
};

}  // namespace kv::test
