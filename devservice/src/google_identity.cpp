/*
 * Plays the provider's side of an OAuth authorization code sign-in with PKCE. A request is held by
 * holdForConsent, taken back once by takeHeld, bound to a person by issueCode, and exchanged by
 * redeemCode for a signed ID token and a random access token, which the two verify methods check
 * later. One mutex guards the maps and the issuer; expired entries are dropped when a later call
 * prunes, not by a timer. The issuer has to be set before tokens are made, since it is written
 * into them and compared on checking.
 */
#include "google_identity.h"

#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "auth.h"
#include "key_envelope.h"

namespace devservice {

namespace {

constexpr std::chrono::seconds kConsentLifetime{600};
// A used code is remembered this long past its expiry, so a replay can still withdraw
// the tokens it was exchanged for.
constexpr std::chrono::seconds kUsedCodeMemory{600};
// Clocks of the signer and the checker may differ a little; an issue time further ahead is forged.
constexpr std::chrono::seconds kClockSkew{300};
constexpr std::size_t kSecretBytes = 32;

bool isVerifierCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Google's subject ids are long decimal numbers; this one stays the same for an e-mail
// address across runs, as a real account's does.
std::string subjectFor(const std::string& email) {
  std::string lower = email;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // 15 hex digits are 60 bits, so stoull cannot overflow. The leading "1" is joined as text: a
  // value of 255 becomes "1255".
  return "1" + std::to_string(std::stoull(sha256Hex("lumivesta-dev-sub:" + lower).substr(0, 15), nullptr, 16));
}

bool isInteger(const nlohmann::json& claims, const char* key) {
  const auto it = claims.find(key);
  return it != claims.end() && it->is_number_integer();
}

bool isText(const nlohmann::json& claims, const char* key) {
  const auto it = claims.find(key);
  return it != claims.end() && it->is_string() && !it->get<std::string>().empty();
}

// exp lies kTokenLifetime after iat: an iat of 1000 gives 4600. The nonce is written only when
// there is one.
nlohmann::json standardClaims(const std::string& issuer, const std::string& clientId, const GoogleIdentity& identity,
                              const std::optional<std::string>& nonce, Seconds now) {
  nlohmann::json claims = {{"iss", issuer},
                           {"azp", clientId},
                           {"aud", clientId},
                           {"sub", subjectFor(identity.email)},
                           {"email", identity.email},
                           {"email_verified", identity.emailVerified},
                           {"name", identity.name},
                           {"iat", now.time_since_epoch().count()},
                           {"exp", (now + GoogleProvider::kTokenLifetime).time_since_epoch().count()}};
  if (nonce) claims["nonce"] = *nonce;
  return claims;
}

}  // namespace

// Encodes the 32 raw digest bytes, not their hex form, which gives 43 characters.
std::string pkceChallenge(const std::string& verifier) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
  return base64Url(std::string(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// The key pair is made anew for each object, so ID tokens signed by another one fail
// verifyIdToken.
GoogleProvider::GoogleProvider(GoogleSettings settings) : settings_(std::move(settings)), key_(RsaKey::generate()) {}

void GoogleProvider::setIssuer(std::string issuer) {
  std::lock_guard lock(mutex_);
  issuer_ = std::move(issuer);
}

std::string GoogleProvider::issuer() const {
  std::lock_guard lock(mutex_);
  return issuer_;
}

void GoogleProvider::setPresetAnswer(std::optional<PresetAnswer> answer) {
  std::lock_guard lock(mutex_);
  preset_ = std::move(answer);
}

std::optional<PresetAnswer> GoogleProvider::presetAnswer() const {
  std::lock_guard lock(mutex_);
  return preset_;
}

// The caller must hold mutex_. Codes outlive their expiry: one issued at 1000 for 60 seconds
// expires at 1060 and can be erased from 1660 on, and in between redeemCode can still tell a
// replay from an unknown code.
void GoogleProvider::pruneLocked(Seconds now) {
  std::erase_if(held_, [now](const auto& entry) { return now >= entry.second.expiresAt; });
  std::erase_if(codes_, [now](const auto& entry) { return now >= entry.second.expiresAt + kUsedCodeMemory; });
  std::erase_if(accessTokens_, [now](const auto& entry) { return now >= entry.second.expiresAt; });
}

std::string GoogleProvider::holdForConsent(const AuthorizationRequest& request) {
  std::string id = randomHex(16);
  std::lock_guard lock(mutex_);
  pruneLocked(nowSeconds());
  held_[id] = {request, nowSeconds() + kConsentLifetime};
  return id;
}

std::optional<AuthorizationRequest> GoogleProvider::takeHeld(const std::string& id) {
  std::lock_guard lock(mutex_);
  pruneLocked(nowSeconds());
  const auto it = held_.find(id);
  if (it == held_.end()) return std::nullopt;
  // Moved out before the erase destroys the entry; with the entry gone, a second answer finds
  // nothing.
  AuthorizationRequest request = std::move(it->second.request);
  held_.erase(it);
  return request;
}

std::string GoogleProvider::issueCode(const AuthorizationRequest& request, const GoogleIdentity& identity) {
  std::string code = randomHex(kSecretBytes);
  std::lock_guard lock(mutex_);
  pruneLocked(nowSeconds());
  // The whole request goes along so that redeemCode can compare the client, redirect address and
  // PKCE challenge with what its caller sends.
  codes_[sha256Hex(code)] = {request, identity, nowSeconds() + settings_.codeLifetime, false, {}};
  return code;
}

std::variant<IssuedTokens, TokenRefusal> GoogleProvider::redeemCode(const std::string& code,
                                                                    const std::string& clientId,
                                                                    const std::string& redirectUri,
                                                                    const std::optional<std::string>& codeVerifier) {
  const Seconds now = nowSeconds();
  std::lock_guard lock(mutex_);
  pruneLocked(now);
  const auto it = codes_.find(sha256Hex(code));
  if (it == codes_.end()) return TokenRefusal{400, "invalid_grant", "Malformed auth code."};
  Code& record = it->second;
  if (record.used) {
    // If the first attempt failed, the hash is still empty and matches no key, so nothing is
    // erased.
    accessTokens_.erase(record.accessTokenHash);
    return TokenRefusal{400, "invalid_grant", "The authorization code was already used."};
  }
  // Has to come before the checks, since each of them returns early and would leave the code open
  // to another try.
  record.used = true;
  if (now >= record.expiresAt) return TokenRefusal{400, "invalid_grant", "The authorization code has expired."};
  if (record.request.clientId != clientId)
    return TokenRefusal{400, "invalid_grant", "The authorization code was issued to another client."};
  if (record.request.redirectUri != redirectUri) return TokenRefusal{400, "redirect_uri_mismatch", "Bad Request"};
  if (!codeVerifier || codeVerifier->empty()) return TokenRefusal{400, "invalid_grant", "Missing code verifier."};
  // RFC 7636: 43 to 128 unreserved characters.
  if (codeVerifier->size() < 43 || codeVerifier->size() > 128 ||
      !std::all_of(codeVerifier->begin(), codeVerifier->end(), isVerifierCharacter) ||
      !constantTimeEquals(pkceChallenge(*codeVerifier), record.request.codeChallenge))
    return TokenRefusal{400, "invalid_grant", "Invalid code verifier."};

  IssuedTokens tokens;
  tokens.accessToken = randomHex(kSecretBytes);
  tokens.expiresIn = kTokenLifetime;
  tokens.scope = record.request.scope;
  // The same hash is the key in accessTokens_ and is noted on the code, which is how a replay
  // finds the token to withdraw.
  record.accessTokenHash = sha256Hex(tokens.accessToken);
  accessTokens_[record.accessTokenHash] = {record.identity, now + kTokenLifetime};
  // Reads issuer_ directly: the mutex is already held and is not recursive, so issuer() must not
  // be called here.
  tokens.idToken = signJwt(standardClaims(issuer_, settings_.clientId, record.identity, record.request.nonce, now),
                           key_);
  return tokens;
}

// Signs whatever results without checking it: {"exp":0} gives a token with a good signature that
// verifyIdToken refuses as expired. Nothing is stored.
std::string GoogleProvider::mintIdToken(const GoogleIdentity& identity, const std::optional<std::string>& nonce,
                                        const nlohmann::json& overrides) const {
  nlohmann::json claims = standardClaims(issuer(), settings_.clientId, identity, nonce, nowSeconds());
  for (const auto& [name, value] : overrides.items()) {
    if (value.is_null())
      claims.erase(name);
    else
      claims[name] = value;
  }
  return signJwt(claims, key_);
}

// The signature is checked first because the claims mean nothing before that. A string result is
// the reason for the refusal.
std::variant<GoogleIdentity, std::string> GoogleProvider::verifyIdToken(const std::string& token) const {
  auto checked = verifyJwtSignature(token, key_);
  if (auto* refusal = std::get_if<JwtRefusal>(&checked)) return refusal->reason;
  const nlohmann::json& claims = std::get<nlohmann::json>(checked);
  const std::int64_t now = nowSeconds().time_since_epoch().count();

  // isText must stay on the left: operator[] on a const object requires the key to exist.
  if (!isText(claims, "iss") || claims["iss"] != issuer())
    return std::string("The ID token was not issued by this service.");
  // A token made for another application proves nothing to this one.
  if (!isText(claims, "aud") || claims["aud"] != settings_.clientId)
    return std::string("The ID token was issued to another client.");
  if (!isInteger(claims, "exp")) return std::string("The ID token has no expiry time.");
  if (now >= claims["exp"].get<std::int64_t>()) return std::string("The ID token has expired.");
  if (!isInteger(claims, "iat")) return std::string("The ID token has no issue time.");
  // With now at 1000, an iat of 1300 passes and 1301 is refused.
  if (claims["iat"].get<std::int64_t>() > now + kClockSkew.count())
    return std::string("The ID token was issued in the future.");
  if (!isText(claims, "sub")) return std::string("The ID token names no subject.");
  if (!isText(claims, "email")) return std::string("The ID token carries no e-mail address.");
  const auto verified = claims.find("email_verified");
  // Only the JSON value true passes; the text "true" and the number 1 do not.
  if (verified == claims.end() || *verified != true)
    return std::string("The Google account's e-mail address is not verified.");
  // A missing or non-text name becomes an empty string instead of a refusal.
  const auto name = claims.find("name");
  return GoogleIdentity{claims["email"].get<std::string>(),
                        name != claims.end() && name->is_string() ? name->get<std::string>() : std::string(), true};
}

// Being const it cannot prune, so it tests the expiry itself. A token withdrawn by a replay is
// reported like an unknown one.
std::variant<GoogleIdentity, std::string> GoogleProvider::verifyAccessToken(const std::string& token) const {
  const Seconds now = nowSeconds();
  std::lock_guard lock(mutex_);
  const auto it = accessTokens_.find(sha256Hex(token));
  if (it == accessTokens_.end() || now >= it->second.expiresAt) return std::string("The access token is not valid.");
  if (!it->second.identity.emailVerified) return std::string("The Google account's e-mail address is not verified.");
  return it->second.identity;
}

}  // namespace devservice
