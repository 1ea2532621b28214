// The service playing Google's identity provider for the desktop sign-in, and the app's
// sign-in with the tokens it hands out.
#include "routes_google.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "auth.h"
#include "google_identity.h"
#include "html_page.h"
#include "http_json.h"
#include "json_fields.h"
#include "sign_in.h"
#include "store.h"
#include "url_form.h"

namespace devservice {

namespace {

// Shared by both route registrations and the consent form's action, so the form posts back to the
// path that showed it.
constexpr const char* kAuthorizePath = "/oauth/authorize";

// ---- Pages -----------------------------------------------------------------------------

void sendErrorPage(httplib::Response& res, const std::string& error, const std::string& description) {
  // Both texts are escaped because a description can quote the request, such as the refused
  // redirect address from `checkAuthorization`.
  sendPage(res, 400, "Sign-in error",
           "<h1>Error 400: " + htmlEscape(error) + "</h1><p id=\"description\">" + htmlEscape(description) +
               "</p><p><small>Lumivesta development identity provider</small></p>");
}

// Builds the form that `answerConsent` reads. The hidden `request` field carries the id of the
// held authorization request, so the browser returns just that id and the redirect address, state
// and challenge stay in the service.
std::string consentBody(ServiceContext& context, const std::string& heldId, const AuthorizationRequest& request) {
  std::ostringstream html;
  html << "<h1>Sign in with Google</h1><p>Lumivesta Masterclass wants your name and e-mail address.</p>"
       << "<form method=\"post\" action=\"" << kAuthorizePath << "\">"
       << "<input type=\"hidden\" name=\"request\" value=\"" << htmlEscape(heldId) << "\">"
       << "<fieldset><legend>Choose an account</legend>";
  bool first = true;
  for (const DemoAccount& demo : demoAccounts()) {
    const auto account = context.store.findAccountByEmail(demo.email);
    // A demo account that is no longer in the store is left out of the list.
    if (!account) continue;
    html << "<label><input type=\"radio\" name=\"account\" value=\"" << htmlEscape(account->email) << "\""
         << (first ? " checked" : "") << "> " << htmlEscape(account->name) << " &lt;" << htmlEscape(account->email)
         << "&gt;</label>";
    // Cleared only after an account was really written. If the first demo account is skipped, the
    // next one listed is preselected instead.
    first = false;
  }
  html << "</fieldset>"
       << "<button type=\"submit\" id=\"allow\" name=\"choice\" value=\"allow\">Allow</button>"
       << "<button type=\"submit\" id=\"deny\" name=\"choice\" value=\"deny\">Deny</button></form>"
       << "<p><small>The answer goes to " << htmlEscape(request.redirectUri)
       << ". Lumivesta development identity provider: a stand-in for Google.</small></p>";
  return html.str();
}

// ---- Authorization request -------------------------------------------------------------

struct ErrorPage {
  std::string error;
  std::string description;
};
// A refusal sent to the client through its redirect address. It has the same fields as
// `ErrorPage`, but being a separate type lets the variant tell `authorize` which way to answer.
struct ErrorRedirect {
  std::string error;
  std::string description;
};

// A SHA-256 digest has 256 bits and each base64url character carries 6, so 42 characters hold 252
// bits and a 43rd is needed for the last 4. Only length and alphabet are checked here.
bool isChallenge(const std::string& text) {
  // base64url of a SHA-256 digest, without padding.
  return text.size() == 43 && std::all_of(text.begin(), text.end(), [](char c) {
           // The cast is needed because `std::isalnum` is undefined for negative values, which a
           // plain `char` can have for bytes above 127.
           return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
         });
}

std::optional<ErrorRedirect> checkScope(const std::string& scope) {
  std::istringstream words(scope);
  bool openid = false;
  for (std::string word; words >> word;) {
    if (word != "openid" && word != "email" && word != "profile")
      return ErrorRedirect{"invalid_scope", "Unknown scope: " + word};
    openid = openid || word == "openid";
  }
  if (!openid) return ErrorRedirect{"invalid_scope", "The scope must include openid."};
  return std::nullopt;
}

// Google's order: the client and the redirect address first, refused on a page, because
// nothing may be sent to an address that was not checked; the rest is refused by
// redirecting there.
// Fills `request` as far as it is checked: a refusal by redirect needs its address and state.
std::variant<std::monostate, ErrorPage, ErrorRedirect> checkAuthorization(const GoogleSettings& settings,
                                                                          const FormFields& params,
                                                                          AuthorizationRequest& request) {
  const Field clientId = field(params, "client_id");
  if (!clientId.value || clientId.repeated)
    return ErrorPage{"invalid_request", "Missing required parameter: client_id"};
  if (*clientId.value != settings.clientId) return ErrorPage{"invalid_client", "The OAuth client was not found."};
  const Field redirect = field(params, "redirect_uri");
  if (!redirect.value || redirect.repeated)
    return ErrorPage{"invalid_request", "Missing required parameter: redirect_uri"};
  if (!isLoopbackRedirect(*redirect.value))
    return ErrorPage{"redirect_uri_mismatch",
                     "A desktop client is answered only at http://127.0.0.1:{port} or "
                     "http://localhost:{port}, optionally with a path; not at " +
                         *redirect.value};
  request.clientId = *clientId.value;
  request.redirectUri = *redirect.value;
  const Field state = field(params, "state");
  if (state.value && !state.repeated) request.state = *state.value;

  for (const char* name : {"response_type", "scope", "state", "code_challenge", "code_challenge_method", "nonce"})
    if (field(params, name).repeated)
      return ErrorRedirect{"invalid_request", std::string("Repeated parameter: ") + name};
  const Field responseType = field(params, "response_type");
  if (!responseType.value) return ErrorRedirect{"invalid_request", "Missing required parameter: response_type"};
  if (*responseType.value != "code")
    return ErrorRedirect{"unsupported_response_type", "Only response_type=code is supported."};
  const Field scope = field(params, "scope");
  if (!scope.value) return ErrorRedirect{"invalid_request", "Missing required parameter: scope"};
  if (auto refusal = checkScope(*scope.value)) return *refusal;
  if (!state.value) return ErrorRedirect{"invalid_request", "Missing required parameter: state"};
  const Field challenge = field(params, "code_challenge");
  if (!challenge.value) return ErrorRedirect{"invalid_request", "Missing required parameter: code_challenge"};
  if (field(params, "code_challenge_method").value != "S256")
    return ErrorRedirect{"invalid_request", "code_challenge_method must be S256."};
  if (!isChallenge(*challenge.value)) return ErrorRedirect{"invalid_request", "Invalid code_challenge."};
  request.scope = *scope.value;
  request.codeChallenge = *challenge.value;
  request.nonce = field(params, "nonce").value;
  return std::monostate();
}

void redirectWithCode(ServiceContext& context, httplib::Response& res, const AuthorizationRequest& request,
                      const GoogleIdentity& identity) {
  const std::string code = context.google.issueCode(request, identity);
  res.set_redirect(
      withQuery(request.redirectUri, {{"code", code}, {"state", request.state}, {"scope", request.scope}}));
  res.set_header("Cache-Control", "no-store");
}

void redirectWithError(httplib::Response& res, const AuthorizationRequest& request, const ErrorRedirect& refusal) {
  std::vector<std::pair<std::string, std::string>> fields = {{"error", refusal.error},
                                                             {"error_description", refusal.description}};
  // The state is empty here when the client sent none or repeated it. Then the parameter is left
  // out instead of being sent blank.
  if (!request.state.empty()) fields.emplace_back("state", request.state);
  res.set_redirect(withQuery(request.redirectUri, fields));
  res.set_header("Cache-Control", "no-store");
}

// Checks the request first, and only then decides who answers: a preset answer set through the
// admin route replies at once, otherwise the request is held and the consent page shown. A refused
// request therefore gets its refusal whatever the preset says.
void authorize(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  AuthorizationRequest request;
  const auto checked = checkAuthorization(context.google.settings(), req.params, request);
  if (const auto* page = std::get_if<ErrorPage>(&checked)) return sendErrorPage(res, page->error, page->description);
  if (const auto* refusal = std::get_if<ErrorRedirect>(&checked)) return redirectWithError(res, request, *refusal);

  const auto preset = context.google.presetAnswer();
  if (!preset) {
    // The returned id is the only link between the page and the request. `answerConsent` passes it
    // to `takeHeld` to get the request back.
    const std::string held = context.google.holdForConsent(request);
    return sendPage(res, 200, "Sign in with Google", consentBody(context, held, request));
  }
  switch (preset->kind) {
    case PresetAnswer::Kind::Allow:
      return redirectWithCode(context, res, request, preset->identity);
    case PresetAnswer::Kind::Deny:
      return redirectWithError(res, request, {"access_denied", "The user denied access."});
    case PresetAnswer::Kind::Never:
      // Leaves the switch for the page below. The request is not held and no redirect is sent, so
      // a client waiting at its loopback address gets no answer and its waiting can be tested.
      break;
  }
  sendPage(res, 200, "Sign in with Google",
           "<h1>Sign in with Google</h1><p id=\"description\">The development service's test switch holds back "
           "the answer to this sign-in: nothing more will happen here.</p>");
}

// The consent page's form.
void answerConsent(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  const auto form = parseForm(req.body);
  if (!form) return sendErrorPage(res, "invalid_request", "The form could not be read.");
  const std::string choice = field(*form, "choice").value.value_or("");
  std::optional<Account> account;
  if (choice == "allow") {
    account = context.store.findAccountByEmail(field(*form, "account").value.value_or(""));
    if (!account) return sendErrorPage(res, "invalid_request", "Choose one of the listed accounts.");
  } else if (choice != "deny") {
    return sendErrorPage(res, "invalid_request", "Choose Allow or Deny.");
  }
  const auto request = context.google.takeHeld(field(*form, "request").value.value_or(""));
  if (!request)
    return sendErrorPage(res, "invalid_request", "This sign-in request has expired or was already answered.");
  if (!account) return redirectWithError(res, *request, {"access_denied", "The user denied access."});
  redirectWithCode(context, res, *request, {account->email, account->name, true});
}

// ---- Token endpoint --------------------------------------------------------------------

void sendTokenRefusal(httplib::Response& res, const TokenRefusal& refusal) {
  sendJson(res, refusal.status, {{"error", refusal.error}, {"error_description", refusal.description}});
}

std::variant<IssuedTokens, TokenRefusal> exchangeCode(ServiceContext& context, const httplib::Request& req) {
  if (req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) != 0)
    return TokenRefusal{400, "invalid_request", "The body must be application/x-www-form-urlencoded."};
  const auto form = parseForm(req.body);
  if (!form) return TokenRefusal{400, "invalid_request", "The body could not be read."};
  for (const char* name : {"grant_type", "code", "client_id", "client_secret", "redirect_uri", "code_verifier"})
    if (field(*form, name).repeated)
      return TokenRefusal{400, "invalid_request", std::string("Repeated parameter: ") + name};

  const Field grantType = field(*form, "grant_type");
  if (!grantType.value) return TokenRefusal{400, "invalid_request", "Missing required parameter: grant_type"};
  if (*grantType.value != "authorization_code")
    return TokenRefusal{400, "unsupported_grant_type", "Invalid grant_type: " + *grantType.value};
  const GoogleSettings& settings = context.google.settings();
  const Field clientId = field(*form, "client_id");
  if (!clientId.value) return TokenRefusal{400, "invalid_request", "Could not determine client ID from request."};
  if (*clientId.value != settings.clientId)
    return TokenRefusal{401, "invalid_client", "The OAuth client was not found."};
  const Field secret = field(*form, "client_secret");
  if (!secret.value) return TokenRefusal{400, "invalid_request", "client_secret is missing."};
  if (!constantTimeEquals(*secret.value, settings.clientSecret))
    return TokenRefusal{401, "invalid_client", "Unauthorized"};
  const Field code = field(*form, "code");
  if (!code.value) return TokenRefusal{400, "invalid_request", "Missing required parameter: code"};
  const Field redirect = field(*form, "redirect_uri");
  if (!redirect.value) return TokenRefusal{400, "invalid_request", "Missing parameter: redirect_uri"};
  return context.google.redeemCode(*code.value, *clientId.value, *redirect.value, field(*form, "code_verifier").value);
}

void token(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  const auto outcome = exchangeCode(context, req);
  // Set before the outcome is looked at, so that it applies to refusals as well as to tokens.
  res.set_header("Cache-Control", "no-store");
  if (const auto* refusal = std::get_if<TokenRefusal>(&outcome)) return sendTokenRefusal(res, *refusal);
  const IssuedTokens& tokens = std::get<IssuedTokens>(outcome);
  sendJson(res, 200,
           {{"access_token", tokens.accessToken},
            {"expires_in", tokens.expiresIn.count() - 1},
            {"scope", tokens.scope},
            {"token_type", "Bearer"},
            {"id_token", tokens.idToken}});
}

// ---- The app's sign-in -----------------------------------------------------------------

void signInWithGoogle(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  const auto body = parseJsonObject(req);
  const auto idToken = optionalString(body, "idToken");
  const auto accessToken = optionalString(body, "accessToken");
  const DeviceSignIn device = deviceSignInFrom(body, req);

  // The ID token is what proves the student; an access token alone is looked up where it
  // was issued, as a service would ask Google's user-info endpoint.
  std::variant<GoogleIdentity, std::string> verified;
  // A non-empty ID token decides alone. If it fails, the access token is not tried as a second
  // chance. An empty string counts as missing.
  if (idToken && !idToken->empty())
    verified = context.google.verifyIdToken(*idToken);
  else if (accessToken && !accessToken->empty())
    verified = context.google.verifyAccessToken(*accessToken);
  else
    throw BadRequest("Missing field 'idToken' (or 'accessToken')");
  // The variant holds either the identity or, as a string, the reason for the failure, which is
  // passed on as the detail of the 401.
  if (const auto* reason = std::get_if<std::string>(&verified))
    return sendError(res, 401, "Google sign-in could not be verified", *reason);

  const GoogleIdentity& identity = std::get<GoogleIdentity>(verified);
  const auto account = context.store.findAccountByEmail(identity.email);
  if (!account)
    return sendError(res, 404, "No course account for this Google account",
                     identity.email + " has no Lumivesta course account. Sign in with your course account's e-mail.");
  completeSignIn(context, *account, device, res);
}

// ---- Admin switches --------------------------------------------------------------------

GoogleIdentity identityFrom(ServiceContext& context, const nlohmann::json& body) {
  const std::string email = requireText(body, "email");
  // The check also guarantees that the `substr` below finds an '@' to cut at.
  if (email.find('@') == std::string::npos) throw BadRequest("Field 'email' must be an e-mail address");
  const auto account = context.store.findAccountByEmail(email);
  const std::string defaultName = account ? account->name : email.substr(0, email.find('@'));
  return {account ? account->email : email, optionalString(body, "name").value_or(defaultName),
          optionalBool(body, "emailVerified").value_or(true)};
}

nlohmann::json presetJson(const std::optional<PresetAnswer>& preset) {
  // No preset becomes JSON null, the same value `clearPresetAnswer` reports.
  if (!preset) return nullptr;
  switch (preset->kind) {
    case PresetAnswer::Kind::Allow:
      return {{"answer", "allow"},
              {"email", preset->identity.email},
              {"name", preset->identity.name},
              {"emailVerified", preset->identity.emailVerified}};
    case PresetAnswer::Kind::Deny:
      return {{"answer", "deny"}};
    case PresetAnswer::Kind::Never:
      break;
  }
  return {{"answer", "never"}};
}

void setPresetAnswer(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  const auto body = parseJsonObject(req);
  const std::string answer = requireText(body, "answer");
  PresetAnswer preset;
  if (answer == "allow") {
    // Sets no kind, so this branch relies on a new `PresetAnswer` starting as Allow. Only "allow"
    // needs an identity, so the other answers do not require an `email`.
    preset.identity = identityFrom(context, body);
  } else if (answer == "deny") {
    preset.kind = PresetAnswer::Kind::Deny;
  } else if (answer == "never") {
    preset.kind = PresetAnswer::Kind::Never;
  } else {
    throw BadRequest("Field 'answer' must be allow, deny or never");
  }
  context.google.setPresetAnswer(preset);
  sendJson(res, 200, {{"success", true}, {"answer", presetJson(preset)}});
}

void showPresetAnswer(ServiceContext& context, const httplib::Request&, httplib::Response& res) {
  sendJson(res, 200, {{"success", true}, {"answer", presetJson(context.google.presetAnswer())}});
}

void clearPresetAnswer(ServiceContext& context, const httplib::Request&, httplib::Response& res) {
  // Without a preset, `authorize` goes back to showing the consent page.
  context.google.setPresetAnswer(std::nullopt);
  sendJson(res, 200, {{"success", true}, {"answer", nullptr}});
}

// Issues an ID token directly, without the authorization and code steps, so that tests can present
// tokens of their own making to the sign-in route.
void mintIdToken(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  const auto body = parseJsonObject(req);
  const auto claims = body.find("claims");
  // A missing `claims` is fine and becomes an empty object below. An explicit null is not an
  // object and is refused.
  if (claims != body.end() && !claims->is_object()) throw BadRequest("Field 'claims' must be an object");
  const std::string idToken = context.google.mintIdToken(identityFrom(context, body), optionalString(body, "nonce"),
                                                         claims != body.end() ? *claims : nlohmann::json::object());
  sendJson(res, 200, {{"success", true}, {"idToken", idToken}});
}

}  // namespace

// The authorize path serves two methods: GET checks the request and shows the page, POST takes the
// form. Only the `/admin/` routes go through `adminOnly`; the others are called by the browser and
// the app, which have no admin token.
void registerGoogleRoutes(httplib::Server& server, ServiceContext& context) {
  server.Get(kAuthorizePath, route(context, authorize));
  server.Post(kAuthorizePath, route(context, answerConsent));
  server.Post("/oauth/token", route(context, token));
  server.Post("/api/v1/app/auth/google", route(context, signInWithGoogle));
  server.Post("/admin/google/answer", route(context, adminOnly<setPresetAnswer>));
  server.Get("/admin/google/answer", route(context, adminOnly<showPresetAnswer>));
  server.Delete("/admin/google/answer", route(context, adminOnly<clearPresetAnswer>));
  server.Post("/admin/google/id-token", route(context, adminOnly<mintIdToken>));
}

}  // namespace devservice
