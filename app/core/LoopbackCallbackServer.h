#pragma once

#include "core/LoopbackHttp.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class QTcpServer;
class QTcpSocket;

namespace lumivesta {

// A one-shot listener on 127.0.0.1 for a browser that comes back to the app: the sign-in's
// redirect, the payment page's report. It reads each request head strictly, hands it to the
// handler, and writes the one answer the handler gives. Connections that send nothing, or
// never read their answer, are dropped after the loopback time limits.
class LoopbackCallbackServer : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<void(QPointer<QTcpSocket> socket, const loopback::HttpRequest &request)>;

    // Sockets are parented to socketOwner, not to the server: an answer written as the flow
    // ends must still reach the browser after the server has gone.
    explicit LoopbackCallbackServer(QObject *socketOwner, QObject *parent = nullptr);
    ~LoopbackCallbackServer() override;

    // Starts listening on a port the system picks; throws std::runtime_error when it cannot.
    void listen(Handler handler);
    // "http://127.0.0.1:{port}".
    QString address() const;

    // Writes bytes and closes the connection. Does nothing for a socket already gone.
    void answer(QTcpSocket *socket, const QByteArray &bytes);
    void answerPage(QTcpSocket *socket, const QByteArray &html);
    // Drops a request without an answer (a handler that failed).
    void drop(QTcpSocket *socket);
    // The handler answers this request itself, later, with write(): close() leaves it open, so
    // a browser can be told the outcome of what its request started after the listener ends.
    void hold(QTcpSocket *socket);
    // Writes bytes to a held request and closes it. Does nothing for a socket already gone.
    static void write(QTcpSocket *socket, const QByteArray &bytes);
    // Stops listening and drops the connections still waiting for an answer.
    void close();

    static QByteArray httpAnswer(const char *status, const QByteArray &contentType, const QByteArray &body);
    // A page in the app's dark card layout. badge is its mark's HTML (classes "badge ok",
    // "badge fail", "badge note", or "ring" for a spinner); every text is HTML the caller has escaped.
    static QByteArray cardPage(const QString &title, const QString &badge, const QString &heading,
                               const QString &message, const QString &small, const QString &script = {});

private:
    void acceptConnections();

    QObject *m_socketOwner;
    QTcpServer *m_server;
    Handler m_handler;
    QList<QPointer<QTcpSocket>> m_unanswered;
};

} // namespace lumivesta
