#pragma once

#include "core/Crypto.h"

#include <QByteArray>
#include <QCoroTask>
#include <QFile>
#include <QString>
#include <memory>

namespace lumivesta::bench {

inline QCoro::Task<QByteArray> fixedKey(QByteArray key)
{
    co_return key;
}

// A plain lesson and a copy of it in the stored layout (the IV, then AES-256-CBC under a fresh
// random key) beside it, for the stream proxy to serve; the copy goes with this object.
class StoredLesson {
public:
    // Null when the plain file cannot be read or the copy cannot be written.
    static std::unique_ptr<StoredLesson> make(const QString &plainPath, bool padded)
    {
        QFile plainFile(plainPath);
        if (!plainFile.open(QIODevice::ReadOnly))
            return nullptr;
        auto lesson = std::unique_ptr<StoredLesson>(new StoredLesson);
        lesson->plain = plainFile.readAll();
        lesson->key = crypto::randomBytes(32);
        lesson->path = plainPath + QStringLiteral(".enc");
        const QByteArray iv = crypto::randomBytes(16);
        QFile out(lesson->path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || out.write(iv + crypto::aes256CbcEncrypt(lesson->key, iv, lesson->plain, padded)) < 0)
            return nullptr;
        return lesson;
    }
    ~StoredLesson() { QFile::remove(path); }
    StoredLesson(const StoredLesson &) = delete;
    StoredLesson &operator=(const StoredLesson &) = delete;

    // The proxy's key opener for this lesson: the raw content key, no envelope.
    auto keyOpener() const
    {
        return [key = key](QString, QString) { return fixedKey(key); };
    }

    QByteArray plain;
    QByteArray key;
    QString path;

private:
    StoredLesson() = default;
};

} // namespace lumivesta::bench
