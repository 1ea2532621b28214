/*
 * Sends the user to the site's checkout page for an offer, in the system browser, with name, email
 * and phone already in the address. classBegin() takes what this needs from the QML engine's
 * application context, or setContext() supplies it directly; one of them must come before open().
 * From there checkoutUrlOf() builds the address and openUrl() tries the browser, and a failure is
 * reported through openFailed.
 */
#include "purchases/ShopController.h"

#include "account/AuthProvider.h"
#include "core/AppConfig.h"
#include "core/AppContext.h"
#include "platform/SystemServices.h"

#include <QLoggingCategory>
#include <QQmlEngine>
#include <exception>

Q_LOGGING_CATEGORY(lcShopScreen, "ShopScreen")

namespace lumivesta {

namespace {
// As a browser's encodeURIComponent: UTF-8, and everything but letters, digits and
// - _ . ! ~ * ' ( ) as %XX. ("+" must not stay as it is: a web form reads it as a space.)
QByteArray uriComponent(const QString &text)
{
    // Qt already leaves letters, digits and - . _ ~ alone; the list adds the rest. "A+B C" becomes
    // "A%2BB%20C".
    return QUrl::toPercentEncoding(text, QByteArrayLiteral("!~*'()"));
}
} // namespace

ShopController::ShopController(QObject *parent) : QObject(parent) {}

void ShopController::classBegin()
{
    // An object made outside QML has no engine and keeps its context empty until setContext() is
    // called.
    QQmlEngine *engine = qmlEngine(this);
    if (!engine)
        return;
    AppContext &app = AppContext::fromEngine(engine);
    setContext(app.holder<AuthProvider>(), app.platform().urlOpener.get(), app.config().baseUrl);
}

// Either pointer may be null: without auth the address carries no user details, and without an
// opener each attempt to open fails.
void ShopController::setContext(AuthProvider *auth, UrlOpener *urlOpener, QUrl siteUrl)
{
    m_auth = auth;
    m_urlOpener = urlOpener;
    m_siteUrl = std::move(siteUrl);
}

QString ShopController::checkoutPathOf(Offer offer)
{
    switch (offer) {
    case Book:
        return QStringLiteral("/checkout/buy-lumivesta-marvelon-book-online");
    case Masterclass:
        return QStringLiteral("/checkout/buy-lumivesta-masterclass-a-complete-share-market-video-course");
    case Combo:
        return QStringLiteral("/checkout/buy-lumivesta-book-and-masters-complete-course-all-benefits");
    }
    return {};
}

QUrl ShopController::checkoutUrlOf(Offer offer, const QUrl &siteUrl, const std::optional<UserModel> &user)
{
    // Built as encoded text and read strictly, so that no encoding is undone or redone.
    QByteArray site = siteUrl.toEncoded(QUrl::RemoveQuery | QUrl::RemoveFragment);
    // The checkout paths begin with a slash, so trailing ones are removed here to avoid a double
    // slash.
    while (site.endsWith('/'))
        site.chop(1);
    // With no user the parameters are still sent, but empty: "name=&email=&phone=". A user without
    // a mobile number gets only an empty phone.
    const QString name = user ? user->name : QString();
    const QString email = user ? user->email : QString();
    const QString phone = user ? user->mobile.value_or(QString()) : QString();
    QByteArray query = "name=" + uriComponent(name);
    query += "&email=" + uriComponent(email);
    query += "&phone=" + uriComponent(phone);
    return QUrl::fromEncoded(site + checkoutPathOf(offer).toLatin1() + '?' + query, QUrl::StrictMode);
}

QUrl ShopController::checkoutUrl(Offer offer) const
{
    static const std::optional<UserModel> nobody;
    return checkoutUrlOf(offer, m_siteUrl, m_auth ? m_auth->user() : nobody);
}

void ShopController::open(Offer offer)
{
    const QUrl url = checkoutUrl(offer);
    if (!openUrl(url))
        Q_EMIT openFailed(url);
}

bool ShopController::openUrl(const QUrl &url)
{
    const QString shown = url.toString(QUrl::FullyEncoded);
    if (!m_urlOpener) {
        qCWarning(lcShopScreen).noquote() << QStringLiteral("Error opening %1: no browser facility").arg(shown);
        return false;
    }
    // A first refusal can be the browser still starting: the second request usually lands.
    try {
        // The second call runs only if the first returned false. An exception from either ends the
        // attempts: it is logged, the result is false, and nothing is thrown to the caller.
        if (m_urlOpener->open(url) || m_urlOpener->open(url))
            return true;
    } catch (const std::exception &e) {
        qCWarning(lcShopScreen).noquote()
            << QStringLiteral("Error opening %1: %2").arg(shown, QString::fromUtf8(e.what()));
    } catch (...) {
        qCWarning(lcShopScreen).noquote() << QStringLiteral("Error opening %1: unknown error").arg(shown);
    }
    return false;
}

} // namespace lumivesta
