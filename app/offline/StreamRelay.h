#pragma once

#include "offline/StreamServer.h"

#include <QByteArray>
#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QObject>
#include <QUrl>
#include <stdexcept>

namespace lumivesta {

class ApiService;

// Why an online lesson could not be opened or read; insecure when the server's certificate
// was not trusted (or a redirect led from https to http).
class StreamRelayError : public std::runtime_error {
public:
    StreamRelayError(const QString &message, bool insecure)
        : std::runtime_error(message.toStdString()), m_insecure(insecure)
    {}
    bool insecure() const { return m_insecure; }

private:
    bool m_insecure;
};

// Hands an online lesson to the video engine from a loopback address: each range the engine
// asks for is fetched from the lesson's server through the app's own network code. So the
// engine never holds the student's token, never follows a redirect and never meets a
// certificate or a proxy: the token reaches the service's own origin only, the app's trusted
// authorities and the system's proxy settings apply, and a server nobody trusts is named as
// such instead of as a broken stream.
class StreamRelay : public QObject, private StreamSource {
public:
    explicit StreamRelay(ApiService &api, QObject *parent = nullptr);
    ~StreamRelay() override;

    // The loopback address of a new session for the lesson at remote, after its server has
    // answered for the first byte (which tells the lesson's size and where it really is).
    // Throws StreamRelayError. An earlier session ends first.
    QCoro::Task<QString> open(QUrl remote);
    void close();
    bool hasSession() const { return !m_token.isEmpty(); }
    quint16 port() const { return m_server.port(); }

private:
    struct Fetched {
        int status = 0;
        QByteArray body;
        QByteArray contentRange;
        QUrl finalUrl;
    };
    // GET of bytes start..end at url (redirects followed by the app's one place).
    QCoro::Task<Fetched> fetch(QUrl url, qint64 start, qint64 end);

    bool admits(QByteArrayView token) const override;
    qint64 servedSize() const override { return m_size; }
    qint64 servableSize() const override { return m_size; }
    quint64 generation() const override { return m_generation; }
    QCoro::Task<ByteView> decode(qint64 start, qint64 end) override;
    void decodeAhead(qint64, qint64) override {}

    ApiService &m_api;
    // The relay's own connections: a lesson never waits behind service calls, nor they
    // behind it.
    QNetworkAccessManager m_network;
    StreamServer m_server;
    QUrl m_remote;   // as the service gave it
    QUrl m_resolved; // where its redirects led
    QByteArray m_token;
    qint64 m_size = 0;
    quint64 m_generation = 0;
};

} // namespace lumivesta
