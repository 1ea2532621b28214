#include "core/LoopbackCallbackServer.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <memory>
#include <stdexcept>

namespace lumivesta {

LoopbackCallbackServer::LoopbackCallbackServer(QObject *socketOwner, QObject *parent)
    : QObject(parent), m_socketOwner(socketOwner), m_server(new QTcpServer(this))
{}

LoopbackCallbackServer::~LoopbackCallbackServer()
{
    // Aborts only the sockets still in m_unanswered; an answered one keeps sending its bytes, as
    // it is no child of this object.
    close();
}

void LoopbackCallbackServer::listen(Handler handler)
{
    m_handler = std::move(handler);
    // Port 0 leaves the choice to the system, so address() has a real port to report only after
    // this call has succeeded.
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("cannot listen on the loopback interface: " + m_server->errorString().toStdString());
    connect(m_server, &QTcpServer::newConnection, this, &LoopbackCallbackServer::acceptConnections);
}

QString LoopbackCallbackServer::address() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server->serverPort());
}

void LoopbackCallbackServer::acceptConnections()
{
    // One newConnection signal can stand for several waiting connections, so the queue is drained
    // until it returns null.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        // A pending socket starts as a child of m_server and would be deleted with it.
        socket->setParent(m_socketOwner);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        m_unanswered.append(socket);
        auto buffer = std::make_shared<QByteArray>();
        // Shared by the timer and the readyRead lambda: once the head has its verdict, the timer
        // no longer aborts and later bytes are ignored.
        auto complete = std::make_shared<bool>(false);
        // The limit runs from acceptance and covers the whole head, so a client sending one byte
        // at a time does not extend it. With the socket as context, the timer's call lapses when
        // the socket is deleted.
        QTimer::singleShot(loopback::kHeadTimeoutMs, socket, [socket, complete] {
            if (!*complete)
                socket->abort();
        });
        QPointer<LoopbackCallbackServer> self(this);
        connect(socket, &QTcpSocket::readyRead, socket, [self, socket, buffer, complete] {
            if (*complete)
                return;
            // Holds at most one byte more than the limit: with 8000 bytes buffered, 8192 - 8000 +
            // 1 = 193 more are read. The count stays positive because the parser never answers
            // NeedMore at 8192 bytes or above.
            buffer->append(socket->read(loopback::kMaxHeadBytes - buffer->size() + 1));
            const loopback::ParseResult parsed = loopback::parseRequestHead(*buffer);
            if (parsed.outcome == loopback::ParseOutcome::NeedMore)
                return;
            *complete = true;
            if (!self) {
                socket->abort();
            } else if (parsed.outcome == loopback::ParseOutcome::Invalid) {
                self->answer(socket, httpAnswer("400 Bad Request", "text/plain; charset=utf-8", {}));
            } else if (self->m_handler) {
                self->m_handler(QPointer<QTcpSocket>(socket), parsed.request);
            } else {
                self->drop(socket);
            }
        });
    }
}

void LoopbackCallbackServer::answer(QTcpSocket *socket, const QByteArray &bytes)
{
    m_unanswered.removeAll(socket);
    write(socket, bytes);
}

void LoopbackCallbackServer::hold(QTcpSocket *socket)
{
    m_unanswered.removeAll(socket);
}

void LoopbackCallbackServer::write(QTcpSocket *socket, const QByteArray &bytes)
{
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    socket->write(bytes);
    // Out now rather than at the loop's next turn: the answer may be the last thing a flow
    // does before its owner stops running the loop for a while.
    socket->flush();
    socket->disconnectFromHost();
    // A browser that never reads its page does not keep the connection.
    QTimer::singleShot(loopback::kStallTimeoutMs, socket, [socket] { socket->abort(); });
}

void LoopbackCallbackServer::answerPage(QTcpSocket *socket, const QByteArray &html)
{
    answer(socket, httpAnswer("200 OK", "text/html; charset=utf-8", html));
}

void LoopbackCallbackServer::drop(QTcpSocket *socket)
{
    m_unanswered.removeAll(socket);
    if (socket)
        socket->abort();
}

void LoopbackCallbackServer::close()
{
    m_server->close();
    // The list is emptied before the first abort, because abort emits signals at once and a slot
    // that calls answer or drop would otherwise change the list during the loop.
    for (const QPointer<QTcpSocket> &socket : std::exchange(m_unanswered, {})) {
        if (socket)
            socket->abort();
    }
}

QByteArray LoopbackCallbackServer::httpAnswer(const char *status, const QByteArray &contentType, const QByteArray &body)
{
    return QByteArray("HTTP/1.1 ") + status + "\r\nContent-Type: " + contentType + "\r\nContent-Length: "
           + QByteArray::number(body.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}

QByteArray LoopbackCallbackServer::cardPage(const QString &title, const QString &badge, const QString &heading,
                                            const QString &message, const QString &small, const QString &script)
{
    QString html = QStringLiteral(
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<title>%1</title><style>"
        "body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;"
        "background:#0D1117;font-family:Inter,'Segoe UI',Roboto,Arial,sans-serif}"
        ".card{background:#161B22;border:1px solid #30363D;border-radius:16px;padding:40px 36px;max-width:440px;"
        "text-align:center}"
        ".badge{width:72px;height:72px;margin:0 auto 20px;border-radius:50%;display:flex;align-items:center;"
        "justify-content:center;font-size:36px;font-weight:bold}"
        ".ok{color:#00C853;background:rgba(0,200,83,0.15)}"
        ".fail{color:#F85149;background:rgba(248,81,73,0.15)}"
        ".note{color:#D29922;background:rgba(210,153,34,0.15)}"
        ".ring{width:56px;height:56px;margin:0 auto 20px;border:5px solid rgba(0,200,83,0.2);"
        "border-top-color:#00C853;border-radius:50%;animation:spin 1s linear infinite}"
        "@keyframes spin{to{transform:rotate(360deg)}}"
        "h1{color:#FFFFFF;font-size:22px;margin:0 0 12px}h1.brand{color:#00C853}"
        "p{color:#C9D1D9;font-size:15px;line-height:1.5;margin:0 0 12px;overflow-wrap:anywhere}"
        "p.small{color:#8B949E;font-size:13px;margin:0}"
        "</style></head><body><div class=\"card\">%2<h1 id=\"heading\"%3>%4</h1><p id=\"message\">%5</p>%6</div>%7"
        "</body></html>\n");
    return html
        .arg(title, badge, script.isEmpty() ? QString() : QStringLiteral(" class=\"brand\""), heading, message,
             small.isEmpty() ? QString() : QStringLiteral("<p class=\"small\">%1</p>").arg(small), script)
        .toUtf8();
}

} // namespace lumivesta
