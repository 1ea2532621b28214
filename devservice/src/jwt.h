#pragma once

#include <memory>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace devservice {

// An RSA key pair made in memory (OpenSSL). The service makes one at every start, so its
// ID tokens are worthless once it stops and no key is ever written anywhere.
class RsaKey {
 public:
  static RsaKey generate(int bits = 2048);
  ~RsaKey();
  RsaKey(RsaKey&&) noexcept;
  RsaKey& operator=(RsaKey&&) noexcept;

  // RSASSA-PKCS1-v1_5 over SHA-256, as RS256 wants.
  std::string sign(const std::string& message) const;
  bool verify(const std::string& message, const std::string& signature) const;
  // A short id for the key (JWT header `kid`): the first 16 hex digits of the SHA-256 of its public half.
  const std::string& keyId() const { return keyId_; }

 private:
  struct Handle;
  explicit RsaKey(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
  std::string keyId_;
};

std::string base64UrlDecode(const std::string& text);  // throws std::invalid_argument on a bad text

// header.payload.signature with {"alg":"RS256","kid":...,"typ":"JWT"}.
std::string signJwt(const nlohmann::json& claims, const RsaKey& key);

// The claims of a token whose RS256 signature `key` made; otherwise why not. Only the
// signature and the form are checked here: what the claims must say is the caller's rule.
struct JwtRefusal {
  std::string reason;
};
std::variant<nlohmann::json, JwtRefusal> verifyJwtSignature(const std::string& token, const RsaKey& key);

}  // namespace devservice
