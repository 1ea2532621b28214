/*
 * Starts one headless browser process per opened address and later reads the page that process
 * printed on its standard output. open() logs the address, lets `rewrite` pick the target and
 * returns once the process runs; finalPage() then waits for the newest process and collects its
 * output. Processes of one object share a single profile directory and stay in a list until the
 * destructor ends them. `rewrite` and `extraArguments` are read during open(), so they have to be
 * set before it.
 */
#pragma once

#include "platform/SystemServices.h"
#include "support/TempDir.h"

#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <functional>

namespace lumivesta::test {

// The first name found on the PATH wins; an empty result is what starts() reports as no browser.
inline QString chromiumProgram()
{
    for (const char *name : {"chromium", "chromium-browser"}) {
        const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!found.isEmpty())
            return found;
    }
    return {};
}

// The browser: each address opens in a headless chromium of its own profile, which prints the
// page it ends on once its scripts have had their time. `rewrite` may send it elsewhere.
class Chromium : public UrlOpener {
public:
    explicit Chromium(QString program) : m_program(std::move(program)) {}
    ~Chromium() override
    {
        // This body runs before the members are destroyed, so the browsers are killed while their
        // profile directory still exists.
        for (QProcess *p : std::as_const(m_processes)) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
            delete p;
        }
    }

    bool open(const QUrl &url) override
    {
        // Logged before `rewrite`, so tests see the address the app asked for.
        opened << url;
        const QUrl target = rewrite ? rewrite(url) : url;
        auto *process = new QProcess;
        m_processes << process;
        process->setProgram(m_program);
        // --dump-dom makes the browser print the DOM and exit, which finalPage() relies on.
        const QStringList switches{QStringLiteral("--headless"),
                                   QStringLiteral("--no-sandbox"),
                                   QStringLiteral("--disable-gpu"),
                                   QStringLiteral("--disable-quic"),
                                   QStringLiteral("--no-first-run"),
                                   QStringLiteral("--disable-background-networking"),
                                   QStringLiteral("--disable-component-update"),
                                   QStringLiteral("--disable-sync"),
                                   QStringLiteral("--user-data-dir=") + m_profile.path(),
                                   QStringLiteral("--virtual-time-budget=5000"),
                                   QStringLiteral("--dump-dom")};
        process->setArguments(switches + extraArguments + QStringList{target.toString(QUrl::FullyEncoded)});
        process->start();
        // True means the process started within 10 seconds, not that the page has loaded.
        return process->waitForStarted(10000);
    }

    // What the browser showed last, once it has exited.
    QString finalPage()
    {
        if (m_processes.isEmpty())
            return {};
        QProcess *last = m_processes.last();
        // Blocks without running this thread's event loop. The read drains the output, so a second
        // call for the same process returns an empty string.
        last->waitForFinished(60000);
        return QString::fromUtf8(last->readAllStandardOutput());
    }

    // Whether chromium starts and shows a page on this machine at all.
    static bool starts(const QString &program, QString *why)
    {
        if (program.isEmpty()) {
            *why = QStringLiteral("no chromium on this machine (scripts/install-deps installs it)");
            return false;
        }
        // Declared before the probe, so it is destroyed after it.
        TempDir profile;
        QProcess probe;
        probe.start(program,
                    {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                     QStringLiteral("--no-first-run"), QStringLiteral("--disable-background-networking"),
                     QStringLiteral("--user-data-dir=") + profile.path(), QStringLiteral("--dump-dom"),
                     QStringLiteral("data:text/html,<p>ready</p>")});
        // The data: address needs no network, so this tests the browser alone.
        if (!probe.waitForFinished(60000) || !probe.readAllStandardOutput().contains("ready")) {
            probe.kill();
            *why = QStringLiteral("chromium does not start here: ")
                   + QString::fromUtf8(probe.readAllStandardError().left(400));
            return false;
        }
        return true;
    }

    std::function<QUrl(const QUrl &)> rewrite;
    QList<QUrl> opened;
    QStringList extraArguments; // more of chromium's switches, before the address

private:
    QString m_program;
    TempDir m_profile;
    // Owned here and deleted in the destructor; the last entry is the newest.
    QList<QProcess *> m_processes;
};

} // namespace lumivesta::test
