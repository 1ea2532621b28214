#pragma once

#include "support/TempDir.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHash>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSocketNotifier>
#include <QTest>
#include <QUrl>
#include <memory>
#include <optional>

#ifdef Q_OS_LINUX
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>
#endif

namespace lumivesta::test {

// A headless chromium that stays on the page it opened and is driven over its DevTools
// protocol on a pipe (file descriptors 3 and 4 of the browser, so no port is opened): a test
// can wait for the page to show something and press its buttons with the mouse, as a student
// would, while the app under test keeps running on the event loop. Linux only.
class ChromiumDevTools {
public:
    explicit ChromiumDevTools(QString program) : m_program(std::move(program)) {}
    ~ChromiumDevTools()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
        m_notifier.reset();
        for (int fd : {m_toBrowser, m_fromBrowser}) {
            if (fd >= 0)
                ::close(fd);
        }
    }

    // Starts the browser; false (with why) when it does not answer on its pipe.
    bool start(QString *why)
    {
#ifdef Q_OS_LINUX
        int toBrowser[2], fromBrowser[2];
        if (::pipe2(toBrowser, O_CLOEXEC) != 0 || ::pipe2(fromBrowser, O_CLOEXEC) != 0) {
            *why = QStringLiteral("no pipe for the DevTools protocol");
            return false;
        }
        m_toBrowser = toBrowser[1];
        m_fromBrowser = fromBrowser[0];
        const int childIn = toBrowser[0], childOut = fromBrowser[1];
        const pid_t parent = ::getpid();
        // Only async-signal-safe calls between fork and exec. dup2 onto the same number keeps
        // close-on-exec, so that case clears it by hand.
        m_process.setChildProcessModifier([childIn, childOut, parent] {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(127);
            const int in = childIn == 4 ? ::dup(childIn) : childIn;
            const int out = childOut == 3 ? ::dup(childOut) : childOut;
            for (const auto &[from, to] : {std::pair{in, 3}, std::pair{out, 4}}) {
                if (from == to)
                    ::fcntl(to, F_SETFD, 0);
                else
                    ::dup2(from, to);
            }
        });
        m_process.setProgram(m_program);
        m_process.setArguments({QStringLiteral("--headless"), QStringLiteral("--no-sandbox"),
                                QStringLiteral("--disable-gpu"), QStringLiteral("--disable-quic"),
                                QStringLiteral("--no-first-run"), QStringLiteral("--disable-background-networking"),
                                QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
                                QStringLiteral("--remote-debugging-pipe"),
                                QStringLiteral("--user-data-dir=") + m_profile.path(), QStringLiteral("about:blank")});
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(m_profile.file(QStringLiteral("chromium.log")));
        m_process.start();
        const bool started = m_process.waitForStarted(10000);
        ::close(childIn);
        ::close(childOut);
        if (!started) {
            *why = QStringLiteral("chromium did not start");
            return false;
        }
        ::fcntl(m_fromBrowser, F_SETFL, ::fcntl(m_fromBrowser, F_GETFL) | O_NONBLOCK);
        m_notifier = std::make_unique<QSocketNotifier>(m_fromBrowser, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { readMessages(); });
        if (!command(QStringLiteral("Browser.getVersion"))) {
            *why = QStringLiteral("chromium does not answer on its DevTools pipe");
            return false;
        }
        return true;
#else
        *why = QStringLiteral("the DevTools pipe is set up for Linux only");
        return false;
#endif
    }

    // Opens the address in a tab of its own, which the page commands below then act on.
    bool open(const QUrl &url)
    {
        const auto created = command(QStringLiteral("Target.createTarget"),
                                     {{"url", url.toString(QUrl::FullyEncoded)}});
        if (!created)
            return false;
        const auto attached = command(QStringLiteral("Target.attachToTarget"),
                                      {{"targetId", created->value("targetId")}, {"flatten", true}});
        if (!attached)
            return false;
        m_session = attached->value("sessionId").toString();
        return !m_session.isEmpty();
    }

    // The value of a script run in the page (none when it could not run).
    std::optional<QJsonValue> evaluate(const QString &script)
    {
        const auto answer = command(QStringLiteral("Runtime.evaluate"),
                                    {{"expression", script}, {"returnByValue", true}}, m_session);
        if (!answer || answer->contains("exceptionDetails"))
            return std::nullopt;
        return answer->value("result").toObject().value("value");
    }

    // Waits until the script's value in the page is true.
    bool waitFor(const QString &condition, int timeoutMs = 30000)
    {
        return QTest::qWaitFor([&] { return evaluate(condition).value_or(false).toBool(); }, timeoutMs);
    }

    // Presses the element with this id with the mouse, at its centre, once it is on the page.
    bool click(const QString &elementId)
    {
        const QString element = QStringLiteral("document.getElementById('%1')").arg(elementId);
        if (!waitFor(element + QStringLiteral(" !== null")))
            return false;
        const auto centre = evaluate(QStringLiteral("(function(){var r=%1.getBoundingClientRect();"
                                                    "return {x:r.left+r.width/2,y:r.top+r.height/2};})()")
                                         .arg(element));
        if (!centre)
            return false;
        const QJsonObject at = centre->toObject();
        for (const char *type : {"mousePressed", "mouseReleased"}) {
            if (!command(
                    QStringLiteral("Input.dispatchMouseEvent"),
                    {{"type", type}, {"x", at.value("x")}, {"y", at.value("y")}, {"button", "left"}, {"clickCount", 1}},
                    m_session))
                return false;
        }
        return true;
    }

    // What the tab shows, as a picture (null when it could not be taken).
    QImage screenshot()
    {
        const auto shot = command(QStringLiteral("Page.captureScreenshot"), {{"format", "png"}}, m_session);
        if (!shot)
            return {};
        return QImage::fromData(QByteArray::fromBase64(shot->value("data").toString().toLatin1()), "PNG");
    }

    // A command's result; none when the browser refused it or did not answer in time.
    std::optional<QJsonObject> command(const QString &method, const QJsonObject &params = {},
                                       const QString &session = {})
    {
        const int id = ++m_lastId;
        QJsonObject message{{"id", id}, {"method", method}, {"params", params}};
        if (!session.isEmpty())
            message.insert("sessionId", session);
        QByteArray bytes = QJsonDocument(message).toJson(QJsonDocument::Compact);
        bytes.append('\0');
        for (qsizetype sent = 0; sent < bytes.size();) {
            const ssize_t n = ::write(m_toBrowser, bytes.constData() + sent, size_t(bytes.size() - sent));
            if (n <= 0)
                return std::nullopt;
            sent += n;
        }
        if (!QTest::qWaitFor([&] { return m_answers.contains(id); }, 30000))
            return std::nullopt;
        const QJsonObject answer = m_answers.take(id);
        if (answer.contains("error"))
            return std::nullopt;
        return answer.value("result").toObject();
    }

private:
    void readMessages()
    {
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::read(m_fromBrowser, chunk, sizeof chunk);
            if (n <= 0)
                break;
            m_pending.append(chunk, n);
        }
        for (qsizetype end; (end = m_pending.indexOf('\0')) >= 0;) {
            const QJsonObject message = QJsonDocument::fromJson(m_pending.left(end)).object();
            m_pending.remove(0, end + 1);
            // Events (no id) are not waited for.
            if (message.contains("id"))
                m_answers.insert(message.value("id").toInt(), message);
        }
    }

    QString m_program;
    TempDir m_profile;
    QProcess m_process;
    int m_toBrowser = -1;
    int m_fromBrowser = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QByteArray m_pending;
    QHash<int, QJsonObject> m_answers;
    int m_lastId = 0;
    QString m_session;
};

} // namespace lumivesta::test
