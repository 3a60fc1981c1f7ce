/*
 * Encrypts small secrets with AES-256-GCM under one 32-byte key, which a KeyStore holds as Base64
 * text. Both protect and unprotect go through key(), which caches the raw key in key_ and lets one
 * caller at a time look it up or create it. release_turn publishes the result and wakes the other
 * callers. Protected text is the Base64 form of a fresh random nonce, the ciphertext and the tag.
 */
#include "platform/data_protection.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <vector>

namespace kv::platform {
namespace {
constexpr size_t kKeyBytes = 32, kNonceBytes = 12, kTagBytes = 16;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
}  // namespace

bool no_keyring_service(const Error& e) {
  // A match in any part of the error counts, not only in the first part.
  for (const auto& part : e.parts())
    if (part == kNoKeyringService) return true;
  return false;
}

std::string base64_encode(std::string_view bytes) {
  // Room for 4 characters per started group of 3 bytes, so 32 key bytes give 44 characters; the
  // returned count then sets the size.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(3 * text.size() / 4, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  size_t pad = 0;
  // EVP_DecodeBlock counts padding as zero bytes, so one byte is taken off for each trailing '='.
  // For example, QQ== decodes to 3 bytes and ends as 1.
  if (!text.empty() && text.back() == '=') ++pad;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

AesGcmProtection::AesGcmProtection(std::unique_ptr<KeyStore> keys) : keys_(std::move(keys)) {}

Result<std::string> AesGcmProtection::key(bool create_when_missing, Prompting prompting) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (key_) return *key_;
    if (!busy_) break;
    // A caller that may not prompt does not wait behind one that may be showing a question for
    // minutes. It tries a silent lookup instead.
    if (prompting == Prompting::never && busy_may_ask_) {
      lock.unlock();
      return key_beside_a_question();
    }
    // Woken by release_turn. The loop then returns the key, or takes the turn itself when the
    // previous holder found none.
    turn_.wait(lock);
  }
  busy_ = true;
  busy_may_ask_ = prompting == Prompting::allowed;
  lock.unlock();
  Result<std::string> found = fail("the protection key could not be read");
  try {
    found = find_key(create_when_missing, prompting);
  } catch (...) {
    // The turn is given back before rethrowing; otherwise busy_ would stay set and every later
    // caller would wait forever.
    release_turn(std::nullopt);
    throw;
  }
  release_turn(found ? std::optional<std::string>(*found) : std::nullopt);
  return found;
}

void AesGcmProtection::release_turn(std::optional<std::string> found) {
  std::lock_guard lock(mutex_);
  // A key that key_beside_a_question stored in the meantime is kept. A failure leaves key_ empty,
  // so the next caller tries again.
  if (found && !key_) key_ = std::move(found);
  busy_ = busy_may_ask_ = false;
  turn_.notify_all();
}

// Another caller may be waiting on the user's answer: only a key that is there and readable without
// a question serves; anything else answers at once (the caller keeps its secret for this run).
Result<std::string> AesGcmProtection::key_beside_a_question() {
  auto found = keys_->lookup(Prompting::never);
  // A failed lookup and an empty store both count as no key here, so nothing is created while
  // another caller may be answering a question.
  if (!found || !*found) return fail("the keyring is waiting for the user's answer to another question");
  auto raw = base64_decode(**found);
  if (!raw || raw->size() != kKeyBytes) return fail("the stored protection key is malformed");
  std::lock_guard lock(mutex_);
  if (!key_) key_ = *raw;
  return *key_;
}

Result<std::string> AesGcmProtection::find_key(bool create_when_missing, Prompting prompting) {
  auto found = keys_->lookup(prompting);
  if (!found) return fail(found.error().context("the protection key could not be read"));
  if (*found) {
    auto raw = base64_decode(**found);
    if (!raw || raw->size() != kKeyBytes) return fail("the stored protection key is malformed");
    return *raw;
  }
  // unprotect passes false, so decrypting never creates a key. Only an answer of none from the
  // store leads to a new key.
  if (!create_when_missing) return fail("no protection key exists");
  std::string raw(kKeyBytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), kKeyBytes) != 1) return fail("no random bytes");
  if (auto s = keys_->store(base64_encode(raw), prompting); !s)
    return fail(s.error().context("the protection key could not be stored"));
  return raw;
}

Result<std::string> AesGcmProtection::protect(std::string_view plain, Prompting prompting) {
  auto k = key(true, prompting);
  if (!k) return fail(k.error());
  unsigned char nonce[kNonceBytes];
  if (RAND_bytes(nonce, kNonceBytes) != 1) return fail("no random bytes");
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // The layout is a 12-byte nonce, then ciphertext as long as the plain text, then a 16-byte tag.
  // A 5-byte secret gives 33 bytes and 44 Base64 characters.
  std::vector<unsigned char> out(kNonceBytes + plain.size() + kTagBytes);
  std::copy(nonce, nonce + kNonceBytes, out.begin());
  int len = 0, fin = 0;
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(k->data()),
                         nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data() + kNonceBytes, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + kNonceBytes + len, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, out.data() + kNonceBytes + plain.size()) != 1)
    return fail("encryption failed");
  return base64_encode(std::string_view(reinterpret_cast<const char*>(out.data()), out.size()));
}

Result<std::string> AesGcmProtection::unprotect(std::string_view protected_text, Prompting prompting) {
  auto raw = base64_decode(protected_text);
  // Anything shorter than a nonce plus a tag, 28 bytes, is rejected before the key store is asked.
  if (!raw || raw->size() < kNonceBytes + kTagBytes) return fail("the protected value is malformed");
  auto k = key(false, prompting);
  if (!k) return fail(k.error());
  const auto* bytes = reinterpret_cast<const unsigned char*>(raw->data());
  size_t cipher_len = raw->size() - kNonceBytes - kTagBytes;
  std::string plain(cipher_len, '\0');
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0, fin = 0;
  std::vector<unsigned char> tag(bytes + kNonceBytes + cipher_len, bytes + raw->size());
  // The tag is set before EVP_DecryptFinal_ex, which fails on any mismatch, including data
  // protected under another key.
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(k->data()),
                         bytes) != 1 ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, bytes + kNonceBytes,
                        static_cast<int>(cipher_len)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &fin) != 1)
    return fail("the protected value does not belong to this user");
  return plain;
}

}  // namespace kv::platform
