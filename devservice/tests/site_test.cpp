// The website's pages the app opens: the web shop's checkout pages (a purchase there reaches
// the student's account through the gateway's notification), support and account deletion.
#include <gtest/gtest.h>

#include <regex>

#include "shop_fixture.h"
#include "url_form.h"

namespace devservice::testing {
namespace {

// The slugs serve twice: as the last part of the /checkout/ address and as the product slug
// expected in the student's order list.
constexpr const char* kBook = "buy-lumivesta-marvelon-book-online";
constexpr const char* kMasterclass = "buy-lumivesta-masterclass-a-complete-share-market-video-course";
constexpr const char* kCombo = "buy-lumivesta-book-and-masters-complete-course-all-benefits";

class Site : public ShopFixture {
 protected:
  Reply page(const std::string& path) const { return api.get(path); }

  // Fills in the product's form and follows the browser through the gateway's page ("Pay")
  // back to the shop; gives the order id and the page the buyer ends on.
  std::pair<std::string, Reply> buy(const std::string& slug, const std::string& email,
                                    const std::string& password) const {
    const Reply form = api.postForm("/checkout/" + slug, "name=Guest%20Learner&email=" + percentEncode(email) +
                                                             "&phone=&password=" + percentEncode(password));
    EXPECT_EQ(form.status, 303) << form.body;
    const std::string gatewayPage = header(form, "Location");
    EXPECT_EQ(gatewayPage.rfind("/dev-gateway/checkout?", 0), 0u) << gatewayPage;
    const Reply shown = api.get(gatewayPage);
    EXPECT_EQ(shown.status, 200) << shown.body;
    std::smatch held;
    EXPECT_TRUE(std::regex_search(shown.body, held, std::regex(R"re(name="checkout" value="([0-9a-f]{32})")re")));
    const Reply paid = api.postForm("/dev-gateway/checkout", "checkout=" + held[1].str() + "&choice=pay");
    const auto report = redirectOf(paid);
    EXPECT_TRUE(report);
    if (!report) return {};
    EXPECT_EQ(report->get("event"), "success");
    // Back to the shop's own page on this service.
    const std::string home = "http://127.0.0.1:" + std::to_string(api.port());
    EXPECT_EQ(report->address, home + "/order-complete");
    return {report->get("razorpay_order_id"), api.get(header(paid, "Location").substr(home.size()))};
  }
};

// Every HTML page goes through these checks, error pages included. The search for "<script" says
// most where a test sends markup in: escaped input reads "&lt;script" and does not match, while
// input echoed raw does.
void expectSafePage(const Reply& reply) {
  EXPECT_NE(header(reply, "Content-Type").find("text/html"), std::string::npos);
  EXPECT_NE(header(reply, "Content-Security-Policy").find("default-src 'none'"), std::string::npos);
  EXPECT_EQ(reply.body.find("<script"), std::string::npos) << reply.body;
}

TEST_F(Site, CheckoutPagesShowTheProductAndTheBuyerEscaped) {
  struct Case {
    const char* slug;
    const char* name;
    const char* price;
  };
  const Case cases[] = {
      {kBook, "Lumivesta Stock Market Book", "499.00"},
      {kMasterclass, "Complete Stock Market Masterclass", "2999.00"},
      {kCombo, "Masterclass + Book Combo", "3499.00"},
  };
  const Params buyer = {{"name", "<script>alert(1)</script> O'Neil"}, {"email", "a\"b@x.dev"}, {"phone", "+91 98&00"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slug);
    const Reply reply = page(std::string("/checkout/") + c.slug + "?" + query(buyer));
    ASSERT_EQ(reply.status, 200) << reply.body;
    expectSafePage(reply);
    EXPECT_NE(reply.body.find(htmlEscape(c.name)), std::string::npos);
    EXPECT_NE(reply.body.find(c.price), std::string::npos);
    // Shown and prefilled, escaped for text and for attributes.
    EXPECT_NE(reply.body.find(R"(value="&lt;script&gt;alert(1)&lt;/script&gt; O&#39;Neil")"), std::string::npos)
        << reply.body;
    EXPECT_NE(reply.body.find(R"(value="a&quot;b@x.dev")"), std::string::npos);
    EXPECT_NE(reply.body.find(R"(value="+91 98&amp;00")"), std::string::npos);
    EXPECT_NE(reply.body.find(std::string(R"(<form method="post" action="/checkout/)") + c.slug + "\""),
              std::string::npos);
  }
  const Reply unknown = page("/checkout/buy-something-else");
  EXPECT_EQ(unknown.status, 404);
  expectSafePage(unknown);
}

TEST_F(Site, APurchaseOnTheSiteReachesTheBuyersAccount) {
  const std::string guest = guestToken();
  // The student buys nothing here. This copy is compared at the end to show that the guest's
  // purchases change no other account.
  const nlohmann::json studentBefore = entitlements(studentToken());
  struct Case {
    const char* slug;
    const char* name;
    bool enrols;
    const char* orderStatus;
  };
  const Case cases[] = {
      {kBook, "Lumivesta Stock Market Book", false, "processing"},
      {kMasterclass, "Complete Stock Market Masterclass", true, "completed"},
      {kCombo, "Masterclass + Book Combo", true, "processing"},
  };
  // Running total over the cases, because all three purchases land on the same guest account: 0
  // after the book, 2 after the masterclass, 4 after the combo.
  int years = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slug);
    const auto [orderId, thanks] = buy(c.slug, kGuestEmail, kGuestPassword);
    EXPECT_EQ(thanks.status, 200) << thanks.body;
    expectSafePage(thanks);
    EXPECT_NE(thanks.body.find(orderId), std::string::npos);
    // The order is inspected only after this call, since the account is changed by the gateway's
    // notification and not by the return page that buy() ended on.
    settledNotifications(orderId);
    EXPECT_EQ(gatewayOrder(kGuestEmail, orderId)["appliedBy"], "notification");

    // What the app sees after "Refresh Status".
    years += c.enrols ? 2 : 0;
    // The token was issued before the first purchase, so access has to show up without signing in
    // again.
    const nlohmann::json now = entitlements(guest);
    EXPECT_EQ(now["hasCourseAccess"], years > 0);
    EXPECT_EQ(now["hasOfflineDrmAccess"], years > 0);
    EXPECT_EQ(now["validity"]["totalYears"], years);
    if (years > 0) {
      // A second course adds to the time left instead of restarting it: after the combo the plan
      // ends four years from today, not two.
      EXPECT_EQ(now["validity"]["expiryDate"], plusYears(todayText(), years));
    }
    // The list is newest first, so entry 0 must be this round's order although earlier rounds left
    // theirs behind it.
    const nlohmann::json newest = orders(guest).at(0);
    EXPECT_EQ(newest["orderId"], orderId);
    EXPECT_EQ(newest["product"]["name"], c.name);
    EXPECT_EQ(newest["product"]["slug"], c.slug);
    // An order that contains the book stays "processing", also in the combo; the course alone is
    // "completed" at once.
    EXPECT_EQ(newest["orderStatus"], c.orderStatus);
    EXPECT_EQ(newest["address"]["email"], kGuestEmail);
  }
  EXPECT_EQ(entitlements(studentToken()), studentBefore);
}

TEST_F(Site, ABuyerWhoCannotSignInMakesNoOrder) {
  const std::pair<std::string, std::string> refused[] = {
      {kGuestEmail, "not-the-password"},
      {"nobody@lumivesta.dev", kGuestPassword},
      {"", ""},
  };
  for (const auto& [email, password] : refused) {
    SCOPED_TRACE(email);
    const Reply reply = api.postForm(
        std::string("/checkout/") + kMasterclass,
        "name=%3Cb%3EX&email=" + percentEncode(email) + "&password=" + percentEncode(password));
    EXPECT_EQ(reply.status, 401);
    expectSafePage(reply);
    EXPECT_EQ(header(reply, "Location"), "");
    EXPECT_NE(reply.body.find("value=\"&lt;b&gt;X\""), std::string::npos) << "the form comes back filled in";
    if (!password.empty()) {
      EXPECT_EQ(reply.body.find(password), std::string::npos) << "password echoed";
    }
  }
  EXPECT_TRUE(api.adminGet("/admin/gateway/orders?email=guest%40lumivesta.dev").json["orders"].empty());
}

TEST_F(Site, AForgedReturnFromTheGatewayConfirmsNothing) {
  holdNotifications(true);
  const auto [orderId, thanks] = buy(kMasterclass, kGuestEmail, kGuestPassword);
  EXPECT_EQ(thanks.status, 200);
  const std::string paymentId = gatewayOrder(kGuestEmail, orderId)["paymentId"];
  const Reply forged = page("/order-complete?" + query({{"event", "success"},
                                                        {"razorpay_payment_id", paymentId},
                                                        {"razorpay_order_id", orderId},
                                                        {"razorpay_signature", std::string(64, '0')}}));
  EXPECT_EQ(forged.status, 400);
  expectSafePage(forged);
  const Reply cancelled = page("/order-complete?event=cancel&code=2&description=%3Cscript%3Ex");
  EXPECT_EQ(cancelled.status, 200);
  expectSafePage(cancelled);
  EXPECT_NE(cancelled.body.find("&lt;script&gt;x"), std::string::npos);
  // The return page never applies a payment: held notification, nothing counted.
  EXPECT_TRUE(gatewayOrder(kGuestEmail, orderId)["verifiedAt"].is_null());
  EXPECT_EQ(entitlements(guestToken())["hasCourseAccess"], false);
}

TEST_F(Site, SupportAndAccountDeletionPages) {
  for (const char* path : {"/support", "/delete-my-account"}) {
    const Reply reply = page(path);
    EXPECT_EQ(reply.status, 200) << path;
    expectSafePage(reply);
  }
  EXPECT_NE(page("/delete-my-account").body.find(R"(<form method="post" action="/delete-my-account">)"),
            std::string::npos);

  struct Case {
    const char* name;
    std::string form;
    int status;
  };
  const Case cases[] = {
      {"not confirmed", "email=guest%40lumivesta.dev&password=just-looking-2026", 400},
      {"wrong password", "email=guest%40lumivesta.dev&password=guess&confirm=yes", 401},
      {"unknown account", "email=nobody%40lumivesta.dev&password=just-looking-2026&confirm=yes", 401},
      {"the account's password", "email=guest%40lumivesta.dev&password=just-looking-2026&confirm=yes", 200},
  };
  for (const Case& c : cases) {
    const Reply reply = api.postForm("/delete-my-account", c.form);
    EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
    expectSafePage(reply);
  }
  const nlohmann::json requests = api.adminGet("/admin/account-deletions").json["requests"];
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["email"], kGuestEmail);
  // The account still works until someone carries the request out.
  EXPECT_EQ(api.signIn(kGuestEmail, kGuestPassword, "fp-after").status, 200);
}

}  // namespace
}  // namespace devservice::testing
