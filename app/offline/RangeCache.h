#pragma once

#include <QByteArray>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace lumivesta {

// A zeroing the compiler may not drop, at memset speed (OPENSSL_cleanse is several times
// slower, and every evicted range is wiped).
void zeroBytes(char *data, qsizetype size);

// Decoded bytes that are overwritten with zeros before their memory is given back.
class SecureBytes {
public:
    explicit SecureBytes(QByteArray bytes) : m_bytes(std::move(bytes)) { m_bytes.detach(); }
    ~SecureBytes() { wipe(); }
    SecureBytes(const SecureBytes &) = delete;
    SecureBytes &operator=(const SecureBytes &) = delete;
    void wipe();
    // The wiped buffer, for reuse; this object is empty afterwards.
    QByteArray takeWiped()
    {
        wipe();
        return std::exchange(m_bytes, QByteArray());
    }
    // The bytes as they are, for a worker that zeroes them before anything else; this object
    // is empty afterwards.
    QByteArray takeUnwiped() { return std::exchange(m_bytes, QByteArray()); }
    const char *data() const { return m_bytes.constData(); }
    qsizetype size() const { return m_bytes.size(); }

private:
    QByteArray m_bytes;
};

// A view into a decoded buffer: results and cache hits share the buffer, never copy it.
struct ByteView {
    std::shared_ptr<SecureBytes> buffer;
    qsizetype offset = 0;
    qsizetype length = 0;
    const char *data() const { return buffer ? buffer->data() + offset : nullptr; }
    QByteArray toByteArray() const { return QByteArray(data(), length); }
};

// One decoded range of the open lesson, kept in memory for a short while.
struct CachedRange {
    qint64 start = 0; // plain offsets, inclusive
    qint64 end = 0;
    ByteView bytes;
    qint64 lastAccessMs = 0; // on the proxy's monotonic clock

    static constexpr qint64 kLifetimeMs = 15000;
    bool isExpired(qint64 nowMs) const { return nowMs - lastAccessMs > kLifetimeMs; }
    ByteView slice(qint64 from, qint64 to) const
    {
        return {bytes.buffer, bytes.offset + qsizetype(from - start), qsizetype(to - from + 1)};
    }
};

// A buffer for the next range to decode.
struct RecycledBuffer {
    QByteArray bytes;
    bool needsWipe = false; // still holds an evicted range: whoever fills it zeroes it first
};

// The decoded ranges of the open session, oldest first, and the wiped buffers of ranges gone.
// No decoded byte leaves it unwiped: an evicted, expired or cleared range is zeroed, unless its
// buffer is handed on to be refilled, and then the new owner zeroes it before use.
class RangeCache {
public:
    static constexpr int kCapacity = 16;
    // Buffers of evicted ranges are wiped and reused: a fresh 512 KiB buffer per request costs
    // more in page faults than its decoding.
    static constexpr int kSpareBuffers = 4;

    RangeCache() = default;
    RangeCache(const RangeCache &) = delete;
    RangeCache &operator=(const RangeCache &) = delete;
    ~RangeCache() { clear(); }

    // The first range, oldest first, that holds start to end; its lifetime starts again.
    std::optional<ByteView> lookup(qint64 start, qint64 end, qint64 nowMs);
    // Adds a range as the newest, the oldest leaving when the cache is full.
    void store(qint64 start, qint64 end, const ByteView &bytes, qint64 nowMs);
    void purgeExpired(qint64 nowMs);
    // Makes room before a range is decoded, so that the oldest range's buffer can take the new
    // one: it is handed on unwiped (the decoding thread zeroes it, off the event loop) when
    // nobody else reads it and it is large enough; otherwise a spare or a new buffer.
    RecycledBuffer makeRoom(qint64 size);
    // Wipes every range and forgets the spare buffers.
    void clear();

    int size() const { return int(m_ranges.size()); }

private:
    QByteArray takeBuffer(qint64 size);
    void dropRange(CachedRange &range);

    std::vector<CachedRange> m_ranges;
    std::vector<QByteArray> m_spareBuffers; // wiped when they were set aside
};

} // namespace lumivesta
