/*
 * Reads an encrypted range of a lesson file and decrypts it within one buffer on a worker thread
 * while a coroutine waits. CipherSpan::covering turns plain positions into file positions,
 * DecodeJob::run fills and decodes the buffer, and takeDecoded cuts the wanted bytes out of it. No
 * lock guards the job, so the waiting side leaves it alone until it is resumed, then looks at
 * error before taking the bytes.
 */
#include "offline/DecodeWorker.h"

#include "core/Crypto.h"

#include <QFile>
#include <QMetaObject>
#include <algorithm>
#include <openssl/evp.h>
#include <stdexcept>

namespace lumivesta {

namespace {

std::runtime_error failure(const QString &message)
{
    return std::runtime_error(message.toStdString());
}

// AES-256-CBC without padding over whole blocks, output over input.
void decryptInPlace(const QByteArray &key, const QByteArray &iv, char *data, qint64 length)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    auto *bytes = reinterpret_cast<unsigned char *>(data);
    int written = 0;
    // Padding is off because OpenSSL would otherwise hold back the last block for a final call,
    // and written would fall short of length.
    if (!ctx || length % crypto::kAesBlockSize != 0
        || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr,
                              reinterpret_cast<const unsigned char *>(key.constData()),
                              reinterpret_cast<const unsigned char *>(iv.constData()))
               != 1
        || EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1
        || EVP_DecryptUpdate(ctx.get(), bytes, &written, bytes, int(length)) != 1 || written != length)
        throw failure(QStringLiteral("cannot decode the lesson"));
}

} // namespace

CipherSpan CipherSpan::covering(qint64 start, qint64 end, qint64 fileLength)
{
    // Plain block k is cipher text at file offset 16 + 16k, chained by the block before it
    // (file offset 16k), or by the header for k = 0.
    constexpr qint64 block = crypto::kAesBlockSize;
    // Both ends are inclusive. For bytes 20 to 40, k0 is 1 and k1 is 2: 48 bytes are read from
    // offset 16, the first 16 of them as lead.
    const qint64 k0 = start / block;
    const qint64 k1 = end / block;
    CipherSpan span;
    span.readOffset = k0 == 0 ? block : block * k0;
    span.readLength = k0 == 0 ? (k1 + 1) * block : (k1 - k0 + 2) * block;
    // A start past the end of the file leaves a length of zero or less, which isEmpty reports.
    if (span.readOffset + span.readLength > fileLength)
        span.readLength = ((fileLength - span.readOffset) / block) * block;
    span.lead = k0 == 0 ? 0 : block;
    return span;
}

bool CipherSpan::isEmpty() const
{
    return readLength - lead < crypto::kAesBlockSize;
}

void DecodeJob::run()
{
    // Wiped before the resize, which may shrink or move the buffer and leave old plain bytes
    // behind.
    if (wipeFirst)
        zeroBytes(buffer.data(), buffer.size());
    buffer.resize(span.readLength);
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            throw failure(QStringLiteral("cannot open the lesson file: %1").arg(file.errorString()));
        if (!file.seek(span.readOffset))
            throw failure(QStringLiteral("cannot seek in the lesson file: %1").arg(file.errorString()));
        if (file.read(buffer.data(), span.readLength) != span.readLength)
            throw failure(QStringLiteral("cannot read the lesson file: %1").arg(file.errorString()));
        const QByteArray chain = span.lead == 0 ? header : buffer.first(crypto::kAesBlockSize);
        decryptInPlace(key, chain, buffer.data() + span.lead, span.readLength - span.lead);
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    // Placed after the handler so that a failed job loses its key too; a job therefore runs once.
    crypto::wipe(key);
}

ByteView DecodeJob::takeDecoded(qint64 start, qint64 end)
{
    auto decoded = std::make_shared<SecureBytes>(std::move(buffer));
    const qint64 skip = start % crypto::kAesBlockSize;
    // For bytes 20 to 40, skip is 4 and the view covers 21 bytes from buffer offset 20. Had the
    // file ended one block earlier, 12 would remain.
    const qint64 count = std::max<qint64>(0, std::min(end - start + 1, decoded->size() - span.lead - skip));
    return ByteView{decoded, qsizetype(span.lead + skip), qsizetype(count)};
}

void DecodeWorker::Run::await_suspend(std::coroutine_handle<> awaiting)
{
    // The task holds its own reference to the job, and the resumption is queued only after run has
    // finished.
    m_worker.m_pool.start([job = m_job, context = &m_worker, awaiting] {
        job->run();
        QMetaObject::invokeMethod(
            context, [awaiting] { awaiting.resume(); }, Qt::QueuedConnection);
    });
}

DecodeWorker::DecodeWorker(QObject *parent) : QObject(parent)
{
    m_pool.setMaxThreadCount(1);
}

DecodeWorker::~DecodeWorker()
{
    m_pool.waitForDone();
}

} // namespace lumivesta
