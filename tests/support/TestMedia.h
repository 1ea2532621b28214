#pragma once

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <gtest/gtest.h>

namespace lumivesta::test {

// A real lesson video made with ffmpeg: H.264/AAC with its index at the front, as the service
// serves them; a colour test pattern, so a drawn frame is easy to tell from a black box.
inline QString makeLessonVideo(const QString &path, int seconds, const QString &size = QStringLiteral("320x180"))
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-loglevel", "error", "-y", "-f", "lavfi", "-i", QStringLiteral("testsrc=size=%1:rate=25").arg(size),
                  "-f", "lavfi", "-i", "sine=frequency=330", "-t", QString::number(seconds), "-c:v", "libx264",
                  "-preset", "ultrafast", "-c:a", "aac", "-movflags", "+faststart", path});
    EXPECT_TRUE(ffmpeg.waitForFinished(60000));
    EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    return path;
}

} // namespace lumivesta::test
