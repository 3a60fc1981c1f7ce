#pragma once
// An in-memory key store for the token protection: holds a key, holds none, or cannot answer;
// it records whether each call allowed the keyring's prompts.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "patience.hpp"
#include "platform/data_protection.hpp"

namespace kv::test {

struct FakeKeyStoreState {
  std::optional<std::string> key;
  bool unreachable = false;
  int stores = 0;
  std::vector<platform::Prompting> calls;
  // While set, a call that may ask the user waits (as for a prompt) until let_asking_go().
  bool hold_asking = false;
  std::mutex m;
  std::condition_variable changed;

  void let_asking_go() {
    std::lock_guard lock(m);
    hold_asking = false;
    changed.notify_all();
  }
};

class FakeKeyStore final : public platform::KeyStore {
 public:
  explicit FakeKeyStore(std::shared_ptr<FakeKeyStoreState> s) : s_(std::move(s)) {}
  Result<std::optional<std::string>> lookup(platform::Prompting prompting) override {
    std::unique_lock lock = called(prompting);
    if (s_->unreachable) return fail("Secret Service: the keyring is locked");
    return s_->key;
  }
  Status store(const std::string& key, platform::Prompting prompting) override {
    std::unique_lock lock = called(prompting);
    if (s_->unreachable) return fail("Secret Service: the keyring is locked");
    s_->key = key;
    ++s_->stores;
    return ok();
  }

 private:
  std::unique_lock<std::mutex> called(platform::Prompting prompting) {
    std::unique_lock lock(s_->m);
    s_->calls.push_back(prompting);
    if (prompting == platform::Prompting::allowed)
      s_->changed.wait_for(lock, kPatience, [&] { return !s_->hold_asking; });
    return lock;
  }

  std::shared_ptr<FakeKeyStoreState> s_;
};

}  // namespace kv::test

namespace kv::test {

// A key store in front of a keyring that starts locked: a lookup that may ask the user puts the
// question up until the test answers it (opened or dismissed); one that may not fails while locked.
struct AskingKeyStoreState {
  std::mutex m;
  std::condition_variable changed;
  std::optional<std::string> key = platform::base64_encode(std::string(32, 'k'));
  bool unlocked = false;
  int questions = 0;                   // put to the user so far
  std::optional<bool> answer;          // the user's answer: true unlocks
  bool readable_while_locked = false;  // a key found without unlocking (another keyring holds it)

  bool wait_for_question(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m);
    return changed.wait_for(lock, timeout, [&] { return questions > 0; });
  }
  void give(bool opens) {
    std::lock_guard lock(m);
    if (!answer) answer = opens;
    changed.notify_all();
  }
};

class AskingKeyStore final : public platform::KeyStore {
 public:
  explicit AskingKeyStore(std::shared_ptr<AskingKeyStoreState> s) : s_(std::move(s)) {}
  Result<std::optional<std::string>> lookup(platform::Prompting prompting) override {
    std::unique_lock lock(s_->m);
    if (s_->unlocked || s_->readable_while_locked) return s_->key;
    if (prompting == platform::Prompting::never) return fail("the keyring is locked, and unlocking it asks the user");
    ++s_->questions;
    s_->changed.notify_all();
    if (!s_->changed.wait_for(lock, kPatience, [&] { return s_->answer.has_value(); }))
      return fail("the keyring's prompt was not answered");
    if (!*s_->answer) return fail("the keyring's prompt was dismissed");
    s_->unlocked = true;
    return s_->key;
  }
  Status store(const std::string& key, platform::Prompting) override {
    std::lock_guard lock(s_->m);
    if (!s_->unlocked) return fail("the keyring is locked");
    s_->key = key;
    return ok();
  }

 private:
  std::shared_ptr<AskingKeyStoreState> s_;
};

}  // namespace kv::test
