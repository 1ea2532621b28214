/*
 * Answers HTTP clients on a loopback port with one fixed reply and keeps the heads they sent, so a
 * test can inspect them afterwards. Each accepted socket gets its own buffer and handlers in
 * serve(), which append to the shared list that requests() and lastHeader() read. Everything is
 * driven by signals, so an event loop must run while the client sends.
 */
#pragma once

#include <QByteArray>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>

namespace lumivesta::test {

// A loopback HTTP peer that records each request's head and answers every request with the
// same canned answer, then closes the connection. For checking what a client sends.
class RecordingServer : public QObject {
public:
    explicit RecordingServer(QByteArray answerBody = R"({"success":true})", int status = 200)
        : m_status(status), m_body(std::move(answerBody))
    {
        // Port 0 lets the system pick a free one, which port() and origin() then report.
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }

    quint16 port() const { return m_server.serverPort(); }
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }
    const QList<QByteArray> &requests() const { return m_requests; }

    // The value of a header in the last request, or nothing.
    std::optional<QByteArray> lastHeader(const QByteArray &name) const
    {
        if (m_requests.isEmpty())
            return std::nullopt;
        // Splitting at \n leaves a trailing \r that trimmed() removes: "X-Id: 7\r" yields "7".
        for (const QByteArray &line : m_requests.last().split('\n')) {
            const int colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
                return line.mid(colon + 1).trimmed();
        }
        return std::nullopt;
    }

private:
    void serve(QTcpSocket *socket)
    {
        // A head may arrive over several reads, so the bytes gather here until the blank line; the
        // handler's copy of the pointer keeps the buffer alive.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const int end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            m_requests << buffer->left(end);
            socket->write("HTTP/1.1 " + QByteArray::number(m_status) + " X\r\nContent-Type: application/json\r\n"
                          + "Content-Length: " + QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n"
                          + m_body);
            socket->disconnectFromHost();
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    QTcpServer m_server;
    int m_status;
    QByteArray m_body;
    QList<QByteArray> m_requests;
};

} // namespace lumivesta::test
