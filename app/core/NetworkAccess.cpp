#include "core/NetworkAccess.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>

Q_LOGGING_CATEGORY(lcNetworkAccess, "NetworkAccess")

namespace lumivesta {

void setUpNetworkAccess(QNetworkAccessManager &manager)
{
    manager.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    manager.setAutoDeleteReplies(false);
}

namespace {

// Adds the loopback names to a no_proxy list that lacks them.
void exemptLoopback(const char *variable)
{
    QByteArray list = qgetenv(variable).trimmed();
    QList<QByteArray> entries = list.split(',');
    for (QByteArray &entry : entries)
        entry = entry.trimmed();
    bool changed = false;
    for (const QByteArray host : {QByteArray("127.0.0.1"), QByteArray("localhost"), QByteArray("::1")}) {
        if (entries.contains(host))
            continue;
        list += list.isEmpty() ? host : ',' + host;
        changed = true;
    }
    if (changed)
        qputenv(variable, list);
}

} // namespace

QString configureProcessNetwork(const QString &extraAuthorities)
{
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    // Qt never proxies a loopback address, but the video engine's network code reads the
    // proxy variables itself: the stream proxy on 127.0.0.1 must never be sent elsewhere.
    exemptLoopback("no_proxy");
    exemptLoopback("NO_PROXY");

    if (extraAuthorities.isEmpty())
        return {};
    const QList<QSslCertificate> extra = QSslCertificate::fromPath(extraAuthorities, QSsl::Pem);
    if (extra.isEmpty()) {
        const QString reason = QStringLiteral("No certificate could be read from %1").arg(extraAuthorities);
        qCWarning(lcNetworkAccess).noquote() << reason << "- only the system's authorities are trusted";
        return reason;
    }
    // Qt stops loading the system's authorities by itself once a list is given: the list
    // names them too.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(QSslConfiguration::systemCaCertificates() + extra);
    QSslConfiguration::setDefaultConfiguration(configuration);
    qCDebug(lcNetworkAccess).noquote()
        << QStringLiteral("Trusting %1 authorities of %2 beside the system's").arg(extra.size()).arg(extraAuthorities);
    return {};
}

ConnectLimit::ConnectLimit(QNetworkReply *reply, std::chrono::milliseconds limit)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(limit);
    // Qt may try several addresses of a host one after the other: the first attempt starts
    // the clock and a later one does not restart it.
    QObject::connect(reply, &QNetworkReply::socketStartedConnecting, &m_timer, [this] {
        if (!m_timer.isActive())
            m_timer.start();
    });
    // The connection is up once the request went out. Qt 6.4 does not say so (requestSent
    // never comes for a request without a body), so the first sign of the answer, or of the
    // body going out, says it instead.
    QObject::connect(reply, &QNetworkReply::requestSent, &m_timer, &QTimer::stop);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &m_timer, &QTimer::stop);
    QObject::connect(reply, &QNetworkReply::uploadProgress, &m_timer, [this](qint64 sent, qint64) {
        if (sent > 0)
            m_timer.stop();
    });
    QObject::connect(reply, &QNetworkReply::finished, &m_timer, &QTimer::stop);
    QObject::connect(&m_timer, &QTimer::timeout, reply, [this, reply] {
        m_expired = true;
        reply->abort();
    });
}

QString ConnectLimit::errorText() const
{
    return QStringLiteral("Connection timeout: the server did not answer within %1 s")
        .arg(double(m_timer.intervalAsDuration().count()) / 1000.0);
}

} // namespace lumivesta
