/*
 * Turns passwords and session tokens into forms that can be stored and checked later: salted
 * PBKDF2 hashes for the first, SHA-256 digests for the second. Binary results leave as lower-case
 * hex, and a failing OpenSSL derivation, HMAC or random call throws instead of returning a weak
 * value. A session begins in issue, which returns the raw token and gives the Store its digest;
 * check digests the presented text the same way and looks that up, so both sides must hash the
 * identical hex string.
 */
#include "auth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <stdexcept>
#include <vector>

#include "store.h"
#include "timeutil.h"

namespace devservice {

namespace {

// Saved with each new hash, and verifyPassword reads the saved count, so changing this leaves
// existing passwords verifiable.
constexpr int kPasswordIterations = 100'000;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kTokenBytes = 32;

std::string toHex(const unsigned char* data, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    hex.push_back(digits[data[i] >> 4]);
    hex.push_back(digits[data[i] & 0x0f]);
  }
  return hex;
}

// Takes either letter case and throws invalid_argument on an odd length or a non-hex character;
// empty text gives no bytes. For example "a3" becomes 10 << 4 | 3 = 163.
std::vector<unsigned char> fromHex(std::string_view hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("not a hex digit");
  };
  if (hex.size() % 2 != 0) throw std::invalid_argument("odd hex length");
  std::vector<unsigned char> bytes(hex.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<unsigned char>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  return bytes;
}

std::string pbkdf2(std::string_view password, const std::vector<unsigned char>& salt, int iterations) {
  std::array<unsigned char, 32> derived{};
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(), static_cast<int>(salt.size()),
                        iterations, EVP_sha256(), static_cast<int>(derived.size()), derived.data()) != 1)
    throw std::runtime_error("PBKDF2 failed");
  return toHex(derived.data(), derived.size());
}

}  // namespace

std::string randomHex(std::size_t byteCount) {
  std::vector<unsigned char> bytes(byteCount);
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) throw std::runtime_error("RAND_bytes failed");
  return toHex(bytes.data(), bytes.size());
}

std::string sha256Hex(std::string_view data) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data());
  return toHex(digest.data(), digest.size());
}

std::string hmacSha256Hex(std::string_view key, std::string_view message) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // HMAC sets length to the bytes it wrote, 32 for SHA-256, so the unused rest of the larger
  // buffer stays out of the hex.
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &length))
    throw std::runtime_error("HMAC-SHA-256 failed");
  return toHex(mac, length);
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
  // Both digests are 64 characters whatever the inputs' lengths, which lets CRYPTO_memcmp read
  // da.size() bytes from each.
  const std::string da = sha256Hex(a);
  const std::string db = sha256Hex(b);
  return CRYPTO_memcmp(da.data(), db.data(), da.size()) == 0;
}

PasswordHash hashPassword(std::string_view password) {
  const std::string saltHex = randomHex(kSaltBytes);
  return {saltHex, pbkdf2(password, fromHex(saltHex), kPasswordIterations), kPasswordIterations};
}

bool verifyPassword(std::string_view password, const PasswordHash& stored) {
  const std::string derived = pbkdf2(password, fromHex(stored.saltHex), stored.iterations);
  // The size test must come first: CRYPTO_memcmp reads derived.size() bytes from both sides and
  // would run past a shorter stored hash.
  return derived.size() == stored.hashHex.size() &&
         CRYPTO_memcmp(derived.data(), stored.hashHex.data(), derived.size()) == 0;
}

void verifyAgainstNothing(std::string_view password) {
  static const std::vector<unsigned char> salt(kSaltBytes, 0);
  pbkdf2(password, salt, kPasswordIterations);
}

Sessions::Sessions(Store& store, std::chrono::seconds lifetime) : store_(store), lifetime_(lifetime) {}

std::string Sessions::issue(const std::string& accountId, const std::string& deviceId) {
  std::string token = randomHex(kTokenBytes);
  // The expiry is fixed here as an absolute time, so a different lifetime affects only tokens
  // issued under it.
  store_.addToken(sha256Hex(token), accountId, deviceId, nowSeconds() + lifetime_);
  return token;
}

Sessions::Check Sessions::check(std::string_view header) const {
  constexpr std::string_view scheme = "Bearer ";
  // The scheme match is case-sensitive, and <= also refuses a bare "Bearer " with nothing after
  // it. The empty Check returned carries its default verdict, Missing.
  if (header.size() <= scheme.size() || header.substr(0, scheme.size()) != scheme) return {};
  const std::string_view token = header.substr(scheme.size());
  // The lookup is by the token's SHA-256, an index search over digests: how long it takes
  // says nothing about the token itself, so no byte-by-byte comparison of secrets happens.
  const auto record = store_.findToken(sha256Hex(token));
  if (!record) return {Verdict::Unknown, {}, {}};
  // Tested before expiry, so a token both revoked and expired reports Revoked.
  if (record->revoked) return {Verdict::Revoked, record->accountId, record->deviceId};
  // With >= a token is already expired in the very second of expiresAt.
  if (nowSeconds() >= record->expiresAt) return {Verdict::Expired, record->accountId, record->deviceId};
  return {Verdict::Valid, record->accountId, record->deviceId};
}

}  // namespace devservice
