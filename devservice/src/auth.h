#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace devservice {

class Store;

// Secure random bytes from OpenSSL, as lower-case hex (2 digits per byte).
std::string randomHex(std::size_t byteCount);
std::string sha256Hex(std::string_view data);
// Equality that takes the same time wherever the texts differ; hashing both sides first
// also hides the length of the secret.
bool constantTimeEquals(std::string_view a, std::string_view b);
// HMAC-SHA-256 as lower-case hex.
std::string hmacSha256Hex(std::string_view key, std::string_view message);

struct PasswordHash {
  std::string saltHex;
  std::string hashHex;
  int iterations = 0;
};

// PBKDF2-HMAC-SHA256 with a fresh 16-byte salt.
PasswordHash hashPassword(std::string_view password);
bool verifyPassword(std::string_view password, const PasswordHash& stored);
// Burns the same work as a real check, so an unknown e-mail answers as slowly as a wrong password.
void verifyAgainstNothing(std::string_view password);

// Bearer tokens: 32 random bytes shown once to the client as hex; only their SHA-256 is
// stored, so a copy of the database cannot be replayed as sessions.
class Sessions {
 public:
  Sessions(Store& store, std::chrono::seconds lifetime);

  std::string issue(const std::string& accountId, const std::string& deviceId);

  enum class Verdict { Valid, Missing, Unknown, Expired, Revoked };
  struct Check {
    Verdict verdict = Verdict::Missing;
    std::string accountId;
    std::string deviceId;
  };
  // Takes the raw Authorization header value ("Bearer <token>").
  Check check(std::string_view authorizationHeader) const;

 private:
  Store& store_;
  std::chrono::seconds lifetime_;
};

}  // namespace devservice
