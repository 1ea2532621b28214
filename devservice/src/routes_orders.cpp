// Validity plans paid through the gateway, and the account's orders. The service plays the
// gateway too: it makes the orders, shows the hosted checkout page and signs the payments
// that the app's verification then checks.
#include "routes_orders.h"

#include <cmath>

#include "auth.h"
#include "gateway.h"
#include "html_page.h"
#include "http_json.h"
#include "json_fields.h"
#include "payments.h"
#include "routes_notifications.h"
#include "store.h"
#include "url_form.h"

namespace devservice {

namespace {

// Makes gateway orders for validity plans, carries out the checkout that settles them and verifies
// the resulting payments for the signed-in account. An order starts as created; the checkout page
// or a preset outcome then leads to carryOut, which settles the order and redirects the browser
// with a signed report, and verifyPayment checks that report before the payment is applied. The
// stored order links these separate requests: amount, years and owner are fixed when it is made,
// and what the client sends later is compared with them. The admin handlers steer the checkout's
// outcome and inspect, add or clear orders.
constexpr const char* kCheckoutPath = "/dev-gateway/checkout";
// Counted in bytes of the decoded parameter: 512 are accepted, 513 are refused. The state travels
// back inside the redirect address, so the limit also bounds that header.
constexpr std::size_t kMaxStateLength = 512;

// The report's error codes, as the app's checkout events carry them.
constexpr int kInvalidOptions = 1;
// Goes out with a cancel event, while the other two codes go out with error events through
// reportError.
constexpr int kCancelled = 2;
constexpr int kPaymentFailed = 100;

// The gateway's ids: a prefix and 14 characters.
std::string gatewayId(const char* prefix) { return prefix + randomHex(7); }

// A JSON number of rupees as paise, when it is a whole number of paise.
std::optional<std::int64_t> paiseOf(double amount) {
  // The amount arrives in rupees as floating point, so 999 becomes 99900 and 9.995 becomes about
  // 999.5.
  const double scaled = amount * 100.0;
  // Must come before llround, whose result is unspecified for infinity, NaN or a value that does
  // not fit. The limit of 1e15 also lies below 2^53, so the conversion back to double in the check
  // below is exact.
  if (!std::isfinite(scaled) || std::fabs(scaled) > 1e15) return std::nullopt;
  const auto paise = std::llround(scaled);
  // The tolerance absorbs binary rounding: 19.99 * 100 is slightly under 1999 and still counts as
  // 1999 paise, while 999.5 is half a paisa from its rounded value and is refused. Negative
  // amounts pass here; the callers then look for an exact price.
  if (std::fabs(scaled - static_cast<double>(paise)) > 1e-6) return std::nullopt;
  return paise;
}

// ---- Creating the order ----------------------------------------------------------------

void createOrder(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  // The bare return below relies on requireSession having filled in the answer already.
  const auto session = requireSession(context, req, res);
  if (!session) return;
  const auto body = parseJsonObject(req);
  // The range covers every 64-bit integer, so a foreign product id gets the "Unknown product"
  // answer below and not a range error.
  const auto productId = optionalInteger(body, "productId", INT64_MIN, INT64_MAX);
  if (!productId) throw BadRequest("Missing field 'productId'");
  if (*productId != kCourseProductId) return sendError(res, 400, "Unknown product");
  const std::string currency = requireText(body, "currency");
  if (currency != "INR") return sendError(res, 400, "Unsupported currency", "Orders are made in INR.");
  const auto paise = paiseOf(requireNumber(body, "amount"));
  // The price alone chooses the plan, so the client does not send the years: 1800 rupees is looked
  // up as 180000 paise. An amount that is no whole number of paise and one that matches no plan
  // both end as a null plan.
  const Plan* plan = paise ? planPricedAt(*paise) : nullptr;
  if (!plan)
    return sendError(res, 400, "Amount is not the price of a plan",
                     "The plans cost 999, 1800, 2450, 4500 or 6500 rupees.");

  // Price and years come from the plan, not from the request, and verifyPayment later compares the
  // client's figures with them. productSlug stays unset, which makes checkoutBody describe the
  // order as validity and not as a shop product.
  GatewayOrder order;
  order.orderId = gatewayId("order_");
  order.accountId = session->accountId;
  order.productId = kCourseProductId;
  order.amountPaise = plan->pricePaise;
  order.currency = currency;
  order.years = plan->years;
  order.status = "created";
  order.createdAt = isoTimestamp(nowSeconds());
  // Store the order before answering: the app opens the checkout with this id, and showCheckout
  // refuses an id that it cannot find.
  context.store.addGatewayOrder(order);
  // The amount goes back in paise although the request gave rupees: 999 comes back as 99900. That
  // is the form in which showCheckout expects its amount parameter.
  sendJson(res, 200,
           {{"success", true},
            {"orderId", order.orderId},
            {"amount", order.amountPaise},
            {"currency", order.currency},
            {"yearsExtended", order.years}});
}

// ---- The hosted checkout ---------------------------------------------------------------

void sendCheckoutErrorPage(httplib::Response& res, const std::string& description) {
  // For failures that have no checked callback address or no held checkout to report to. The
  // description may contain request text, such as a refused callback address, so it is escaped.
  sendPage(res, 400, "Checkout error",
           "<h1>Checkout error</h1><p id=\"description\">" + htmlEscape(description) +
               "</p><p><small>Lumivesta development payment gateway</small></p>");
}

// Every report is one browser navigation to the app's loopback address.
void report(httplib::Response& res, const HeldCheckout& checkout,
            std::vector<std::pair<std::string, std::string>> fields) {
  // The state goes back unchanged, so the receiver can match the report to the checkout it opened.
  fields.emplace_back("state", checkout.state);
  // The default status is 302, which browsers follow with a GET even when the checkout form was
  // sent by POST.
  res.set_redirect(withQuery(checkout.callbackUrl, fields));
  // The address holds one checkout's outcome, on success with payment id and signature. A stored
  // copy could replay an old outcome for a later checkout.
  res.set_header("Cache-Control", "no-store");
}

// Call this only once the callback address and the state have been accepted. The order id may
// still be empty, because report reads just those two from the checkout.
void reportError(httplib::Response& res, const HeldCheckout& checkout, int code, const std::string& description) {
  report(res, checkout, {{"event", "error"}, {"code", std::to_string(code)}, {"description", description}});
}

// Reached from the buyer's choice in answerCheckout and from a preset outcome in showCheckout. On
// payment the order is settled in the store before the browser is redirected, so a verification
// sent on receipt of the report finds it paid.
void carryOut(ServiceContext& context, httplib::Response& res, const HeldCheckout& checkout, CheckoutOutcome outcome) {
  switch (outcome) {
    case CheckoutOutcome::Pay: {
      // Made before settling, because the same id has to be stored, notified, signed and reported.
      const std::string paymentId = gatewayId("pay_");
      // This result decides, not the status read in showCheckout: two pages for one order can both
      // be open, both shown while it was unpaid. The second to pay gets the error report, and no
      // second notification is sent.
      if (!context.store.settleGatewayOrder(checkout.orderId, "paid", paymentId))
        return reportError(res, checkout, kInvalidOptions, "This order has already been paid.");
      // The shop hears of the payment from the gateway itself, whatever becomes of the
      // browser's report: the app may have stopped listening.
      notifyPaymentCaptured(context, checkout.orderId, paymentId);
      // The signature is made over the order id and payment id, the same pair that verifyPayment
      // and the shop's completion page check.
      return report(res, checkout,
                    {{"event", "success"},
                     {"razorpay_payment_id", paymentId},
                     {"razorpay_order_id", checkout.orderId},
                     {"razorpay_signature", context.gateway.signature(checkout.orderId, paymentId)}});
    }
    case CheckoutOutcome::Fail:
      // No payment id is stored, so verifyPayment answers that the payment is not completed.
      // showCheckout turns away only paid orders, so the buyer can try an attempted one again. The
      // result is not needed, as the report is the same either way.
      context.store.settleGatewayOrder(checkout.orderId, "attempted", std::nullopt);
      return reportError(res, checkout, kPaymentFailed, "The bank declined the payment.");
    // The order is left as it was in the store and can be opened in a new checkout.
    case CheckoutOutcome::Cancel:
      return report(
          res, checkout,
          {{"event", "cancel"}, {"code", std::to_string(kCancelled)}, {"description", "Cancelled by the student."}});
    // Leaves the switch for the page below: the order is untouched and no redirect is sent, so the
    // app hears nothing. Only a preset outcome leads here, since answerCheckout accepts just pay,
    // fail and cancel.
    case CheckoutOutcome::Never:
      break;
  }
  sendPage(res, 200, "Lumivesta checkout",
           "<h1>Lumivesta checkout</h1><p id=\"description\">The development service's test switch holds back "
           "the outcome of this payment: nothing more will happen here.</p>");
}

// The form sends back only the held checkout's id and the choice. Order id, callback address and
// state stay with the gateway, so editing the form cannot redirect the report.
std::string checkoutBody(const std::string& heldId, const GatewayOrder& order, const HeldCheckout& checkout) {
  // Without a slug, or with one that matches no product, the text falls back to the validity and
  // its years, such as "1 year" or "3 years".
  const SiteProduct* product = order.productSlug ? siteProductBySlug(*order.productSlug) : nullptr;
  const std::string bought = product ? htmlEscape(std::string(product->name))
                                     : "Masterclass validity: " + std::to_string(order.years) +
                                           (order.years == 1 ? " year" : " years");
  // The three buttons share the name choice, and a browser submits only the pressed button's
  // value, so answerCheckout receives a single choice.
  return "<h1>Lumivesta</h1><p id=\"plan\">" + bought + "</p><p id=\"amount\">Amount: &#8377;" +
         rupeesText(order.amountPaise) + " " + htmlEscape(order.currency) + "</p><p><small>Order " +
         htmlEscape(order.orderId) + "</small></p><form method=\"post\" action=\"" + kCheckoutPath +
         "\"><input type=\"hidden\" name=\"checkout\" value=\"" + htmlEscape(heldId) +
         "\"><button type=\"submit\" id=\"pay\" name=\"choice\" value=\"pay\">Pay</button>"
         "<button type=\"submit\" id=\"fail\" name=\"choice\" value=\"fail\">Fail</button>"
         "<button type=\"submit\" id=\"cancel\" name=\"choice\" value=\"cancel\">Cancel</button></form>"
         "<p><small>The outcome goes to " +
         htmlEscape(checkout.callbackUrl) + ". Lumivesta development payment gateway: no money moves.</small></p>";
}

// The order of the checks decides how a failure is told: until callback address and state are
// accepted it is shown as a page, after that it goes to the callback as an error event.
void showCheckout(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  // Nothing is sent to an address before it is known to be the app's own loopback listener.
  const Field callback = field(req.params, "callback_url");
  // A repeated parameter is treated as missing, because it would be unclear which of the addresses
  // was meant.
  if (!callback.value || callback.repeated) return sendCheckoutErrorPage(res, "Missing parameter: callback_url");
  if (!isLoopbackRedirect(*callback.value))
    return sendCheckoutErrorPage(res,
                                 "The outcome is reported only to http://127.0.0.1:{port} or "
                                 "http://localhost:{port}, optionally with a path; not to " +
                                     *callback.value);
  const Field state = field(req.params, "state");
  if (!state.value || state.repeated || state.value->size() > kMaxStateLength)
    return sendCheckoutErrorPage(res, "Missing parameter: state");
  // The order id stays empty until the order is found; the error reports before that do not need
  // it.
  HeldCheckout checkout{{}, *callback.value, *state.value};

  // Refused before the values are read, so that one copy cannot be checked while another is passed
  // over.
  for (const char* name : {"order_id", "key", "amount"})
    if (field(req.params, name).repeated)
      return reportError(res, checkout, kInvalidOptions, std::string("Repeated parameter: ") + name);
  const Field orderId = field(req.params, "order_id");
  // A missing id and an unknown one end in the same report.
  const auto order = orderId.value ? context.store.findGatewayOrder(*orderId.value) : std::nullopt;
  if (!order) return reportError(res, checkout, kInvalidOptions, "The order id is not valid.");
  // Has to be set before hold or carryOut, which settles, notifies and signs by this id.
  checkout.orderId = order->orderId;
  const Field key = field(req.params, "key");
  // The key and the amount below may be left out; they are compared only when given.
  if (key.value && *key.value != context.gateway.settings().keyId)
    return reportError(res, checkout, kInvalidOptions, "The key id is not valid.");
  const Field amount = field(req.params, "amount");
  // Compared as text in paise: for an order of 999 rupees only "99900" matches, not "999" or
  // "99900.0".
  if (amount.value && *amount.value != std::to_string(order->amountPaise))
    return reportError(res, checkout, kInvalidOptions, "The amount does not match the order's amount.");
  // Spares the buyer a form that could not succeed. The order can still be paid elsewhere after
  // this line, so carryOut relies on the store's answer when it settles.
  if (order->status == "paid") return reportError(res, checkout, kInvalidOptions, "This order has already been paid.");

  // With a preset, the outcome is carried out at once: no page is shown and no checkout is held.
  if (const auto preset = context.gateway.presetOutcome()) return carryOut(context, res, checkout, *preset);
  const std::string held = context.gateway.hold(checkout);
  sendPage(res, 200, "Lumivesta checkout", checkoutBody(held, *order, checkout));
}

// The checkout page's form.
void answerCheckout(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  const auto form = parseForm(req.body);
  if (!form) return sendCheckoutErrorPage(res, "The form could not be read.");
  // A missing choice becomes empty text and ends in the last branch, so the Pay that the variable
  // starts with is kept only when "pay" was really sent.
  const std::string choice = field(*form, "choice").value.value_or("");
  CheckoutOutcome outcome = CheckoutOutcome::Pay;
  if (choice == "fail")
    outcome = CheckoutOutcome::Fail;
  else if (choice == "cancel")
    outcome = CheckoutOutcome::Cancel;
  else if (choice != "pay")
    return sendCheckoutErrorPage(res, "Choose Pay, Fail or Cancel.");
  // Taken only after the choice is known to be valid, so a form with an unknown choice does not
  // use up the held checkout.
  const auto checkout = context.gateway.take(field(*form, "checkout").value.value_or(""));
  if (!checkout) return sendCheckoutErrorPage(res, "This checkout has expired or was already answered.");
  carryOut(context, res, *checkout, outcome);
}

// ---- Verification and the orders list --------------------------------------------------

void verifyPayment(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  // The checks go from ownership to proof to figures. The replies that name the order's amount or
  // years come after the signature check, so they reach only a caller who has proved the payment.
  const auto session = requireSession(context, req, res);
  if (!session) return;
  const auto body = parseJsonObject(req);
  const std::string orderId = requireText(body, "razorpay_order_id");
  const std::string paymentId = requireText(body, "razorpay_payment_id");
  const std::string signature = requireText(body, "razorpay_signature");
  const double amount = requireNumber(body, "amount");
  // Years and product may be left out; further down they are compared with the order only when
  // given.
  const auto years = optionalInteger(body, "yearsExtended", INT64_MIN, INT64_MAX);
  const auto productId = optionalInteger(body, "productId", INT64_MIN, INT64_MAX);
  // Only the shape is checked: absent, null or an object is accepted, and the contents are not
  // used here.
  const auto customer = body.find("customerDetails");
  if (customer != body.end() && !customer->is_null() && !customer->is_object())
    throw BadRequest("Field 'customerDetails' must be an object");

  // Another account's order answers as an unknown one.
  const auto order = context.store.findGatewayOrder(orderId);
  if (!order || order->accountId != session->accountId) return sendError(res, 404, "Order not found");
  // The test for a payment id also guards the dereference in the comparison below.
  if (order->status != "paid" || !order->paymentId)
    return sendError(res, 400, "Payment not completed", "The gateway has no payment for this order.");
  // Both checks always run, so the answer's time says nothing about which one failed.
  const bool signatureGood = context.gateway.signatureMatches(orderId, paymentId, signature);
  // The signature shows that the gateway signed this pair of ids; this check ties the pair to the
  // payment recorded for the order.
  const bool paymentGood = constantTimeEquals(paymentId, *order->paymentId);
  if (!signatureGood || !paymentGood)
    return sendError(res, 400, "Payment could not be verified", "The signature does not match the payment.");
  // The amount is in rupees again, so 999 matches a stored 99900. When paiseOf returns nothing, as
  // for 999.001, the empty optional is unequal to the order's amount and is refused here too.
  if (paiseOf(amount) != order->amountPaise)
    return sendError(res, 400, "Amount does not match the order",
                     "The order was made for " + rupeesText(order->amountPaise) + " " + order->currency + ".");
  if ((years && *years != order->years) || (productId && *productId != order->productId))
    return sendError(res, 400, "Plan does not match the order",
                     "The order was made for " + std::to_string(order->years) + " years.");

  // Only a report that proves the payment learns that it was counted already (by an
  // earlier verification or by the gateway's notification). The apply itself decides,
  // atomically, so a notification arriving at this very moment still counts once.
  const auto record = order->verifiedAt ? std::nullopt
                                        : applyPayment(context.store, *order, paymentId, kAppliedByVerify);
  // Empty either because the order was already marked when it was read above, or because
  // applyPayment found the payment counted in the meantime.
  if (!record) return sendError(res, 409, "Order already verified", "This payment has been counted.");
  // Read again after the payment was applied, so the answer shows the extended validity.
  const auto updated = context.store.findAccountById(session->accountId);
  sendJson(res, 200,
           {{"success", true},
            {"message", "Payment verified"},
            {"order", *record},
            {"validity", validityJson(updated->entitlements)}});
}

// Each record is stored as JSON text and returned as parsed, without checking its shape, so the
// odd records that addOrders accepts come back as they were given.
void listOrders(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  const auto session = requireSession(context, req, res);
  if (!session) return;
  auto orders = nlohmann::json::array();
  for (const std::string& record : context.store.orderRecords(session->accountId))
    orders.push_back(nlohmann::json::parse(record));
  sendJson(res, 200, {{"success", true}, {"orders", std::move(orders)}});
}

// ---- Admin switches --------------------------------------------------------------------

nlohmann::json outcomeJson(const std::optional<CheckoutOutcome>& outcome) {
  // Null means that no outcome is preset and the checkout page lets the buyer choose.
  if (!outcome) return nullptr;
  switch (*outcome) {
    case CheckoutOutcome::Pay:
      return "pay";
    case CheckoutOutcome::Fail:
      return "fail";
    case CheckoutOutcome::Cancel:
      return "cancel";
    // Falls to the return after the switch, which also gives the function a result on every path.
    case CheckoutOutcome::Never:
      break;
  }
  return "never";
}

// The preset belongs to the gateway and not to an account, so it affects the checkouts of all
// accounts. It is read when a checkout is opened; a page already on screen still follows its
// buyer's choice.
void setOutcome(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  const std::string outcome = requireText(parseJsonObject(req), "outcome");
  CheckoutOutcome chosen = CheckoutOutcome::Pay;
  if (outcome == "fail")
    chosen = CheckoutOutcome::Fail;
  else if (outcome == "cancel")
    chosen = CheckoutOutcome::Cancel;
  else if (outcome == "never")
    chosen = CheckoutOutcome::Never;
  else if (outcome != "pay")
    throw BadRequest("Field 'outcome' must be pay, fail, cancel or never");
  context.gateway.setPresetOutcome(chosen);
  sendJson(res, 200, {{"success", true}, {"outcome", outcomeJson(chosen)}});
}

void showOutcome(ServiceContext& context, const httplib::Request&, httplib::Response& res) {
  sendJson(res, 200, {{"success", true}, {"outcome", outcomeJson(context.gateway.presetOutcome())}});
}

// After this, showCheckout goes back to holding the checkout and showing the page.
void clearOutcome(ServiceContext& context, const httplib::Request&, httplib::Response& res) {
  context.gateway.setPresetOutcome(std::nullopt);
  sendJson(res, 200, {{"success", true}, {"outcome", nullptr}});
}

// On an empty result the 404 has been written already, so callers just return. A missing e-mail
// parameter is looked up as empty text.
std::optional<Account> accountFromQuery(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto account = context.store.findAccountByEmail(req.get_param_value("email"));
  if (!account) sendError(res, 404, "Account not found");
  return account;
}

// Lists the orders as the gateway holds them, paid or not, whereas listOrders returns the
// account's order records. Absent optional values are written as null, so every entry has the same
// keys.
void gatewayOrders(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  const auto account = accountFromQuery(context, req, res);
  if (!account) return;
  auto orders = nlohmann::json::array();
  for (const GatewayOrder& o : context.store.gatewayOrders(account->id))
    orders.push_back({{"orderId", o.orderId},
                      {"productId", o.productId},
                      {"amount", o.amountPaise},
                      {"currency", o.currency},
                      {"yearsExtended", o.years},
                      {"status", o.status},
                      {"paymentId", o.paymentId ? nlohmann::json(*o.paymentId) : nlohmann::json(nullptr)},
                      {"createdAt", o.createdAt},
                      {"verifiedAt", o.verifiedAt ? nlohmann::json(*o.verifiedAt) : nlohmann::json(nullptr)},
                      {"appliedBy", o.appliedBy ? nlohmann::json(*o.appliedBy) : nlohmann::json(nullptr)},
                      {"productSlug", o.productSlug ? nlohmann::json(*o.productSlug) : nlohmann::json(nullptr)}});
  sendJson(res, 200, {{"success", true}, {"email", account->email}, {"orders", std::move(orders)}});
}

void addOrders(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  const auto body = parseJsonObject(req);
  const auto account = context.store.findAccountByEmail(requireText(body, "email"));
  if (!account) return sendError(res, 404, "Account not found");
  const auto orders = body.find("orders");
  if (orders == body.end() || !orders->is_array()) throw BadRequest("Field 'orders' must be an array");
  // Any JSON at all: client tests list malformed orders as well as good ones.
  std::vector<std::string> records;
  // The records are all turned into text first and handed to the store in one call.
  for (const auto& order : *orders) records.push_back(order.dump());
  context.store.addOrderRecords(account->id, records);
  sendJson(res, 200, {{"success", true}, {"added", records.size()}});
}

// Clears the records that listOrders reads; the handler makes no call on the gateway's orders.
void clearOrders(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  const auto account = accountFromQuery(context, req, res);
  if (!account) return;
  context.store.clearOrderRecords(account->id);
  sendJson(res, 200, {{"success", true}});
}

}  // namespace

// The checkout path is registered twice: GET shows the page and POST receives its form. The admin
// handlers are wrapped in adminOnly, while createOrder, verifyPayment and listOrders check the
// session themselves.
void registerOrderRoutes(httplib::Server& server, ServiceContext& context) {
  server.Post("/api/orders/create-razorpay-order", route(context, createOrder));
  server.Get(kCheckoutPath, route(context, showCheckout));
  server.Post(kCheckoutPath, route(context, answerCheckout));
  server.Post("/api/v1/app/orders/verify", route(context, verifyPayment));
  server.Get("/api/v1/app/orders", route(context, listOrders));
  server.Post("/admin/gateway/outcome", route(context, adminOnly<setOutcome>));
  server.Get("/admin/gateway/outcome", route(context, adminOnly<showOutcome>));
  server.Delete("/admin/gateway/outcome", route(context, adminOnly<clearOutcome>));
  server.Get("/admin/gateway/orders", route(context, adminOnly<gatewayOrders>));
  server.Post("/admin/orders", route(context, adminOnly<addOrders>));
  server.Delete("/admin/orders", route(context, adminOnly<clearOrders>));
}

}  // namespace devservice
