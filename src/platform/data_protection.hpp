#pragma once
// Per-user protection of small secrets: AES-256-GCM with a random key kept in the Secret
// Service. A key is created only when the Secret Service answers that none exists, never
// because a lookup failed (at login the keyring may still be locked), and "none" counts only
// from an unlocked keyring.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace kv::platform {

// Whether a call may bring up the keyring's questions to the user (create a keyring, unlock it).
// Only what the user does (a sign-in) and the start's restore may; automatic steps never do.
enum class Prompting { allowed, never };

// The outermost part of an error that means no Secret Service answers on the session bus (none
// there, none that can be started, or its daemon gone while it was asked), not a keyring that
// stayed locked.
inline constexpr std::string_view kNoKeyringService = "no keyring service answers";
bool no_keyring_service(const Error& e);

class DataProtection {
 public:
  virtual ~DataProtection() = default;
  // Answers the protected form of the bytes (opaque text without the caller's marker).
  virtual Result<std::string> protect(std::string_view plain, Prompting prompting) = 0;
  virtual Result<std::string> unprotect(std::string_view protected_text, Prompting prompting) = 0;
  // Withdraws the questions of this process that are still on the screen (at quit): each waiting
  // caller is answered as after a dismissal.
  virtual void dismiss_open_questions() {}
};

// The key store behind the protection; the Secret Service in the program, a fake in tests.
class KeyStore {
 public:
  virtual ~KeyStore() = default;
  // The stored key (Base64 text), none when the unlocked store holds none, an error when it
  // cannot tell (no answer, a keyring left locked).
  virtual Result<std::optional<std::string>> lookup(Prompting prompting) = 0;
  virtual Status store(const std::string& key_b64, Prompting prompting) = 0;
  virtual void dismiss_open_prompts() {}
};

struct SecretServiceLimits {
  // A Secret Service that gives no answer to a call.
  std::chrono::milliseconds call{std::chrono::seconds(2)};
  // A question the keyring puts to the user: longer than anyone takes to answer.
  std::chrono::milliseconds answer{std::chrono::minutes(10)};
};

// The Secret Service through libsecret and its D-Bus interface: each call is bounded by
// `limits.call`, a prompt is waited for up to `limits.answer` and withdrawn only by
// dismiss_open_prompts (at quit), except where the service cannot take it back (gnome-keyring aborts
// when an unlock prompt is dismissed by its caller).
std::unique_ptr<KeyStore> make_secret_service_key_store(SecretServiceLimits limits = {});

class AesGcmProtection final : public DataProtection {
 public:
  explicit AesGcmProtection(std::unique_ptr<KeyStore> keys);
  Result<std::string> protect(std::string_view plain, Prompting prompting) override;
  Result<std::string> unprotect(std::string_view protected_text, Prompting prompting) override;
  void dismiss_open_questions() override { keys_->dismiss_open_prompts(); }

 private:
  Result<std::string> key(bool create_when_missing, Prompting prompting);
  Result<std::string> find_key(bool create_when_missing, Prompting prompting);
  Result<std::string> key_beside_a_question();
  void release_turn(std::optional<std::string> found);
  std::unique_ptr<KeyStore> keys_;
  // One caller at a time looks the key up or creates it; a caller that may not ask the user never
  // waits behind one that may (its question can stay up for minutes).
  std::mutex mutex_;
  std::condition_variable turn_;
  bool busy_ = false, busy_may_ask_ = false;
  std::optional<std::string> key_;  // raw 32 bytes, once known
};

std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace kv::platform
