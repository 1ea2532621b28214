#pragma once

#include "account/AccountModels.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace lumivesta {

class AuthProvider;
class UrlOpener;

// The store's rules (ShopScreen.qml lays the products out): which web checkout page each
// button opens, with the signed-in student's details filled in, and opening it in the browser.
class ShopController : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)

public:
    enum Offer { Book, Masterclass, Combo };
    Q_ENUM(Offer)

    explicit ShopController(QObject *parent = nullptr);
    // Tests hand what QML takes from the engine.
    void setContext(AuthProvider *auth, UrlOpener *urlOpener, QUrl siteUrl);

    void classBegin() override;
    void componentComplete() override {}

    // The pure rules, for tests.
    static QString checkoutPathOf(Offer offer);
    // The site, the offer's path, and name, email and phone each encoded as a URI component
    // (empty when there is no user or the field is absent).
    static QUrl checkoutUrlOf(Offer offer, const QUrl &siteUrl, const std::optional<UserModel> &user);

    // The checkout page of the offer for whoever is signed in now.
    Q_INVOKABLE QUrl checkoutUrl(lumivesta::ShopController::Offer offer) const;
    // A checkout button: its page in the browser.
    Q_INVOKABLE void open(lumivesta::ShopController::Offer offer);
    // Asks the browser twice before giving up; never throws. True when it opened.
    bool openUrl(const QUrl &url);

Q_SIGNALS:
    // Neither attempt opened the page.
    void openFailed(const QUrl &url);

private:
    QPointer<AuthProvider> m_auth;
    UrlOpener *m_urlOpener = nullptr;
    QUrl m_siteUrl;
};

} // namespace lumivesta
