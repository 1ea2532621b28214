// The store's rules without a window: the checkout page of each offer with the student's
// details encoded as a browser encodes a URI component, and opening it in the browser.
#include "platform/SystemServices.h"
#include "purchases/ShopController.h"
#include "support/LogCapture.h"

#include <QSignalSpy>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace lumivesta;
using namespace lumivesta::test;

namespace {

// The text is read as UTF-8 because the cases hold names beyond ASCII. The mobile stays optional,
// so a missing number and an empty one can both be tried.
UserModel user(const char *name, const char *email, std::optional<QString> mobile)
{
    UserModel u;
    u.name = QString::fromUtf8(name);
    u.email = QString::fromUtf8(email);
    u.mobile = std::move(mobile);
    return u;
}

const struct {
    ShopController::Offer offer;
    const char *path;
} kOffers[] = {
    {ShopController::Book, "/checkout/buy-lumivesta-marvelon-book-online"},
    {ShopController::Masterclass, "/checkout/buy-lumivesta-masterclass-a-complete-share-market-video-course"},
    {ShopController::Combo, "/checkout/buy-lumivesta-book-and-masters-complete-course-all-benefits"},
};

// Answers from a list, one a call; "throw" raises.
class ScriptedOpener : public UrlOpener {
public:
    explicit ScriptedOpener(QStringList answers) : m_answers(std::move(answers)) {}
    bool open(const QUrl &url) override
    {
        // Recorded before the answer is looked up, so a call that goes on to throw is counted too.
        opened << url;
        // Once the list is used up the answer is a refusal. An unexpected extra call then shows in
        // the count, instead of taking from an empty list.
        const QString answer = m_answers.isEmpty() ? QStringLiteral("false") : m_answers.takeFirst();
        if (answer == u"throw")
            throw std::runtime_error("no browser registered");
        return answer == u"true";
    }
    QList<QUrl> opened;

private:
    QStringList m_answers;
};

} // namespace

TEST(StoreCheckout, EveryOfferCarriesTheStudentsDetailsEncodedAsAUriComponent)
{
    // The three fields come in a fixed order and stay in the query when they have no value, so a
    // missing mobile, an empty one and no student at all each end in "phone=".
    const struct {
        const char *name;
        std::optional<UserModel> student;
        const char *query;
    } cases[] = {
        {"a space in the name, no mobile", user("Demo Student", "student@lumivesta.dev", std::nullopt),
         "name=Demo%20Student&email=student%40lumivesta.dev&phone="},
        {"plus signs in e-mail and phone", user("Asha", "asha+shop@example.in", QStringLiteral("+919800000001")),
         "name=Asha&email=asha%2Bshop%40example.in&phone=%2B919800000001"},
        {"query separators", user("Tom & Jerry=Friends #1", "a/b?c:d;e,f$g", QStringLiteral("100%")),
         "name=Tom%20%26%20Jerry%3DFriends%20%231&email=a%2Fb%3Fc%3Ad%3Be%2Cf%24g&phone=100%25"},
        {"marks a URI component keeps", user("O'Neil (Jr.) ~*!-_.", "", QString()),
         "name=O'Neil%20(Jr.)%20~*!-_.&email=&phone="},
        {"beyond ASCII, as UTF-8", user("राहुल Zoë", "zoë@例え.jp", std::nullopt),
         "name=%E0%A4%B0%E0%A4%BE%E0%A4%B9%E0%A5%81%E0%A4%B2%20Zo%C3%AB&email=zo%C3%AB%40%E4%BE%8B%E3%81%88.jp&phone="},
        {"nobody signed in", std::nullopt, "name=&email=&phone="},
    };
    const QUrl site(QStringLiteral("https://lumivesta.example"));
    for (const auto &c : cases) {
        // The query depends on the student alone and the path on the offer alone, so each student
        // is tried with each offer.
        for (const auto &offer : kOffers) {
            const QUrl url = ShopController::checkoutUrlOf(offer.offer, site, c.student);
            EXPECT_TRUE(url.isValid()) << c.name << ": " << url.errorString().toStdString();
            // Compares the encoded form, since toString() would decode some of the escapes and
            // hide a difference. The percent sign in "100%" must itself become %25.
            EXPECT_EQ(url.toEncoded().toStdString(),
                      std::string("https://lumivesta.example") + offer.path + "?" + c.query)
                << c.name;
            // A "/", "?" or "#" in the student's details must not move the border between path and
            // query.
            EXPECT_EQ(url.path(), QString::fromLatin1(offer.path)) << c.name;
        }
    }
}

TEST(StoreCheckout, TheSiteIsTheServiceBaseWhateverItEndsWith)
{
    // A slash at the end of the base is not doubled, and a path such as /shop is kept in front of
    // the checkout path. A query or fragment of the base is dropped, so the student's details form
    // the whole query.
    const struct {
        const char *site;
        const char *address;
    } cases[] = {
        {"http://127.0.0.1:41234",
         "http://127.0.0.1:41234/checkout/buy-lumivesta-marvelon-book-online?name=&email=&phone="},
        {"https://lumivesta.example/",
         "https://lumivesta.example/checkout/buy-lumivesta-marvelon-book-online?name=&email=&phone="},
        {"https://lumivesta.example/shop/?x=1#top",
         "https://lumivesta.example/shop/checkout/buy-lumivesta-marvelon-book-online?name=&email=&phone="},
    };
    for (const auto &c : cases) {
        const QUrl url = ShopController::checkoutUrlOf(ShopController::Book, QUrl(QString::fromLatin1(c.site)),
                                                       std::nullopt);
        EXPECT_EQ(url.toEncoded().toStdString(), c.address) << c.site;
    }
}

TEST(StoreCheckout, TheBrowserIsAskedOnceMoreAfterARefusalAndAFailureIsLoggedAndAnnounced)
{
    const QUrl site(QStringLiteral("https://lumivesta.example"));
    // Built without a student, to match the missing first argument given to setContext below.
    const QString address = ShopController::checkoutUrlOf(ShopController::Combo, site, std::nullopt).toString();
    const QString errorLine = QStringLiteral("[ShopScreen] Error opening %1: no browser registered").arg(address);
    // A refusal earns one more call, but an exception ends the attempt at once: "throw" alone is
    // asked once, "false" then "throw" twice. This error line belongs to the exception and ends
    // with its text; two plain refusals announce the failure without it.
    const struct {
        const char *name;
        QStringList answers;
        int asked;
        bool failed; // openFailed
        bool logged; // the error line
    } cases[] = {
        {"opened at once", {"true"}, 1, false, false},
        {"refused, then opened", {"false", "true"}, 2, false, false},
        {"refused twice", {"false", "false"}, 2, true, false},
        {"throws", {"throw"}, 1, true, true},
        {"refused, then throws", {"false", "throw"}, 2, true, true},
    };
    for (const auto &c : cases) {
        // The capture, the opener and the shop are new for each case, so a line or a signal from
        // one cannot count for the next.
        LogCapture log;
        ScriptedOpener opener(c.answers);
        ShopController shop;
        shop.setContext(nullptr, &opener, site);
        QSignalSpy failed(&shop, &ShopController::openFailed);
        shop.open(ShopController::Combo);
        EXPECT_EQ(opener.opened.size(), c.asked) << c.name;
        // The second attempt must use the same address as the first. as_const keeps the range loop
        // from detaching the list.
        for (const QUrl &url : std::as_const(opener.opened))
            EXPECT_EQ(url.toString(), address) << c.name;
        // One announcement for each open(), even after two refusals. It is checked without running
        // the event loop, so the signal has to be sent before open() returns.
        EXPECT_EQ(failed.size(), c.failed ? 1 : 0) << c.name;
        EXPECT_EQ(log.contains(errorLine), c.logged) << c.name << "\n" << log.lines().join('\n').toStdString();
    }
}

TEST(StoreCheckout, WithoutABrowserFacilityTheFailureIsAnnounced)
{
    LogCapture log;
    ShopController shop;
    // With no opener there is nothing to ask, yet the outcome is the same signal as a failed
    // attempt.
    shop.setContext(nullptr, nullptr, QUrl(QStringLiteral("https://lumivesta.example")));
    QSignalSpy failed(&shop, &ShopController::openFailed);
    shop.open(ShopController::Book);
    EXPECT_EQ(failed.size(), 1);
    // Only the start of the line is matched, so the rest of the address and the reason after it
    // are left open.
    EXPECT_TRUE(log.contains(QStringLiteral("[ShopScreen] Error opening https://lumivesta.example/checkout/")));
}
