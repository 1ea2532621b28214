/*
 * Holds decoded ranges in arrival order and recycles their buffers. A caller asks lookup() first;
 * on a miss it calls makeRoom() for a buffer, decodes into it and hands the result to store().
 * Callers supply the time, and use counts decide whether a buffer can be reused or must be wiped
 * where it is.
 */
#include "offline/RangeCache.h"

#include <QtGlobal>
#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <string.h>
#endif

namespace lumivesta {

void zeroBytes(char *data, qsizetype size)
{
    if (size <= 0)
        return;
#ifdef Q_OS_WIN
    SecureZeroMemory(data, size_t(size));
#else
    explicit_bzero(data, size_t(size));
#endif
}

void SecureBytes::wipe()
{
    // In place and keeping the size: a view still pointing here reads zeros, never freed memory.
    zeroBytes(m_bytes.data(), m_bytes.size());
}

// One range must hold the whole request: with 0-99 and 100-199 cached, 50-149 misses. A hit renews
// the lifetime but not the place in the eviction order.
std::optional<ByteView> RangeCache::lookup(qint64 start, qint64 end, qint64 nowMs)
{
    for (auto &range : m_ranges) {
        if (range.start <= start && end <= range.end && range.bytes.length >= end - start + 1) {
            range.lastAccessMs = nowMs;
            return range.slice(start, end);
        }
    }
    return std::nullopt;
}

void RangeCache::store(qint64 start, qint64 end, const ByteView &bytes, qint64 nowMs)
{
    // After makeRoom() a slot is normally free; this evicts only if other ranges were stored
    // meanwhile.
    if (int(m_ranges.size()) >= kCapacity) {
        dropRange(m_ranges.front());
        m_ranges.erase(m_ranges.begin());
    }
    m_ranges.push_back(CachedRange{start, end, bytes, nowMs});
}

void RangeCache::purgeExpired(qint64 nowMs)
{
    std::erase_if(m_ranges, [this, nowMs](CachedRange &range) {
        if (!range.isExpired(nowMs))
            return false;
        dropRange(range);
        return true;
    });
}

RecycledBuffer RangeCache::makeRoom(qint64 size)
{
    if (int(m_ranges.size()) >= kCapacity) {
        CachedRange oldest = std::move(m_ranges.front());
        m_ranges.erase(m_ranges.begin());
        // A count of 1 means that no view outside the cache can see the buffer being refilled.
        if (oldest.bytes.buffer.use_count() == 1 && oldest.bytes.buffer->size() >= size)
            return {oldest.bytes.buffer->takeUnwiped(), true};
        dropRange(oldest);
    }
    return {takeBuffer(size), false};
}

void RangeCache::clear()
{
    for (auto &range : m_ranges) {
        if (range.bytes.buffer)
            range.bytes.buffer->wipe();
    }
    m_ranges.clear();
    m_spareBuffers.clear();
}

void RangeCache::dropRange(CachedRange &range)
{
    auto &buffer = range.bytes.buffer;
    if (!buffer)
        return;
    // A buffer still shared cannot be reused, so it is wiped in place.
    if (buffer.use_count() == 1 && int(m_spareBuffers.size()) < kSpareBuffers)
        m_spareBuffers.push_back(buffer->takeWiped());
    else
        buffer->wipe();
    buffer.reset();
}

QByteArray RangeCache::takeBuffer(qint64 size)
{
    for (auto it = m_spareBuffers.begin(); it != m_spareBuffers.end(); ++it) {
        // Enough capacity means resize() does not reallocate. The contents count as undefined
        // until filled.
        if (it->capacity() >= size) {
            QByteArray buffer = std::move(*it);
            m_spareBuffers.erase(it);
            buffer.resize(size);
            return buffer;
        }
    }
    return QByteArray(size, Qt::Uninitialized);
}

} // namespace lumivesta
