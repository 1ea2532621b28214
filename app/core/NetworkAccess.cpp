#include "core/NetworkAccess.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace lumivesta {

void setUpNetworkAccess(QNetworkAccessManager &manager)
{
    manager.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    manager.setAutoDeleteReplies(false);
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
