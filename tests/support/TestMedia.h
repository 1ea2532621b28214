#pragma once

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <gtest/gtest.h>

namespace lumivesta::test {

// A real lesson video made with ffmpeg from a lavfi picture source: H.264/AAC with its index at
// the front, as the service serves them.
inline QString makeVideoFrom(const QString &path, int seconds, const QString &pictureSource)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-loglevel",
                                            "error",
                                            "-y",
                                            "-f",
                                            "lavfi",
                                            "-i",
                                            pictureSource,
                                            "-f",
                                            "lavfi",
                                            "-i",
                                            "sine=frequency=330",
                                            "-t",
                                            QString::number(seconds),
                                            "-c:v",
                                            "libx264",
                                            "-preset",
                                            "ultrafast",
                                            "-c:a",
                                            "aac",
                                            "-movflags",
                                            "+faststart",
                                            path});
    EXPECT_TRUE(ffmpeg.waitForFinished(60000));
    EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    return path;
}

// A colour test pattern, so a drawn frame is easy to tell from a black box.
inline QString makeLessonVideo(const QString &path, int seconds, const QString &size = QStringLiteral("320x180"))
{
    return makeVideoFrom(path, seconds, QStringLiteral("testsrc=size=%1:rate=25").arg(size));
}

// A picture whose every mirror image differs: the top half red, the bottom half blue, and a
// green marker over the top-left corner (the left fifth of the width, the top quarter of the
// height). Turned upside down the marker is bottom-left; mirrored sideways, top-right.
inline QString makeOrientationVideo(const QString &path, int seconds, const QString &size = QStringLiteral("640x360"))
{
    return makeVideoFrom(path, seconds,
                         QStringLiteral("color=c=red:size=%1:rate=25,"
                                        "drawbox=x=0:y=ih/2:w=iw:h=ih/2:color=blue:t=fill,"
                                        "drawbox=x=0:y=0:w=iw/5:h=ih/4:color=lime:t=fill")
                             .arg(size));
}

} // namespace lumivesta::test
