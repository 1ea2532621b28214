/*
 * Checks a raw HTTP request head byte by byte and turns it into a request whose headers and query
 * can be looked up. Parsing keeps nothing between calls, so after NeedMore the caller passes the
 * same bytes again with more behind them. The end of the head is found first, then the request
 * line and each header are checked and copied. Lookups work on those copies, not on the buffer.
 */
#include "core/LoopbackHttp.h"

#include <QUrl>
#include <QUrlQuery>

namespace lumivesta::loopback {

namespace {

bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
        return true;
    default:
        return false;
    }
}

bool isToken(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        if (!isTokenChar(c))
            return false;
    }
    return true;
}

// Visible ASCII, space and tab; no control characters in values or targets.
bool isFieldText(QByteArrayView text, bool allowSpace)
{
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u == '\t' || u == ' ') {
            if (!allowSpace)
                return false;
            continue;
        }
        if (u < 0x21 || u == 0x7f)
            return false;
    }
    return true;
}

} // namespace

std::optional<QByteArray> HttpRequest::header(QByteArrayView lowerName) const
{
    for (const auto &[name, value] : headers) {
        if (name == lowerName)
            return value;
    }
    return std::nullopt;
}

std::optional<QString> HttpRequest::queryValue(const QString &name) const
{
    // The first question mark starts the query and a later one belongs to it: /a?x=1?2 gives x the
    // value 1?2.
    const qsizetype mark = target.indexOf('?');
    if (mark < 0)
        return std::nullopt;
    const QUrlQuery query(QString::fromLatin1(target.mid(mark + 1)));
    // A name given twice has no one value: which one a reader took would be the sender's
    // choice (a second state after a forged one, say).
    const QStringList values = query.allQueryItemValues(name, QUrl::FullyDecoded);
    if (values.size() != 1)
        return std::nullopt;
    return values.first();
}

ParseResult parseRequestHead(QByteArrayView buffer)
{
    ParseResult result;
    // A bare line feed is refused at once rather than waited on until the time limit.
    const QByteArrayView window = buffer.first(std::min(buffer.size(), kMaxHeadBytes));
    for (qsizetype i = window.indexOf('\n'); i >= 0; i = window.indexOf('\n', i + 1)) {
        // The scan covers the whole window, so a line feed behind the blank line needs its
        // carriage return too.
        if (i == 0 || window[i - 1] != '\r') {
            result.outcome = ParseOutcome::Invalid;
            return result;
        }
    }
    const qsizetype end = QByteArrayView(buffer.first(std::min(buffer.size(), kMaxHeadBytes))).indexOf("\r\n\r\n");
    if (end < 0) {
        // At 8192 bytes without a blank line more input cannot help; at 8191 it still can.
        result.outcome = buffer.size() >= kMaxHeadBytes ? ParseOutcome::Invalid : ParseOutcome::NeedMore;
        return result;
    }
    // From here every early return is a refusal; the outcome becomes Complete once all lines have
    // passed.
    result.outcome = ParseOutcome::Invalid;
    const QByteArrayView head = buffer.first(end);

    qsizetype lineStart = 0;
    bool first = true;
    HttpRequest request;
    // The last line has no CRLF within head, so the next lineStart is head.size() + 2 and ends the
    // loop. The equal case lets an empty head in once, to be refused as a request line without
    // spaces.
    while (lineStart <= head.size()) {
        qsizetype lineEnd = head.indexOf("\r\n", lineStart);
        if (lineEnd < 0)
            lineEnd = head.size();
        const QByteArrayView line = head.sliced(lineStart, lineEnd - lineStart);
        if (line.contains('\r') || line.contains('\n'))
            return result;
        if (first) {
            const qsizetype sp1 = line.indexOf(' ');
            const qsizetype sp2 = sp1 < 0 ? -1 : line.indexOf(' ', sp1 + 1);
            // For "GET /a HTTP/1.1" sp1 is 3 and sp2 is 6, so the target is the 2 bytes from 4. An
            // empty method, an empty target, a missing space or a third one is refused.
            if (sp1 <= 0 || sp2 <= sp1 + 1 || line.indexOf(' ', sp2 + 1) >= 0)
                return result;
            const QByteArrayView method = line.first(sp1);
            const QByteArrayView target = line.sliced(sp1 + 1, sp2 - sp1 - 1);
            const QByteArrayView version = line.sliced(sp2 + 1);
            if (!isToken(method) || !target.startsWith('/') || !isFieldText(target, false)
                || (version != "HTTP/1.1" && version != "HTTP/1.0"))
                return result;
            request.method = method.toByteArray();
            request.target = target.toByteArray();
            first = false;
        } else {
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0 || request.headers.size() >= kMaxHeaderCount)
                return result;
            const QByteArrayView name = line.first(colon);
            const QByteArrayView value = line.sliced(colon + 1);
            // A folded line begins with a space or tab, which no token may hold, so it fails here
            // or for want of a colon.
            if (!isToken(name) || !isFieldText(value, true))
                return result;
            request.headers.append({name.toByteArray().toLower(), value.toByteArray().trimmed()});
        }
        lineStart = lineEnd + 2;
    }
    if (first)
        return result;
    result.outcome = ParseOutcome::Complete;
    result.request = std::move(request);
    return result;
}

} // namespace lumivesta::loopback
