/*
 * Collects Qt log messages for a test by swapping in its own process-wide message handler for the
 * lifetime of one object, which the static handler reaches through a shared pointer.
 */
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <string>
#include <vector>

namespace lumivesta::test {

// The warnings and worse written while it lives, as "[category] message", those of one
// category only when it is given one.
class WarningLog {
public:
    explicit WarningLog(const char *category = nullptr)
        : m_category(category), m_previous(qInstallMessageHandler(&WarningLog::handle))
    {
        s_current = this;
    }
    ~WarningLog()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    // A copy's destructor would restore the previous handler and clear s_current while the first
    // log still lives.
    WarningLog(const WarningLog &) = delete;
    WarningLog &operator=(const WarningLog &) = delete;

    std::vector<std::string> lines;

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        WarningLog *self = s_current;
        // s_current is still null for a message that arrives between the handler's installation
        // and the constructor's body.
        if (!self || type == QtDebugMsg || type == QtInfoMsg)
            return;
        // A null m_category, from the default argument, lets every category through.
        if (!self->m_category.isNull() && self->m_category != context.category)
            return;
        // qWarning("no file") gives "[default] no file". Both arguments go into one arg call, so a
        // "%1" inside the message stays as written.
        self->lines.push_back(
            QStringLiteral("[%1] %2").arg(QString::fromUtf8(context.category), message).toStdString());
    }

    // Qt's handler is a plain function pointer with no user data, hence a static.
    static inline WarningLog *s_current = nullptr;
    QByteArray m_category;
    QtMessageHandler m_previous;
};

} // namespace lumivesta::test
