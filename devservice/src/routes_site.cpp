// The website's pages. A buyer signs in with the course account's e-mail and password on a
// product's checkout page and pays on the gateway's hosted page; the payment reaches the
// account through the gateway's signed notification, exactly as an app purchase can, so a
// student who enrols here and presses "Refresh Status" in the app is enrolled. Every page
// escapes what it echoes and is sent under the stand-in pages' policy (nothing runs).
#include "routes_site.h"

#include "auth.h"
#include "gateway.h"
#include "html_page.h"
#include "http_json.h"
#include "json_fields.h"
#include "payments.h"
#include "store.h"
#include "url_form.h"

namespace devservice {

namespace {

// Sells products on web pages, shows the outcome of a purchase, and offers support and account
// deletion. buyProduct checks the password, stores a gateway order with the product's own price
// and sends the browser to the gateway's checkout, which returns it to showCompletion. That page
// compares the return with the stored order but does not change it. Purchases and deletion
// requests both identify the account through signedInAccount, by the password sent with that one
// form, and refused forms are shown again with a notice.
constexpr const char* kCompletePath = "/order-complete";
constexpr const char* kDeletePath = "/delete-my-account";
constexpr const char* kSupportEmail = "support@lumivesta.dev";

// The buyer's details as typed (or prefilled from the app's query); echoed only escaped.
struct Buyer {
  // The password is deliberately not among these fields, since a Buyer is written back into the
  // page.
  std::string name;
  std::string email;
  std::string phone;
};

// Reads the same three names from the address's query and from the posted form. A missing field
// becomes empty text, so the page can be shown with only some details filled in.
Buyer buyerFrom(const FormFields& fields) {
  return {field(fields, "name").value.value_or(""), field(fields, "email").value.value_or(""),
          field(fields, "phone").value.value_or("")};
}

// Only the value is escaped. Label, name, type and autocomplete go into the markup as they are, so
// callers must pass fixed text for them and not a visitor's input.
std::string textInput(const char* label, const char* name, const char* type, const std::string& value,
                      const char* autocomplete) {
  return std::string("<label>") + label + "<br><input type=\"" + type + "\" name=\"" + name + "\" id=\"" + name +
         "\" autocomplete=\"" + autocomplete + "\" value=\"" + htmlEscape(value) + "\"></label>";
}

// Has no value attribute: after a refused form the password must be typed again and is not sent
// back in the page.
std::string passwordInput() {
  return "<label>Password of your Lumivesta account<br><input type=\"password\" name=\"password\" id=\"password\" "
         "autocomplete=\"current-password\"></label>";
}

// Empty text gives no markup at all, so a first view passes an empty message and the same page
// builder serves the refusals.
std::string notice(const std::string& text) {
  return text.empty() ? std::string() : "<p id=\"notice\"><strong>" + htmlEscape(text) + "</strong></p>";
}

// The form's action has to keep matching the /checkout/ pattern in registerSiteRoutes, because the
// same address shows the page and takes the purchase.
std::string productPath(const SiteProduct& product) { return "/checkout/" + std::string(product.slug); }

// Serves the first view with 200 and the refused forms with 400 or 401. For a refused sign-in the
// buyer's details are passed back in, so only the password has to be typed again.
void sendProductPage(httplib::Response& res, int status, const SiteProduct& product, const Buyer& buyer,
                     const std::string& message) {
  std::string body = "<h1 id=\"product\">" + htmlEscape(std::string(product.name)) + "</h1><p>" +
                     htmlEscape(std::string(product.summary)) + "</p><p id=\"price\">Price: &#8377;" +
                     rupeesText(product.pricePaise) + " INR <small><s>&#8377;" + rupeesText(product.listPricePaise) +
                     "</s></small></p>";
  // Shown as soon as one detail is known; details that are still missing leave a gap in the line.
  if (!buyer.name.empty() || !buyer.email.empty() || !buyer.phone.empty())
    body += "<p id=\"buyer\">Buying as " + htmlEscape(buyer.name) + " &lt;" + htmlEscape(buyer.email) + "&gt; " +
            htmlEscape(buyer.phone) + "</p>";
  body += notice(message) + "<form method=\"post\" action=\"" + productPath(product) + "\">" +
          textInput("Name", "name", "text", buyer.name, "name") +
          textInput("E-mail of your Lumivesta account", "email", "email", buyer.email, "email") +
          textInput("Phone", "phone", "tel", buyer.phone, "tel") + passwordInput() +
          "<button type=\"submit\" id=\"pay\">Continue to payment</button></form>"
          "<p><small>The purchase is added to the account you sign in with. Payment through the Lumivesta "
          "development payment gateway: no money moves.</small></p>";
  sendPage(res, status, std::string(product.name) + " - Lumivesta", body);
}

void sendNotFoundPage(httplib::Response& res) {
  sendPage(res, 404, "Not found - Lumivesta", "<h1>Not found</h1><p>The shop has no such page.</p>");
}

// ---- Checkout ------------------------------------------------------------------------

void showProduct(ServiceContext&, const httplib::Request& req, httplib::Response& res) {
  // The first capture of the route's pattern is the path segment after /checkout/, so the slug
  // comes from the address and may be unknown.
  const SiteProduct* product = siteProductBySlug(req.matches[1].str());
  if (!product) return sendNotFoundPage(res);
  sendProductPage(res, 200, *product, buyerFrom(req.params), {});
}

// The account named by the form's e-mail and password, or nothing. An unknown e-mail costs
// as much as a wrong password, so the answer's time tells nothing about which it was.
std::optional<Account> signedInAccount(ServiceContext& context, const FormFields& form) {
  // Spaces around the e-mail are dropped, but the password is taken exactly as typed, because
  // spaces may belong to it.
  const std::string email = trim(field(form, "email").value.value_or(""));
  const std::string password = field(form, "password").value.value_or("");
  // An empty e-mail skips the lookup but still goes through the password work below, like an
  // unknown one.
  auto account = email.empty() ? std::nullopt : context.store.findAccountByEmail(email);
  if (!account) {
    verifyAgainstNothing(password);
    return std::nullopt;
  }
  if (!verifyPassword(password, account->password)) return std::nullopt;
  return account;
}

// The sign-in counts for this request only: the handler sets no cookie and opens no session. The
// purchase stays tied to the account through the order's account id.
void buyProduct(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  const SiteProduct* product = siteProductBySlug(req.matches[1].str());
  if (!product) return sendNotFoundPage(res);
  const auto form = parseForm(req.body);
  // Nothing could be read from the form, so the page comes back with empty details.
  if (!form) return sendProductPage(res, 400, *product, {}, "The form could not be read.");
  const Buyer buyer = buyerFrom(*form);
  const auto account = signedInAccount(context, *form);
  if (!account)
    return sendProductPage(
        res, 401, *product, buyer,
        "The e-mail address or the password is not right. Use the account you watch the course with.");

  // Price, product id and years are copied from the product and not from the form, so an extra
  // amount field in the request has no effect.
  GatewayOrder order;
  // The same shape as the ids of app orders: the prefix and 14 hexadecimal characters from 7
  // random bytes.
  order.orderId = "order_" + randomHex(7);
  order.accountId = account->id;
  order.productId = product->productId;
  order.amountPaise = product->pricePaise;
  order.currency = "INR";
  order.years = product->grant.years;
  order.status = "created";
  order.createdAt = isoTimestamp(nowSeconds());
  // Marks the order as a shop purchase: the gateway's checkout page and showCompletion find the
  // product's name through it, whereas app orders leave it empty.
  order.productSlug = std::string(product->slug);
  // Must be stored before the redirect, since the checkout page looks the order up as soon as the
  // browser arrives.
  context.store.addGatewayOrder(order);

  // The gateway returns the browser to the shop's own page on this service's address.
  const std::string completeUrl = "http://127.0.0.1:" + std::to_string(req.local_port) + kCompletePath;
  // These are the parameters that showCheckout checks: the amount as paise in text, a loopback
  // callback address with a path, and a state of 32 characters, well under its limit of 512.
  // Status 303 makes the browser go on with a GET, so the posted form and its password are not
  // sent to the next address.
  res.set_redirect(withQuery("/dev-gateway/checkout", {{"order_id", order.orderId},
                                                       {"key", context.gateway.settings().keyId},
                                                       {"amount", std::to_string(order.amountPaise)},
                                                       {"callback_url", completeUrl},
                                                       {"state", randomHex(16)}}),
                   303);
  // The redirect names the one order made by this request, so a stored copy would lead a later
  // purchase to the old order.
  res.set_header("Cache-Control", "no-store");
}

// Where the gateway sends the buyer back. It only shows: the payment is applied by the
// gateway's notification, never by this page, so a forged return changes nothing.
void showCompletion(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  // The gateway's error and cancel reports both take the branch below, and so does a visit without
  // an event. The description shown there comes from the address, which is why it is escaped.
  const std::string event = field(req.params, "event").value.value_or("");
  if (event != "success") {
    const std::string description = field(req.params, "description").value.value_or("The payment was not made.");
    return sendPage(res, 200, "Payment not completed - Lumivesta",
                    "<h1>Payment not completed</h1><p id=\"description\">" + htmlEscape(description) +
                        "</p><p>Nothing was charged. You can go back to the shop and try again.</p>");
  }
  const std::string orderId = field(req.params, "razorpay_order_id").value.value_or("");
  const std::string paymentId = field(req.params, "razorpay_payment_id").value.value_or("");
  const std::string signature = field(req.params, "razorpay_signature").value.value_or("");
  const auto order = context.store.findGatewayOrder(orderId);
  // Computed before the order is tested, so it also runs for an unknown order id.
  const bool signatureGood = context.gateway.signatureMatches(orderId, paymentId, signature);
  // The tests for the order and its payment id come first because the last comparison dereferences
  // both. A valid signature is not enough: the payment must also be the one recorded for this
  // order.
  if (!order || !order->paymentId || !signatureGood || !constantTimeEquals(paymentId, *order->paymentId))
    return sendPage(res, 400, "Payment not confirmed - Lumivesta",
                    "<h1>Payment not confirmed</h1><p>This return from the payment gateway could not be "
                    "confirmed. If you paid, the shop still hears of it from the gateway directly.</p>");
  // An order without a slug, such as one made in the app, is described by the general text.
  const SiteProduct* product = order->productSlug ? siteProductBySlug(*order->productSlug) : nullptr;
  const std::string bought = product ? std::string(product->name) : "Masterclass validity";
  // The browser and the gateway's notification travel separately, so either can be first. The
  // status line therefore depends on whether the order is marked as verified at this moment;
  // reloading the page later can show the other text.
  sendPage(res, 200, "Thank you - Lumivesta",
           "<h1>Thank you</h1><p id=\"order\">" + htmlEscape(bought) + ": &#8377;" + rupeesText(order->amountPaise) +
               " paid. Order " + htmlEscape(order->orderId) + ", payment " + htmlEscape(paymentId) +
               ".</p><p id=\"status\">" +
               (order->verifiedAt ? "Added to your account."
                                  : "The payment gateway is confirming the payment with the shop; it is added to "
                                    "your account in a moment.") +
               "</p><p>In the Lumivesta app, press <em>Refresh Status</em> to see it.</p>");
}

// ---- Support and account deletion -----------------------------------------------------

void showSupport(ServiceContext&, const httplib::Request&, httplib::Response& res) {
  // The first literal is wrapped in std::string because two plain character pointers cannot be
  // joined with +.
  sendPage(res, 200, "Support - Lumivesta",
           std::string("<h1>Lumivesta support</h1>"
                       "<p>Write to <a id=\"contact\" href=\"mailto:") +
               kSupportEmail + "\">" + kSupportEmail +
               "</a> with the e-mail address of your account. We answer within two working days.</p>"
               "<ul><li>Payments: give the order id from the Orders screen of the app.</li>"
               "<li>Playback and offline lessons: give the lesson's title and your computer's system.</li>"
               "<li>A computer you no longer have: unlink it on the Devices screen of the app.</li></ul>"
               "<p><a href=\"" +
               kDeletePath + "\">Delete your account</a></p>");
}

// Shows both the empty form and the refused ones. The e-mail is filled in again, but the box comes
// back unticked and the password empty, so each new try has to be confirmed afresh.
void sendDeletionPage(httplib::Response& res, int status, const std::string& email, const std::string& message) {
  sendPage(res, status, "Delete your account - Lumivesta",
           "<h1>Delete your account</h1><p>This asks for your Lumivesta account to be deleted: your sign-in, "
           "registered computers, course access, notes, questions and order history. Course access that is left "
           "is not refunded. To confirm that the account is yours, give its password.</p>" +
               notice(message) + "<form method=\"post\" action=\"" + kDeletePath + "\">" +
               textInput("E-mail", "email", "email", email, "email") + passwordInput() +
               "<label><input type=\"checkbox\" name=\"confirm\" id=\"confirm\" value=\"yes\"> I want my account "
               "deleted</label><button type=\"submit\" id=\"delete\">Request deletion</button></form>");
}

void showDeletion(ServiceContext&, const httplib::Request&, httplib::Response& res) {
  sendDeletionPage(res, 200, {}, {});
}

// Checks run from cheap to costly: the form, then the tick, then the password. An unticked box is
// therefore answered without looking up the account.
void requestDeletion(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  const auto form = parseForm(req.body);
  if (!form) return sendDeletionPage(res, 400, {}, "The form could not be read.");
  const std::string email = field(*form, "email").value.value_or("");
  // A browser leaves an unticked box out of the form altogether. The value is then an empty
  // optional, which is unequal to "yes", so absence counts as no confirmation.
  if (field(*form, "confirm").value != "yes")
    return sendDeletionPage(res, 400, email, "Tick the box to confirm that you want the account deleted.");
  const auto account = signedInAccount(context, *form);
  if (!account) return sendDeletionPage(res, 401, email, "The e-mail address or the password is not right.");
  // Only records the request with its time. The handler deletes nothing and does not block the
  // account, in line with what the page tells the owner.
  context.store.addDeletionRequest(account->id, nowSeconds());
  sendPage(res, 200, "Deletion requested - Lumivesta",
           "<h1>Deletion requested</h1><p id=\"done\">We have your request to delete the account " +
               htmlEscape(account->email) +
               ". It is carried out by hand within 30 days, and we write to that address when it is done. "
               "Until then the account keeps working.</p>");
}

void listDeletionRequests(ServiceContext& context, const httplib::Request&, httplib::Response& res) {
  auto requests = nlohmann::json::array();
  for (const DeletionRequest& r : context.store.deletionRequests())
    requests.push_back({{"email", r.email}, {"requestedAt", r.requestedAt}});
  sendJson(res, 200, {{"success", true}, {"requests", std::move(requests)}});
}

}  // namespace

// The pattern takes exactly one path segment: /checkout/abc captures abc, while /checkout/ and
// /checkout/a/b do not match. Only the list of deletion requests is behind adminOnly; the other
// pages are open, and the two that act on an account ask for its password.
void registerSiteRoutes(httplib::Server& server, ServiceContext& context) {
  server.Get(R"(/checkout/([^/]+))", route(context, showProduct));
  server.Post(R"(/checkout/([^/]+))", route(context, buyProduct));
  server.Get(kCompletePath, route(context, showCompletion));
  server.Get("/support", route(context, showSupport));
  server.Get(kDeletePath, route(context, showDeletion));
  server.Post(kDeletePath, route(context, requestDeletion));
  server.Get("/admin/account-deletions", route(context, adminOnly<listDeletionRequests>));
}

}  // namespace devservice
