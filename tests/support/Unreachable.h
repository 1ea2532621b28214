#pragma once

#include <QHostAddress>
#include <QTcpServer>
#include <QUrl>

namespace lumivesta::test {

// A loopback address where nothing listens: the system picks a free port, which is closed
// again before the address is handed out, so every request to it is refused at once.
inline QUrl unreachableUrl()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
}

} // namespace lumivesta::test
