#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <optional>

namespace lumivesta::loopback {

// The loopback listeners' (stream proxy, sign-in redirect) strict request reading.

// The most a request head (request line and headers) may take; players send a few hundred
// bytes.
inline constexpr qsizetype kMaxHeadBytes = 8192;
inline constexpr int kMaxHeaderCount = 64;
// A client that has not sent its whole request head within this time loses its connection,
// and so does one that reads none of its answer for the stall time.
inline constexpr int kHeadTimeoutMs = 10000;
inline constexpr int kStallTimeoutMs = 30000;

struct HttpRequest {
    QByteArray method;
    QByteArray target;                            // path and query as sent
    QList<QPair<QByteArray, QByteArray>> headers; // names lower-cased, values trimmed

    // The first header of that (lower-case) name.
    std::optional<QByteArray> header(QByteArrayView lowerName) const;
    // The decoded value of one query parameter of the target; nothing when it is absent or
    // given more than once.
    std::optional<QString> queryValue(const QString &name) const;
};

enum class ParseOutcome { NeedMore, Complete, Invalid };

struct ParseResult {
    ParseOutcome outcome = ParseOutcome::NeedMore;
    HttpRequest request;
};

// Reads one request head from the start of buffer. Strict on purpose: CRLF line ends, a
// token method, an origin-form target, HTTP/1.0 or 1.1, token header names, no folded
// lines, no more than kMaxHeadBytes and kMaxHeaderCount.
ParseResult parseRequestHead(QByteArrayView buffer);

} // namespace lumivesta::loopback
