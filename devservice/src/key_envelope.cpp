/*
 * Wraps a content key so that it can be recovered only with the matching device fingerprint and
 * lesson ids. Each call draws a new salt and IV, derives one key for encryption and another for
 * the tag, encrypts, and then authenticates the result. Sealing the same input twice therefore
 * gives different envelopes. The file also holds the unpadded base64url encoder used for the
 * envelope's parts.
 */
#include "key_envelope.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

namespace devservice {

namespace {

std::string hmacSha256(const std::string& key, const std::string& message) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(message.data()), message.size(), out, &length))
    throw std::runtime_error("HMAC-SHA-256 failed");
  return std::string(reinterpret_cast<char*>(out), length);
}

std::string randomBytes(std::size_t count) {
  std::string bytes(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1)
    throw std::runtime_error("no secure random bytes");
  return bytes;
}

// Padding is off, so the plain text must be a multiple of 16 bytes or the final step fails; the
// 32-byte content key gives 32 bytes out. OpenSSL reads 32 key bytes and 16 IV bytes without being
// told their lengths, so callers must pass exactly those sizes.
std::string wrap(const std::string& key, const std::string& iv, const std::string& plain) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string out(plain.size() + 16, '\0');
  int written = 0;
  int tail = 0;
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                         reinterpret_cast<const unsigned char*>(iv.data())) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_EncryptUpdate(ctx.get(), dst, &written, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), dst + written, &tail) != 1)
    throw std::runtime_error("AES-256-CBC failed");
  out.resize(static_cast<std::size_t>(written + tail));
  return out;
}

}  // namespace

std::string base64Url(const std::string& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One byte left over gives two characters and two give three, with the unused low bits zero: "M"
  // becomes "TQ" and "Ma" becomes "TWE". After a full last group neither branch runs.
  if (i + 1 == bytes.size()) {
    const unsigned v = at(i) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (at(i) << 16) | (at(i + 1) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::string sealKeyEnvelope(const std::string& contentKey, const std::string& deviceFingerprint,
                            const std::string& subject, const std::string& videoId) {
  if (contentKey.size() != 32) throw std::invalid_argument("a content key has 32 bytes");
  // The NUL bytes mark where each id ends; without them, "ab" with "c" and "a" with "bc" would
  // give the same info. They are added as characters because a NUL inside a C string literal would
  // end the text there.
  const std::string info = std::string("lumivesta key envelope v1") + '\0' + subject + '\0' + videoId;
  const std::string salt = randomBytes(16);
  const std::string iv = randomBytes(16);
  // HKDF by hand: this extract step mixes salt and fingerprint, then two expand steps follow. The
  // second takes in the first output, and the counter bytes 1 and 2 end their inputs, as the
  // standard requires, so both sides must keep this order.
  const std::string prk = hmacSha256(salt, deviceFingerprint);
  const std::string wrapKey = hmacSha256(prk, info + '\x01');
  const std::string macKey = hmacSha256(prk, wrapKey + info + '\x02');
  const std::string sealed = salt + iv + wrap(wrapKey, iv, contentKey);
  // The tag is computed over the ciphertext, so a receiver can reject a changed envelope before
  // decrypting. Salt, IV, wrapped key and tag take 16 + 16 + 32 + 32 = 96 bytes, which encode to
  // 128 characters.
  const std::string tag = hmacSha256(macKey, std::string("lvk1") + '\0' + info + '\0' + sealed);
  return "lvk1." + base64Url(subject) + "." + base64Url(videoId) + "." + base64Url(sealed + tag);
}

}  // namespace devservice
