#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "jwt.h"
#include "timeutil.h"

namespace devservice {

// The OAuth client the desktop app is registered as, and how long codes live.
struct GoogleSettings {
  std::string clientId;
  std::string clientSecret;
  std::chrono::seconds codeLifetime{60};
};

// Who a sign-in is for, as an ID token names them.
struct GoogleIdentity {
  std::string email;
  std::string name;
  bool emailVerified = true;
};

// An authorization request that passed every check.
struct AuthorizationRequest {
  std::string clientId;
  std::string redirectUri;
  std::string state;
  std::string codeChallenge;  // S256
  std::string scope;
  std::optional<std::string> nonce;
};

// What the admin switch makes every authorization request answer without a page.
struct PresetAnswer {
  enum class Kind { Allow, Deny, Never };
  Kind kind = Kind::Allow;
  GoogleIdentity identity;  // for Allow
};

// A refusal of the token endpoint, in OAuth's shape: {"error", "error_description"}.
struct TokenRefusal {
  int status = 400;
  std::string error;
  std::string description;
};

struct IssuedTokens {
  std::string idToken;
  std::string accessToken;
  std::chrono::seconds expiresIn;
  std::string scope;
};

// The service in Google's role: the consent requests waiting for an answer, the
// authorization codes, the access tokens and the key that signs ID tokens. Everything
// lives in memory for one run; codes and tokens are kept only as their SHA-256.
class GoogleProvider {
 public:
  static constexpr std::chrono::seconds kTokenLifetime{3600};

  explicit GoogleProvider(GoogleSettings settings);

  const GoogleSettings& settings() const { return settings_; }
  // The `iss` of the tokens: the service's own origin, known once its port is bound.
  void setIssuer(std::string issuer);
  std::string issuer() const;

  void setPresetAnswer(std::optional<PresetAnswer> answer);
  std::optional<PresetAnswer> presetAnswer() const;

  // A request shown on the consent page, until answered once or 10 minutes have passed.
  std::string holdForConsent(const AuthorizationRequest& request);
  std::optional<AuthorizationRequest> takeHeld(const std::string& id);

  std::string issueCode(const AuthorizationRequest& request, const GoogleIdentity& identity);
  // The code is used up by any attempt, right or wrong; a second use also withdraws the
  // access token the first one got.
  std::variant<IssuedTokens, TokenRefusal> redeemCode(const std::string& code, const std::string& clientId,
                                                      const std::string& redirectUri,
                                                      const std::optional<std::string>& codeVerifier);

  // The claims of a normal ID token for this client, with `overrides` written over them
  // (a null member removes that claim): the admin API mints odd tokens with it.
  std::string mintIdToken(const GoogleIdentity& identity, const std::optional<std::string>& nonce,
                          const nlohmann::json& overrides = nlohmann::json::object()) const;

  // Who an ID token or an access token of this service names, or why it is refused.
  std::variant<GoogleIdentity, std::string> verifyIdToken(const std::string& token) const;
  std::variant<GoogleIdentity, std::string> verifyAccessToken(const std::string& token) const;

 private:
  struct Held {
    AuthorizationRequest request;
    Seconds expiresAt;
  };
  struct Code {
    AuthorizationRequest request;
    GoogleIdentity identity;
    Seconds expiresAt;
    bool used = false;
    std::string accessTokenHash;  // of the tokens it was exchanged for
  };
  struct Access {
    GoogleIdentity identity;
    Seconds expiresAt;
  };
  void pruneLocked(Seconds now);

  const GoogleSettings settings_;
  const RsaKey key_;
  mutable std::mutex mutex_;
  std::string issuer_;
  std::optional<PresetAnswer> preset_;
  std::map<std::string, Held> held_;
  std::map<std::string, Code> codes_;
  std::map<std::string, Access> accessTokens_;
};

// base64url(SHA-256(verifier)) without padding, as PKCE's S256 defines it.
std::string pkceChallenge(const std::string& verifier);

}  // namespace devservice
