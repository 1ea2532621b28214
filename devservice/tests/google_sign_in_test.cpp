// Google sign-in with the service playing Google: the authorization request and its
// consent, the token endpoint, and the app's sign-in with the tokens it hands out.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>

#include "jwt.h"
#include "key_envelope.h"
#include "service_process.h"
#include "url_form.h"

namespace devservice::testing {
namespace {

// RFC 7636, appendix B: a verifier and its S256 challenge, worked out independently of the service.
constexpr const char* kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
constexpr const char* kChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
// The app's listener; nothing has to listen there, as redirects are not followed.
constexpr const char* kRedirect = "http://127.0.0.1:53682";
constexpr const char* kState = "0f1e2d3c4b5a6978";
constexpr const char* kGoogleSignIn = "/api/v1/app/auth/google";
constexpr const char* kNotVerified = "Google sign-in could not be verified";

Params with(Params params, const std::string& name, const std::optional<std::string>& value) {
  std::erase_if(params, [&](const auto& p) { return p.first == name; });
  if (value) params.emplace_back(name, *value);
  return params;
}

nlohmann::json claimsOf(const std::string& jwt) {
  const std::size_t first = jwt.find('.');
  return nlohmann::json::parse(base64UrlDecode(jwt.substr(first + 1, jwt.find('.', first + 1) - first - 1)));
}

// The head of an answer as it came over the wire.
std::string rawGet(int port, const std::string& target) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char chunk[4096];
      for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) answer.append(chunk, static_cast<std::size_t>(got));
    }
  }
  close(fd);
  return answer.substr(0, answer.find("\r\n\r\n"));
}

// The id of the request a consent page holds, which its form sends back.
std::string heldRequestOf(const Reply& page) {
  std::smatch held;
  EXPECT_TRUE(std::regex_search(page.body, held, std::regex(R"re(name="request" value="([0-9a-f]{32})")re")))
      << page.body;
  return held.empty() ? std::string() : held[1].str();
}

std::int64_t unixNow() { return static_cast<std::int64_t>(std::time(nullptr)); }

class GoogleSignIn : public ::testing::Test {
 protected:
  explicit GoogleSignIn(ServiceProcess::Options options = {}) : service(std::move(options)) {
    std::istringstream line(service.startupLines().at(4));
    std::string label;
    line >> label >> clientId >> clientSecret;
  }

  Params authorizationParams() const {
    return {{"client_id", clientId},
            {"redirect_uri", kRedirect},
            {"response_type", "code"},
            {"scope", "email profile openid"},
            {"state", kState},
            {"prompt", "select_account"},
            {"code_challenge", kChallenge},
            {"code_challenge_method", "S256"}};
  }
  Reply authorize(const Params& params) const { return api.get("/oauth/authorize?" + query(params)); }

  void presetAnswer(const nlohmann::json& answer) const {
    ASSERT_EQ(api.adminPost("/admin/google/answer", answer).status, 200) << answer;
  }
  // The code the redirect carries once the switch has answered for `email`.
  std::string codeFor(const std::string& email) const {
    presetAnswer({{"answer", "allow"}, {"email", email}});
    const auto redirect = redirectOf(authorize(authorizationParams()));
    EXPECT_TRUE(redirect);
    return redirect ? redirect->get("code") : std::string();
  }

  Params tokenParams(const std::string& code) const {
    return {{"code", code},
            {"client_id", clientId},
            {"client_secret", clientSecret},
            {"redirect_uri", kRedirect},
            {"grant_type", "authorization_code"},
            {"code_verifier", kVerifier}};
  }
  Reply exchange(const Params& params) const { return api.postForm("/oauth/token", query(params)); }
  nlohmann::json tokensFor(const std::string& email) const {
    const Reply reply = exchange(tokenParams(codeFor(email)));
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.json;
  }

  Reply signIn(const nlohmann::json& idToken, const nlohmann::json& accessToken, const std::string& fingerprint) const {
    return api.post(kGoogleSignIn, {{"idToken", idToken},
                                    {"accessToken", accessToken},
                                    {"deviceFingerprint", fingerprint},
                                    {"deviceName", "Test PC"},
                                    {"platform", "windows"},
                                    {"pushToken", nullptr}});
  }
  std::string mint(const nlohmann::json& request) const {
    const Reply reply = api.adminPost("/admin/google/id-token", request);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.json.value("idToken", "");
  }

  ServiceProcess service;
  Api api{service};
  std::string clientId;
  std::string clientSecret;
};

TEST_F(GoogleSignIn, PreChosenAccountSignsInThroughCodeAndTokens) {
  presetAnswer({{"answer", "allow"}, {"email", kStudentEmail}});
  const auto redirect = redirectOf(authorize(authorizationParams()));
  ASSERT_TRUE(redirect);
  EXPECT_EQ(redirect->address, kRedirect);
  EXPECT_EQ(redirect->get("state"), kState);
  const std::string code = redirect->get("code");
  EXPECT_TRUE(std::regex_match(code, std::regex("[0-9a-f]{64}"))) << code;

  const Reply tokens = exchange(tokenParams(code));
  ASSERT_EQ(tokens.status, 200) << tokens.body;
  EXPECT_EQ(tokens.json["token_type"], "Bearer");
  EXPECT_GT(tokens.json["expires_in"].get<int>(), 0);
  EXPECT_EQ(header(tokens, "Cache-Control"), "no-store");
  const std::string idToken = tokens.json["id_token"];
  const nlohmann::json claims = claimsOf(idToken);
  EXPECT_EQ(claims["iss"], "http://127.0.0.1:" + std::to_string(service.port()));
  EXPECT_EQ(claims["aud"], clientId);
  EXPECT_EQ(claims["email"], kStudentEmail);
  EXPECT_EQ(claims["email_verified"], true);
  EXPECT_EQ(claims["name"], "Demo Student");
  EXPECT_FALSE(claims["sub"].get<std::string>().empty());
  EXPECT_EQ(claims["exp"].get<std::int64_t>() - claims["iat"].get<std::int64_t>(), 3600);
  EXPECT_NEAR(static_cast<double>(claims["iat"].get<std::int64_t>()), static_cast<double>(unixNow()), 60);

  // The answer is the e-mail route's, for the same account.
  const Reply viaGoogle = signIn(idToken, tokens.json["access_token"], "fp-google");
  ASSERT_EQ(viaGoogle.status, 200) << viaGoogle.body;
  EXPECT_EQ(viaGoogle.json["success"], true);
  EXPECT_TRUE(std::regex_match(viaGoogle.json["token"].get<std::string>(), std::regex("[0-9a-f]{64}")));
  const Reply viaEmail = api.signIn(kStudentEmail, kStudentPassword, "fp-email");
  EXPECT_EQ(viaGoogle.json["user"], viaEmail.json["user"]);
  const std::string session = viaGoogle.json["token"];
  EXPECT_EQ(api.get("/api/v1/app/entitlements", session).json["hasCourseAccess"], true);
  const Reply devices = api.get("/api/v1/app/devices", session);
  std::set<std::string> fingerprints;
  for (const auto& device : devices.json["devices"])
    fingerprints.insert(device["deviceFingerprint"].get<std::string>());
  EXPECT_EQ(fingerprints, (std::set<std::string>{"fp-google", "fp-email"}));

  // An access token alone is looked up where it was issued.
  const Reply viaAccess = signIn(nullptr, tokens.json["access_token"], "fp-google");
  ASSERT_EQ(viaAccess.status, 200) << viaAccess.body;
  EXPECT_EQ(viaAccess.json["user"]["email"], kStudentEmail);
}

TEST_F(GoogleSignIn, ConsentPageListsAccountsAndSendsTheAnswer) {
  // A name with markup must reach the page as text.
  ASSERT_EQ(api.adminPost("/admin/account", {{"email", kStudentEmail}, {"name", "<b>Demo</b> Student"}}).status, 200);
  struct Case {
    const char* form;  // after request=...
    const char* error;
    const char* email;
  };
  const Case cases[] = {
      {"account=guest%40lumivesta.dev&choice=allow", nullptr, kGuestEmail},
      {"account=student%40lumivesta.dev&choice=allow", nullptr, kStudentEmail},
      {"account=student%40lumivesta.dev&choice=deny", "access_denied", nullptr},
  };
  for (const Case& c : cases) {
    const Reply page = authorize(authorizationParams());
    ASSERT_EQ(page.status, 200) << c.form;
    EXPECT_EQ(header(page, "Content-Type"), "text/html; charset=utf-8");
    for (const char* text :
         {kStudentEmail, kGuestEmail, "Guest Learner", "&lt;b&gt;Demo&lt;/b&gt; Student", ">Allow<", ">Deny<"})
      EXPECT_NE(page.body.find(text), std::string::npos) << text;
    EXPECT_EQ(page.body.find("<b>"), std::string::npos);
    const std::string form = "request=" + heldRequestOf(page) + "&" + c.form;
    const auto redirect = redirectOf(api.postForm("/oauth/authorize", form));
    ASSERT_TRUE(redirect) << c.form;
    EXPECT_EQ(redirect->address, kRedirect);
    EXPECT_EQ(redirect->get("state"), kState);
    if (c.error) {
      EXPECT_EQ(redirect->get("error"), c.error);
      EXPECT_EQ(redirect->fields.count("code"), 0u);
    } else {
      const Reply tokens = exchange(tokenParams(redirect->get("code")));
      ASSERT_EQ(tokens.status, 200) << tokens.body;
      EXPECT_EQ(claimsOf(tokens.json["id_token"])["email"], c.email);
    }
    // A request is answered once.
    const Reply again = api.postForm("/oauth/authorize", form);
    EXPECT_EQ(again.status, 400) << c.form;
    EXPECT_FALSE(redirectOf(again));
  }
  // An account the page did not list, or no choice, is not an answer.
  const std::string held = heldRequestOf(authorize(authorizationParams()));
  for (const std::string form : {"account=nobody%40lumivesta.dev&choice=allow", "account=guest%40lumivesta.dev"}) {
    const Reply refused = api.postForm("/oauth/authorize", "request=" + held + "&" + form);
    EXPECT_EQ(refused.status, 400) << form;
    EXPECT_FALSE(redirectOf(refused)) << form;
  }
}

TEST_F(GoogleSignIn, AdminSwitchPreChoosesTheAnswer) {
  struct Case {
    nlohmann::json answer;
    int status;
    const char* error;  // in the redirect
    bool consentForm;   // the page with Allow and Deny
  };
  const Case cases[] = {
      {{{"answer", "deny"}}, 302, "access_denied", false},
      {{{"answer", "never"}}, 200, nullptr, false},
      {nullptr, 200, nullptr, true},  // DELETE: back to the page
  };
  for (const Case& c : cases) {
    if (c.answer.is_null())
      ASSERT_EQ(api.adminDelete("/admin/google/answer").status, 200);
    else
      presetAnswer(c.answer);
    EXPECT_EQ(api.adminGet("/admin/google/answer").json["answer"], c.answer);
    const Reply reply = authorize(authorizationParams());
    EXPECT_EQ(reply.status, c.status) << c.answer;
    const auto redirect = redirectOf(reply);
    EXPECT_EQ(redirect.has_value(), c.error != nullptr) << c.answer;
    if (redirect) {
      EXPECT_EQ(redirect->get("error"), c.error);
      EXPECT_EQ(redirect->get("state"), kState);
    }
    EXPECT_EQ(reply.body.find("name=\"choice\"") != std::string::npos, c.consentForm) << c.answer;
  }
  const nlohmann::json refused[] = {
      {{"answer", "maybe"}},
      {{"answer", "allow"}},
      {{"answer", "allow"}, {"email", "not-an-address"}},
      {{"answer", "allow"}, {"email", kStudentEmail}, {"emailVerified", "yes"}},
  };
  for (const auto& body : refused) EXPECT_EQ(api.adminPost("/admin/google/answer", body).status, 400) << body;
  EXPECT_EQ(api.post("/admin/google/answer", {{"answer", "deny"}}).status, 403);
  EXPECT_EQ(api.post("/admin/google/id-token", {{"email", kStudentEmail}}).status, 403);
}

TEST_F(GoogleSignIn, BadClientOrRedirectGetsAnErrorPageAndNoRedirect) {
  presetAnswer({{"answer", "allow"}, {"email", kStudentEmail}});
  struct Case {
    const char* name;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"client_id", std::nullopt},
      {"client_id", "someone-else.apps.googleusercontent.com"},
      {"redirect_uri", std::nullopt},
      {"redirect_uri", "https://127.0.0.1:53682"},
      {"redirect_uri", "http://evil.example:53682"},
      {"redirect_uri", "http://127.0.0.1.evil.example:53682/"},
      {"redirect_uri", "http://127.0.0.1:53682@evil.example/"},
      {"redirect_uri", "http://localhost.evil.example:53682"},
      {"redirect_uri", "http://127.0.0.1"},
      {"redirect_uri", "http://127.0.0.1:0"},
      {"redirect_uri", "http://127.0.0.1:65536"},
      {"redirect_uri", "http://127.0.0.1:53682/cb?next=http://evil.example"},
      {"redirect_uri", "http://127.0.0.1:53682/#frag"},
      {"redirect_uri", "http://127.0.0.1:53682/\\evil.example"},
      {"redirect_uri", "http://evil.example/<script>alert(1)</script>"},
  };
  for (const Case& c : cases) {
    const Reply reply = authorize(with(authorizationParams(), c.name, c.value));
    const std::string label = std::string(c.name) + "=" + c.value.value_or("(none)");
    EXPECT_EQ(reply.status, 400) << label;
    EXPECT_EQ(reply.headers.count("Location"), 0u) << label;
    EXPECT_NE(reply.body.find("Error 400"), std::string::npos) << label;
    EXPECT_EQ(reply.body.find("<script>"), std::string::npos) << label;
  }
  const Reply escaped = authorize(with(authorizationParams(), "redirect_uri", "http://evil.example/<script>"));
  EXPECT_NE(escaped.body.find("http://evil.example/&lt;script&gt;"), std::string::npos) << escaped.body;
  // A repeated client or address is not guessed at either.
  Params twice = authorizationParams();
  twice.emplace_back("redirect_uri", "http://evil.example:1");
  EXPECT_EQ(authorize(twice).status, 400);
}

TEST_F(GoogleSignIn, AcceptedLoopbackAddressesGetTheCodeExactlyThere) {
  presetAnswer({{"answer", "allow"}, {"email", kStudentEmail}});
  for (const char* address : {"http://127.0.0.1:53682", "http://127.0.0.1:53682/", "http://127.0.0.1:1/callback",
                              "http://localhost:65535", "http://localhost:53682/oauth2/cb"}) {
    const auto redirect = redirectOf(authorize(with(authorizationParams(), "redirect_uri", address)));
    ASSERT_TRUE(redirect) << address;
    EXPECT_EQ(redirect->address, address);
    const Reply tokens = exchange(with(tokenParams(redirect->get("code")), "redirect_uri", address));
    EXPECT_EQ(tokens.status, 200) << address << ": " << tokens.body;
  }
}

TEST_F(GoogleSignIn, BadRequestWithAGoodRedirectIsRefusedThere) {
  presetAnswer({{"answer", "allow"}, {"email", kStudentEmail}});
  struct Case {
    const char* name;
    std::optional<std::string> value;
    const char* error;
  };
  const Case cases[] = {
      {"state", std::nullopt, "invalid_request"},
      {"state", "", "invalid_request"},
      {"code_challenge", std::nullopt, "invalid_request"},
      {"code_challenge", "too-short", "invalid_request"},
      {"code_challenge", std::string(kChallenge) + "=", "invalid_request"},
      {"code_challenge_method", std::nullopt, "invalid_request"},
      {"code_challenge_method", "plain", "invalid_request"},
      {"code_challenge_method", "s256", "invalid_request"},
      {"response_type", std::nullopt, "invalid_request"},
      {"response_type", "token", "unsupported_response_type"},
      {"scope", std::nullopt, "invalid_request"},
      {"scope", "email profile", "invalid_scope"},
      {"scope", "openid https://www.googleapis.com/auth/drive", "invalid_scope"},
  };
  for (const Case& c : cases) {
    const std::string label = std::string(c.name) + "=" + c.value.value_or("(none)");
    const auto redirect = redirectOf(authorize(with(authorizationParams(), c.name, c.value)));
    ASSERT_TRUE(redirect) << label;
    EXPECT_EQ(redirect->address, kRedirect) << label;
    EXPECT_EQ(redirect->get("error"), c.error) << label;
    EXPECT_EQ(redirect->fields.count("code"), 0u) << label;
    EXPECT_EQ(redirect->get("state"), std::string(c.name) == "state" ? "(none)" : kState) << label;
  }
  Params twice = authorizationParams();
  twice.emplace_back("state", "another");
  const auto repeated = redirectOf(authorize(twice));
  ASSERT_TRUE(repeated);
  EXPECT_EQ(repeated->get("error"), "invalid_request");
  // A state with characters of its own comes back exactly, encoded so that it cannot add
  // parameters. Read raw: httplib's client decodes the Location header it hands on.
  const std::string raw = rawGet(service.port(),
                                 "/oauth/authorize?" + query(with(authorizationParams(), "state", "a b&c=d/é")));
  EXPECT_NE(raw.find("&state=a%20b%26c%3Dd%2F%C3%A9&"), std::string::npos) << raw;
}

TEST_F(GoogleSignIn, TokenEndpointRefusesMisusedCodes) {
  struct Case {
    const char* what;
    std::function<Params(Params)> change;
    int status;
    const char* error;
  };
  const std::string otherVerifier(43, 'a');
  const Case cases[] = {
      {"another verifier", [&](Params p) { return with(p, "code_verifier", otherVerifier); }, 400, "invalid_grant"},
      {"the challenge as verifier", [](Params p) { return with(p, "code_verifier", kChallenge); }, 400,
       "invalid_grant"},
      {"no verifier", [](Params p) { return with(p, "code_verifier", std::nullopt); }, 400, "invalid_grant"},
      {"another redirect", [](Params p) { return with(p, "redirect_uri", "http://127.0.0.1:53683"); }, 400,
       "redirect_uri_mismatch"},
      {"no redirect", [](Params p) { return with(p, "redirect_uri", std::nullopt); }, 400, "invalid_request"},
      {"a wrong secret", [](Params p) { return with(p, "client_secret", "GOCSPX-wrong"); }, 401, "invalid_client"},
      {"no secret", [](Params p) { return with(p, "client_secret", std::nullopt); }, 400, "invalid_request"},
      {"another client", [](Params p) { return with(p, "client_id", "other.apps.googleusercontent.com"); }, 401,
       "invalid_client"},
      {"an unknown code", [](Params p) { return with(p, "code", std::string(64, '0')); }, 400, "invalid_grant"},
      {"no code", [](Params p) { return with(p, "code", std::nullopt); }, 400, "invalid_request"},
      {"another grant", [](Params p) { return with(p, "grant_type", "refresh_token"); }, 400, "unsupported_grant_type"},
      {"no grant", [](Params p) { return with(p, "grant_type", std::nullopt); }, 400, "invalid_request"},
  };
  for (const Case& c : cases) {
    const Params params = tokenParams(codeFor(kStudentEmail));
    const Reply reply = exchange(c.change(params));
    EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
    EXPECT_EQ(reply.json["error"], c.error) << c.what;
    EXPECT_TRUE(reply.json["error_description"].is_string()) << c.what;
    EXPECT_FALSE(reply.json.contains("id_token")) << c.what;
  }
  // A JSON body is not what the endpoint takes.
  const std::string code = codeFor(kStudentEmail);
  nlohmann::json json;
  for (const auto& [name, value] : tokenParams(code)) json[name] = value;
  const Reply asJson = api.post("/oauth/token", json);
  EXPECT_EQ(asJson.status, 400);
  EXPECT_EQ(asJson.json["error"], "invalid_request");
}

TEST_F(GoogleSignIn, ACodeServesOnceAndAReplayWithdrawsItsTokens) {
  const Params params = tokenParams(codeFor(kStudentEmail));
  const Reply first = exchange(params);
  ASSERT_EQ(first.status, 200) << first.body;
  const Reply replay = exchange(params);
  EXPECT_EQ(replay.status, 400);
  EXPECT_EQ(replay.json["error"], "invalid_grant");
  // Whoever replayed the code may hold the first answer's access token: it no longer works.
  const Reply withdrawn = signIn(nullptr, first.json["access_token"], "fp-replay");
  EXPECT_EQ(withdrawn.status, 401) << withdrawn.body;

  // A wrong verifier uses the code up: the right one cannot follow.
  const Params fresh = tokenParams(codeFor(kStudentEmail));
  EXPECT_EQ(exchange(with(fresh, "code_verifier", std::string(43, 'b'))).status, 400);
  const Reply after = exchange(fresh);
  EXPECT_EQ(after.status, 400);
  EXPECT_EQ(after.json["error"], "invalid_grant");
}

class GoogleSignInShortCodes : public GoogleSignIn {
 protected:
  GoogleSignInShortCodes() : GoogleSignIn({.arguments = {"--google-code-ttl", "0"}}) {}
};

TEST_F(GoogleSignInShortCodes, AnExpiredCodeIsRefused) {
  const Reply reply = exchange(tokenParams(codeFor(kStudentEmail)));
  EXPECT_EQ(reply.status, 400) << reply.body;
  EXPECT_EQ(reply.json["error"], "invalid_grant");
  EXPECT_EQ(reply.json["error_description"], "The authorization code has expired.");
}

TEST_F(GoogleSignIn, SignInRefusesTokensThatDoNotProveTheStudent) {
  const std::string good = tokensFor(kStudentEmail)["id_token"];
  const std::size_t dot = good.find('.');
  const std::string goodSignature = good.substr(good.rfind('.') + 1);
  const nlohmann::json goodClaims = claimsOf(good);
  nlohmann::json guestClaims = goodClaims;
  guestClaims["email"] = kGuestEmail;
  const RsaKey otherKey = RsaKey::generate();
  const auto header = [](const char* alg) { return base64Url(nlohmann::json{{"alg", alg}, {"typ", "JWT"}}.dump()); };
  const std::int64_t now = unixNow();
  const auto minted = [&](const nlohmann::json& claims) {
    return mint({{"email", kStudentEmail}, {"claims", claims}});
  };

  struct Case {
    const char* what;
    std::string idToken;
    const char* message;
  };
  const Case cases[] = {
      {"signed with another key", signJwt(goodClaims, otherKey), "The ID token's signature is not valid."},
      {"claims changed", good.substr(0, dot + 1) + base64Url(guestClaims.dump()) + "." + goodSignature,
       "The ID token's signature is not valid."},
      {"alg none", header("none") + "." + base64Url(goodClaims.dump()) + ".", "The ID token is not signed with RS256."},
      {"alg HS256", header("HS256") + good.substr(dot), "The ID token is not signed with RS256."},
      {"not a JWT", "not-a-token", "The ID token is not a signed JWT."},
      {"four parts", good + ".x", "The ID token is not a signed JWT."},
      {"another audience", minted({{"aud", "other-app.apps.googleusercontent.com"}}),
       "The ID token was issued to another client."},
      {"an audience list", minted({{"aud", nlohmann::json::array({clientId})}}),
       "The ID token was issued to another client."},
      {"another issuer", minted({{"iss", "https://accounts.google.com"}}),
       "The ID token was not issued by this service."},
      {"expired", minted({{"exp", now - 5}}), "The ID token has expired."},
      {"no expiry", minted({{"exp", nullptr}}), "The ID token has no expiry time."},
      {"expiry as text", minted({{"exp", std::to_string(now + 600)}}), "The ID token has no expiry time."},
      {"issued in the future", minted({{"iat", now + 3000}, {"exp", now + 6600}}),
       "The ID token was issued in the future."},
      {"no subject", minted({{"sub", nullptr}}), "The ID token names no subject."},
      {"no e-mail", minted({{"email", nullptr}}), "The ID token carries no e-mail address."},
      {"e-mail not verified", mint({{"email", kStudentEmail}, {"emailVerified", false}}),
       "The Google account's e-mail address is not verified."},
      {"verified as text", minted({{"email_verified", "true"}}),
       "The Google account's e-mail address is not verified."},
      {"no verified claim", minted({{"email_verified", nullptr}}),
       "The Google account's e-mail address is not verified."},
  };
  for (const Case& c : cases) {
    // A good access token beside a bad ID token does not rescue it.
    const Reply reply = signIn(c.idToken, nullptr, "fp-refused");
    EXPECT_EQ(reply.status, 401) << c.what << ": " << reply.body;
    EXPECT_EQ(reply.json, nlohmann::json({{"success", false}, {"error", kNotVerified}, {"message", c.message}}))
        << c.what;
  }
  const Reply unknownAccess = signIn(nullptr, std::string(64, 'a'), "fp-refused");
  EXPECT_EQ(unknownAccess.status, 401);
  EXPECT_EQ(unknownAccess.json["message"], "The access token is not valid.");

  // The minted token with nothing changed is good: the refusals above come from the change.
  EXPECT_EQ(signIn(minted(nlohmann::json::object()), nullptr, "fp-accepted").status, 200);
  // Nothing refused registered a computer.
  const Reply devices = api.get("/api/v1/app/devices", api.tokenFor(kStudentEmail, kStudentPassword, "fp-accepted"));
  ASSERT_EQ(devices.json["devices"].size(), 1u) << devices.body;
}

TEST_F(GoogleSignIn, UnverifiedAccountThroughTheWholeFlowIsRefused) {
  presetAnswer({{"answer", "allow"}, {"email", kStudentEmail}, {"emailVerified", false}});
  const auto redirect = redirectOf(authorize(authorizationParams()));
  ASSERT_TRUE(redirect);
  const Reply tokens = exchange(tokenParams(redirect->get("code")));
  ASSERT_EQ(tokens.status, 200) << tokens.body;
  EXPECT_EQ(claimsOf(tokens.json["id_token"])["email_verified"], false);
  for (const auto& [idToken, accessToken] :
       {std::pair<nlohmann::json, nlohmann::json>{tokens.json["id_token"], nullptr},
        {nullptr, tokens.json["access_token"]}}) {
    const Reply reply = signIn(idToken, accessToken, "fp-unverified");
    EXPECT_EQ(reply.status, 401) << reply.body;
    EXPECT_EQ(reply.json["message"], "The Google account's e-mail address is not verified.");
  }
}

TEST_F(GoogleSignIn, GoogleAccountWithoutCourseAccountIsRefused) {
  const std::string idToken = tokensFor("someone@gmail.com")["id_token"];
  EXPECT_EQ(claimsOf(idToken)["name"], "someone");
  const Reply reply = signIn(idToken, nullptr, "fp-stranger");
  EXPECT_EQ(reply.status, 404) << reply.body;
  EXPECT_EQ(reply.json["success"], false);
  EXPECT_EQ(reply.json["error"], "No course account for this Google account");
}

TEST_F(GoogleSignIn, RefusesMalformedSignInRequests) {
  const std::string idToken = mint({{"email", kStudentEmail}});
  const nlohmann::json complete = {{"idToken", idToken}, {"accessToken", nullptr}, {"deviceFingerprint", "fp"},
                                   {"deviceName", "PC"}, {"platform", "windows"},  {"pushToken", nullptr}};
  const auto changed = [&](const nlohmann::json& members) {
    nlohmann::json body = complete;
    for (const auto& [key, value] : members.items()) body[key] = value;
    return body;
  };
  std::vector<std::pair<std::string, nlohmann::json>> cases = {
      {"no tokens", changed({{"idToken", nullptr}})},
      {"empty tokens", changed({{"idToken", ""}, {"accessToken", ""}})},
      {"idToken as a number", changed({{"idToken", 7}})},
      {"accessToken as an object", changed({{"idToken", nullptr}, {"accessToken", {{"a", 1}}}})},
  };
  for (const char* key : {"deviceFingerprint", "deviceName", "platform"}) {
    nlohmann::json without = complete;
    without.erase(key);
    cases.emplace_back(std::string("without ") + key, without);
  }
  for (const auto& [name, body] : cases) {
    const Reply reply = api.post(kGoogleSignIn, body);
    EXPECT_EQ(reply.status, 400) << name << ": " << reply.body;
    EXPECT_EQ(reply.json["success"], false) << name;
  }
  EXPECT_EQ(api.postRaw(kGoogleSignIn, "not json").status, 400);
  EXPECT_EQ(api.post(kGoogleSignIn, complete).status, 200);
}

TEST_F(GoogleSignIn, DeviceLimitAnswersAsTheEmailRoute) {
  api.tokenFor(kStudentEmail, kStudentPassword, "fp-1");
  const std::string idToken = tokensFor(kStudentEmail)["id_token"];
  ASSERT_EQ(signIn(idToken, nullptr, "fp-2").status, 200);

  const Reply viaGoogle = signIn(idToken, nullptr, "fp-3");
  const Reply viaEmail = api.signIn(kStudentEmail, kStudentPassword, "fp-3");
  EXPECT_EQ(viaGoogle.status, 403) << viaGoogle.body;
  EXPECT_EQ(viaGoogle.status, viaEmail.status);
  EXPECT_EQ(viaGoogle.json, viaEmail.json);
  EXPECT_EQ(viaGoogle.json["deviceLimitReached"], true);
  EXPECT_EQ(viaGoogle.json["currentDevices"].size(), 2u);
  // A computer already registered signs in again either way.
  EXPECT_EQ(signIn(idToken, nullptr, "fp-1").status, 200);
  EXPECT_EQ(api.signIn(kStudentEmail, kStudentPassword, "fp-2").status, 200);
}

TEST_F(GoogleSignIn, FaultSwitchesApplyToTheGooglePaths) {
  struct Case {
    const char* path;
    std::function<Reply()> call;
  };
  const Case cases[] = {
      {"/oauth/authorize", [&] { return authorize(authorizationParams()); }},
      {"/oauth/token", [&] { return exchange(tokenParams(codeFor(kStudentEmail))); }},
      {kGoogleSignIn,
       [&] {
         return signIn(mint({{"email", kStudentEmail}}), nullptr, "fp-fault");
       }},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(api.adminPost("/admin/faults", {{"path", c.path}, {"status", 503}, {"times", 1}}).status, 200);
    const Reply faulted = c.call();
    EXPECT_EQ(faulted.status, 503) << c.path;
    EXPECT_EQ(faulted.json, nlohmann::json({{"success", false}, {"error", "Injected fault"}})) << c.path;
    const Reply healed = c.call();
    EXPECT_LT(healed.status, 400) << c.path << ": " << healed.body;
  }
  // The real token answer with its ID token taken out, as a provider that sent none would.
  ASSERT_EQ(
      api.adminPost("/admin/faults", {{"path", "/oauth/token"}, {"setMembers", {{"id_token", nullptr}}}, {"times", 1}})
          .status,
      200);
  const Reply withoutIdToken = exchange(tokenParams(codeFor(kStudentEmail)));
  EXPECT_EQ(withoutIdToken.status, 200);
  EXPECT_TRUE(withoutIdToken.json["id_token"].is_null()) << withoutIdToken.body;
  EXPECT_EQ(signIn(nullptr, withoutIdToken.json["access_token"], "fp-fault").status, 200);
  // A delay on the token endpoint is taken by it (and used up).
  ASSERT_EQ(api.adminPost("/admin/faults", {{"path", "/oauth/token"}, {"delayMs", 50}, {"times", 1}}).status, 200);
  EXPECT_EQ(exchange(tokenParams(codeFor(kStudentEmail))).status, 200);
  EXPECT_TRUE(api.adminGet("/admin/faults").json["faults"].empty());
}

TEST_F(GoogleSignIn, RequestLogKeepsCodesAndTokensOut) {
  const std::string code = codeFor(kStudentEmail);
  const Reply tokens = exchange(tokenParams(code));
  const Reply session = signIn(tokens.json["id_token"], tokens.json["access_token"], "fp-log");
  ASSERT_EQ(session.status, 200) << session.body;
  service.stop();

  std::ifstream in(service.dataDir() / "service-stderr.log");
  const std::string log{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  for (const char* line :
       {"GET /oauth/authorize 302\n", "POST /oauth/token 200\n", "POST /api/v1/app/auth/google 200\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << " missing from:\n" << log;
  for (const std::string& secret :
       {code, std::string(kState), std::string(kVerifier), clientSecret, tokens.json["id_token"].get<std::string>(),
        tokens.json["access_token"].get<std::string>(), session.json["token"].get<std::string>()})
    EXPECT_EQ(log.find(secret), std::string::npos) << "logged: " << secret;
}

}  // namespace
}  // namespace devservice::testing
