// Runs on a private session bus with a real, unlocked Secret Service (see with-keyring.sh).
#include <gtest/gtest.h>

#include "platform/data_protection.hpp"

using namespace kv::platform;

TEST(SecretService, KeyIsCreatedOnceAndSharedAcrossInstances) {
  AesGcmProtection first(make_secret_service_key_store());
  auto sealed = first.protect("tok-\xC3\xA9");
  ASSERT_TRUE(sealed) << sealed.error().chain();
  EXPECT_EQ(sealed->find("tok"), std::string::npos);

  // Another run of the program finds the same key in the keyring.
  AesGcmProtection second(make_secret_service_key_store());
  auto opened = second.unprotect(*sealed);
  ASSERT_TRUE(opened) << opened.error().chain();
  EXPECT_EQ(*opened, "tok-\xC3\xA9");

  // A value sealed with another key (another user account) does not open.
  std::string tampered = *sealed;
  tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(second.unprotect(tampered));
}
