/*
 * Signs and checks RS256 JSON Web Tokens with an RSA key held by OpenSSL. Signing encodes header
 * and claims as base64url, joins them with a dot and signs that exact text. Verification splits
 * the token at its dots, decodes the three parts, then checks the algorithm and the signature over
 * the text as received. A malformed token or failed check comes back as a JwtRefusal, while a
 * failure to generate a key or sign throws.
 */
#include "jwt.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <stdexcept>

#include "auth.h"
#include "key_envelope.h"

namespace devservice {

// Owns the OpenSSL key. EVP_PKEY_free accepts null, so a handle whose key generation failed can
// still be destroyed.
struct RsaKey::Handle {
  EVP_PKEY* key = nullptr;
  ~Handle() { EVP_PKEY_free(key); }
};

namespace {

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

DigestContext newDigestContext() {
  DigestContext ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx) throw std::runtime_error("EVP_MD_CTX_new failed");
  return ctx;
}

const unsigned char* bytes(const std::string& text) { return reinterpret_cast<const unsigned char*>(text.data()); }

}  // namespace

RsaKey::RsaKey(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {
  unsigned char* der = nullptr;
  // Because der starts as null, OpenSSL allocates the buffer itself, and it has to be released
  // with OPENSSL_free.
  const int length = i2d_PUBKEY(handle_->key, &der);
  if (length <= 0) throw std::runtime_error("cannot encode the public key");
  keyId_ = sha256Hex(std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(length))).substr(0, 16);
  OPENSSL_free(der);
}

// Defaulted here, where Handle is complete, because unique_ptr needs the full type to delete it. A
// moved-from key has a null handle, so sign and verify must not be called on it.
RsaKey::~RsaKey() = default;
RsaKey::RsaKey(RsaKey&&) noexcept = default;
RsaKey& RsaKey::operator=(RsaKey&&) noexcept = default;

RsaKey RsaKey::generate(int bits) {
  auto handle = std::make_unique<Handle>();
  // This call is variadic and reads the RSA size as a size_t, so the cast is required.
  handle->key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(bits));
  if (!handle->key) throw std::runtime_error("RSA key generation failed");
  return RsaKey(std::move(handle));
}

std::string RsaKey::sign(const std::string& message) const {
  DigestContext ctx = newDigestContext();
  // The first EVP_DigestSign gets no buffer and only reports the largest possible size; the second
  // writes the signature and sets the length really used.
  std::size_t length = 0;
  if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, handle_->key) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &length, bytes(message), message.size()) != 1)
    throw std::runtime_error("RS256 signing failed");
  std::string signature(length, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, bytes(message),
                     message.size()) != 1)
    throw std::runtime_error("RS256 signing failed");
  signature.resize(length);
  return signature;
}

bool RsaKey::verify(const std::string& message, const std::string& signature) const {
  DigestContext ctx = newDigestContext();
  // OpenSSL reports a mismatch or an error as 0 or a negative number, so only exactly 1 counts as
  // valid.
  return EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, handle_->key) == 1 &&
         EVP_DigestVerify(ctx.get(), bytes(signature), signature.size(), bytes(message), message.size()) == 1;
}

// "TQ" gives 19 and 16, so the buffer holds 1232 in 12 bits: the top 8 are 77 ("M") and the 4 left
// over are zero. "TR" would leave a 1 there and is refused. Padding with "=" is refused too.
std::string base64UrlDecode(const std::string& text) {
  auto value = [](char c) -> unsigned {
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A');
    if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a' + 26);
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0' + 52);
    if (c == '-') return 62;
    if (c == '_') return 63;
    throw std::invalid_argument("not base64url");
  };
  // One character beyond a multiple of four carries only 6 bits, too few for a byte.
  if (text.size() % 4 == 1) throw std::invalid_argument("not base64url");
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (const char c : text) {
    buffer = (buffer << 6) | value(c);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  // Leftover bits must be zero, so each token has exactly one spelling.
  if ((buffer & ((1u << bits) - 1)) != 0) throw std::invalid_argument("not base64url");
  return out;
}

std::string signJwt(const nlohmann::json& claims, const RsaKey& key) {
  const nlohmann::json header = {{"alg", "RS256"}, {"kid", key.keyId()}, {"typ", "JWT"}};
  const std::string signedPart = base64Url(header.dump()) + "." + base64Url(claims.dump());
  return signedPart + "." + base64Url(key.sign(signedPart));
}

std::variant<nlohmann::json, JwtRefusal> verifyJwtSignature(const std::string& token, const RsaKey& key) {
  const std::size_t first = token.find('.');
  const std::size_t second = first == std::string::npos ? first : token.find('.', first + 1);
  if (second == std::string::npos || token.find('.', second + 1) != std::string::npos)
    return JwtRefusal{"The ID token is not a signed JWT."};
  nlohmann::json header;
  nlohmann::json claims;
  std::string signature;
  try {
    header = nlohmann::json::parse(base64UrlDecode(token.substr(0, first)));
    claims = nlohmann::json::parse(base64UrlDecode(token.substr(first + 1, second - first - 1)));
    signature = base64UrlDecode(token.substr(second + 1));
  } catch (const std::exception&) {
    return JwtRefusal{"The ID token is not a signed JWT."};
  }
  // The algorithm is ours to choose, never the token's: "none" or HS256 keyed with the
  // public key are the classic forgeries.
  if (!header.is_object() || header.value("alg", nlohmann::json()) != "RS256")
    return JwtRefusal{"The ID token is not signed with RS256."};
  if (!key.verify(token.substr(0, second), signature)) return JwtRefusal{"The ID token's signature is not valid."};
  if (!claims.is_object()) return JwtRefusal{"The ID token's claims are not an object."};
  return claims;
}

}  // namespace devservice
