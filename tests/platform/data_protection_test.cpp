// The token protection's key, asked for by several callers at once: a caller that may not ask the
// user never waits behind another caller's question to the user.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "fake_key_store.hpp"
#include "patience.hpp"

using namespace kv;
using namespace kv::platform;

TEST(TokenProtection, AStepThatMayNotAskAnswersAtOnceWhileAnotherCallersQuestionIsUp) {
  struct Case {
    const char* name;
    bool readable_while_locked;
    bool sealed;  // the step's protect succeeds
  };
  for (const Case& c : {Case{"the keyring locked: kept for this run only", false, false},
                        Case{"the key readable without a question: used", true, true}}) {
    SCOPED_TRACE(c.name);
    auto keyring = std::make_shared<test::AskingKeyStoreState>();
    AesGcmProtection protection(std::make_unique<test::AskingKeyStore>(keyring));

    // The start's restore asks the user to unlock the keyring, and the user takes their time.
    auto restore = std::async(std::launch::async,
                              [&] { return protection.unprotect(std::string(44, 'A'), Prompting::allowed); });
    ASSERT_TRUE(keyring->wait_for_question(test::kPatience));
    {
      std::lock_guard lock(keyring->m);
      keyring->readable_while_locked = c.readable_while_locked;
    }
    // Should the step wait for the answer after all, the user answers at last, and the test fails.
    std::atomic<bool> step_done{false}, answered_first{false};
    std::thread late_user([&] {
      if (!test::eventually([&] { return step_done.load(); })) {
        answered_first = true;
        keyring->give(true);
      }
    });

    auto step = protection.protect("tok-automatic", Prompting::never);
    step_done = true;
    late_user.join();
    const bool answered_before_the_step = answered_first;
    keyring->give(true);
    (void)restore.get();

    EXPECT_FALSE(answered_before_the_step) << "the step waited for the other caller's question";
    EXPECT_EQ(bool(step), c.sealed) << (step ? "" : step.error().chain());
    if (!c.sealed && !step) {
      EXPECT_NE(step.error().chain().find("waiting for the user"), std::string::npos);
    }
    // Once the question is answered, the key serves every caller, asking nobody.
    auto later = protection.protect("tok-later", Prompting::never);
    EXPECT_TRUE(later) << later.error().chain();
    EXPECT_EQ(keyring->questions, 1);
  }
}
