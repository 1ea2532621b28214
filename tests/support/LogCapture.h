#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QtGlobal>
#include <algorithm>

namespace lumivesta::test {

// Every log line the app writes while a test runs, as the program prints it ("[category]
// message", the pattern the program's start sets), passed on to the handler before it.
class LogCapture {
public:
    LogCapture()
    {
        qSetMessagePattern(QStringLiteral("%{if-category}[%{category}] %{endif}%{message}"));
        s_current = this;
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }
    // Whether a line written so far contains the text.
    bool contains(const QString &text) const
    {
        QMutexLocker lock(&m_mutex);
        return std::any_of(m_lines.begin(), m_lines.end(), [&](const QString &line) { return line.contains(text); });
    }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_lines.clear();
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (auto *self = s_current) {
            QMutexLocker lock(&self->m_mutex);
            self->m_lines << qFormatLogMessage(type, context, message);
        }
        if (s_current && s_current->m_previous)
            s_current->m_previous(type, context, message);
    }

    static inline LogCapture *s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QStringList m_lines;
};

} // namespace lumivesta::test
