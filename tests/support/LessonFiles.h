/*
 * Builds lesson videos, puts them into their stored form and fetches them over HTTP, so a test can
 * compare what arrives with what it made. The plain bytes from makeLessonMp4() go through
 * encryptLesson() to become the stored file, while servedStream() gives the body to expect for the
 * same bytes. fetchAsync() copies a finished reply into an HttpAnswer, which stays usable after
 * the reply is gone.
 */
#pragma once

#include "core/Crypto.h"

#include <QByteArray>
#include <QCoroNetworkReply>
#include <QCoroTask>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <gtest/gtest.h>
#include <optional>

namespace lumivesta::test {

// A real H.264/AAC MP4 made with ffmpeg: `seconds` long, about `kbps` kilobits a second.
// Without faststart the index sits at the end, so a player must read the tail first.
inline QByteArray makeLessonMp4(const QString &path, int seconds, int kbps = 800, bool faststart = true)
{
    QProcess ffmpeg;
    // Merged so that the failure message below, which reads standard output, also carries what
    // ffmpeg wrote to standard error.
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-nostdin"),
                  QStringLiteral("-loglevel"),
                  QStringLiteral("error"),
                  QStringLiteral("-y"),
                  QStringLiteral("-f"),
                  QStringLiteral("lavfi"),
                  QStringLiteral("-i"),
                  QStringLiteral("testsrc2=size=320x240:rate=25"),
                  QStringLiteral("-f"),
                  QStringLiteral("lavfi"),
                  QStringLiteral("-i"),
                  QStringLiteral("sine=frequency=330:sample_rate=44100"),
                  QStringLiteral("-t"),
                  QString::number(seconds),
                  QStringLiteral("-c:v"),
                  QStringLiteral("libx264"),
                  QStringLiteral("-preset"),
                  QStringLiteral("ultrafast"),
                  QStringLiteral("-b:v"),
                  QStringLiteral("%1k").arg(kbps),
                  QStringLiteral("-pix_fmt"),
                  QStringLiteral("yuv420p"),
                  QStringLiteral("-c:a"),
                  QStringLiteral("aac"),
                  QStringLiteral("-movflags"),
                  faststart ? QStringLiteral("+faststart") : QStringLiteral("+default_base_moof"),
                  path});
    // Also taken when ffmpeg could not be started or ran past two minutes. The test is marked
    // failed but goes on, with an empty array as the video.
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0) {
        ADD_FAILURE() << "ffmpeg failed: " << ffmpeg.readAll().constData();
        return {};
    }
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

// The stored layout: the IV, then the lesson in AES-256-CBC with PKCS#7 padding.
inline QByteArray encryptLesson(const QByteArray &plain, const QByteArray &key, const QByteArray &iv)
{
    // The IV takes the first 16 bytes: a 100-byte lesson is padded to 112 and stored as 128.
    return iv + crypto::aes256CbcEncrypt(key, iv, plain, true);
}

// What the proxy serves for a padded lesson: the plain bytes followed by the padding.
inline QByteArray servedStream(const QByteArray &plain)
{
    // From 1 to 16, never 0: 100 bytes get 12 bytes of value 12, and 96 bytes get a whole extra
    // block of 16.
    const int pad = 16 - int(plain.size() % 16);
    return plain + QByteArray(pad, char(pad));
}

// Returns void because the ASSERT macros leave the function with a plain return; the caller
// carries on after a failure.
inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads the same as an empty one.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// One HTTP exchange as a client sees it.
struct HttpAnswer {
    // Stays 0 when no HTTP response came; error then tells why.
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QList<QNetworkReply::RawHeaderPair> headers;
    QByteArray body;

    QByteArray header(const QByteArray &name) const
    {
        // The first match wins, and a missing header looks like an empty one.
        for (const auto &[n, v] : headers) {
            if (n.compare(name, Qt::CaseInsensitive) == 0)
                return v;
        }
        return {};
    }
    QList<QByteArray> headerNames() const
    {
        QList<QByteArray> names;
        for (const auto &[n, v] : headers)
            names << n.toLower();
        return names;
    }
};

// The arguments are taken by value because the coroutine's frame must keep them across the wait;
// network is only a pointer and has to outlive it.
inline QCoro::Task<HttpAnswer> fetchAsync(QNetworkAccessManager *network, QByteArray method, QUrl url,
                                          std::optional<QByteArray> range)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    if (range)
        request.setRawHeader("Range", *range);
    QNetworkReply *reply = network->sendCustomRequest(request, method);
    // HTTP error statuses end the wait too, so they come back as answers.
    co_await qCoro(reply).waitForFinished();
    HttpAnswer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.error = reply->error();
    answer.headers = reply->rawHeaderPairs();
    answer.body = reply->readAll();
    reply->deleteLater();
    co_return answer;
}

} // namespace lumivesta::test
