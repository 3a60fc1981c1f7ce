#pragma once
// Per-user protection of small secrets: AES-256-GCM with a random key kept in the Secret
// Service. A key is created only when the Secret Service answers that none exists, never
// because a lookup failed (at login the keyring may still be locked).
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace kv::platform {

class DataProtection {
 public:
  virtual ~DataProtection() = default;
  // Answers the protected form of the bytes (opaque text without the caller's marker).
  virtual Result<std::string> protect(std::string_view plain) = 0;
  virtual Result<std::string> unprotect(std::string_view protected_text) = 0;
};

// The key store behind the protection; the Secret Service in the program, a fake in tests.
class KeyStore {
 public:
  virtual ~KeyStore() = default;
  // The stored key (Base64 text), none when the store holds none, an error when it cannot tell.
  virtual Result<std::optional<std::string>> lookup() = 0;
  virtual Status store(const std::string& key_b64) = 0;
};

// The Secret Service through libsecret; every call is bounded by `timeout`.
std::unique_ptr<KeyStore> make_secret_service_key_store(std::chrono::milliseconds timeout = std::chrono::seconds(2));

class AesGcmProtection final : public DataProtection {
 public:
  explicit AesGcmProtection(std::unique_ptr<KeyStore> keys);
  Result<std::string> protect(std::string_view plain) override;
  Result<std::string> unprotect(std::string_view protected_text) override;

 private:
  Result<std::string> key(bool create_when_missing);
  std::unique_ptr<KeyStore> keys_;
  std::mutex mutex_;
  std::optional<std::string> key_;  // raw 32 bytes, once known
};

std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace kv::platform
