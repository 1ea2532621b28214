#pragma once

#include <QString>
#include <QTimer>
#include <chrono>

class QNetworkAccessManager;
class QNetworkReply;

namespace lumivesta {

// How every HTTP client of the app is set up: redirects only to an equally safe scheme,
// replies owned by the caller (a coroutine reads a reply after it finished). Each client keeps
// one manager for its whole life: short-lived managers crash with QCoro 0.8 on abort.
void setUpNetworkAccess(QNetworkAccessManager &manager);

// Whom the process trusts and how it reaches the network, set once before the first request:
// - extraAuthorities (a PEM file, may be empty) is added to the system's trusted authorities,
//   never in place of them: a school's or company's own authority, or a test's;
// - the system's proxy settings are followed (on Linux the http_proxy, https_proxy and
//   no_proxy variables, on Windows the system's settings);
// - this machine's own loopback servers are never reached through a proxy, by Qt or by the
//   video engine (whose network code reads the same variables).
// Returns the reason when the file cannot be used (the system's set alone is then trusted).
QString configureProcessNetwork(const QString &extraAuthorities);

// Aborts a reply whose connection is not made within the limit. Qt has no connect limit of
// its own. The time counts from the moment a socket starts connecting for the reply, never
// from the hand-over to Qt: Qt keeps a seventh request to a host waiting until one of its six
// connections is free, and that wait says nothing about the server. A request that goes out
// on a connection already open is never limited here. With Qt 6.4 the limit ends at the first
// sign of the answer (see the .cpp), so it also covers the server's time to start answering.
class ConnectLimit {
public:
    ConnectLimit(QNetworkReply *reply, std::chrono::milliseconds limit);

    // The reply was aborted because its connection did not come up in time.
    bool expired() const { return m_expired; }
    // The failure text for an expired limit.
    QString errorText() const;

    ConnectLimit(const ConnectLimit &) = delete;
    ConnectLimit &operator=(const ConnectLimit &) = delete;

private:
    QTimer m_timer; // also the context of the connections: they end with the limit
    bool m_expired = false;
};

} // namespace lumivesta
