#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#endif

#include "support/TempDir.h"

#ifndef LV_DEVSERVICE_PATH
#error "LV_DEVSERVICE_PATH must name the lumivesta-devservice program"
#endif

namespace lumivesta::test {

// The development course service as a child process on a loopback port it picks, with a
// data folder of its own. Stopped when this object goes.
class DevService {
public:
    explicit DevService(QStringList extraArgs = {QStringLiteral("--no-media")}) : m_extraArgs(std::move(extraArgs))
    {
        EXPECT_TRUE(m_data.isValid());
        launch(QStringLiteral("0"), m_extraArgs);
    }

    // Stops the service process (a real stop: its port closes), as a server that goes down.
    void stop()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(2000);
        m_ready = false;
    }
    // Starts it again on the same port, data folder and admin token: the server came back.
    bool startAgain()
    {
        launch(QString::number(m_port),
               m_extraArgs + QStringList{QStringLiteral("--admin-token"), QString::fromLatin1(m_adminToken)});
        return ready();
    }

    ~DevService()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(2000);
    }

    bool ready() const { return m_ready && m_port > 0; }
    // The service's own data folder (its database and the lesson files it serves).
    QString dataPath() const { return m_data.path(); }
    quint16 port() const { return quint16(m_port); }
    QUrl baseUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port)); }
    // The payment gateway stand-in's key id, and its hosted checkout page.
    QString gatewayKeyId() const { return m_gatewayKey.value(0); }
    QUrl gatewayCheckoutUrl() const { return QUrl(baseUrl().toString() + QStringLiteral("/dev-gateway/checkout")); }

    // Calls the admin API (fault switches and state changes) with plain blocking HTTP, so a
    // test can set the stage without running the event loop.
    QJsonObject admin(const QByteArray &method, const QString &path, const QByteArray &body = {}) const
    {
        QProcess curl;
        QStringList args{QStringLiteral("-sS"),
                         QStringLiteral("-X"),
                         QString::fromLatin1(method),
                         QStringLiteral("-H"),
                         QStringLiteral("X-Admin-Token: ") + QString::fromLatin1(m_adminToken),
                         QStringLiteral("-H"),
                         QStringLiteral("Content-Type: application/json")};
        if (!body.isEmpty())
            args << QStringLiteral("--data-binary") << QStringLiteral("@-");
        args << baseUrl().toString() + path;
        curl.start(QStringLiteral("curl"), args);
        curl.write(body);
        curl.closeWriteChannel();
        curl.waitForFinished(30000);
        const QByteArray answer = curl.readAllStandardOutput();
        return QJsonDocument::fromJson(answer).object();
    }

    // A fault: see devservice/README.md for the fields.
    void fault(const QJsonObject &spec) const
    {
        admin("POST", QStringLiteral("/admin/faults"), QJsonDocument(spec).toJson(QJsonDocument::Compact));
    }
    void clearFaults() const { admin("DELETE", QStringLiteral("/admin/faults")); }
    // Whether every fault set so far has been used up (requests took each one its times).
    bool faultsUsedUp() const
    {
        return admin("GET", QStringLiteral("/admin/faults")).value(QLatin1String("faults")).toArray().isEmpty();
    }

    static constexpr auto enrolledEmail = "student@lumivesta.dev";
    static constexpr auto enrolledPassword = "learn-trading-2026";
    static constexpr auto guestEmail = "guest@lumivesta.dev";
    static constexpr auto guestPassword = "just-looking-2026";

private:
    void launch(const QString &portArg, const QStringList &extraArgs)
    {
        m_process.setProgram(QStringLiteral(LV_DEVSERVICE_PATH));
        m_process.setArguments(QStringList{QStringLiteral("--port"), portArg, QStringLiteral("--data"), m_data.path()}
                               + extraArgs);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setStandardErrorFile(m_data.filePath(QStringLiteral("service.log")), QIODevice::Append);
#ifdef Q_OS_LINUX
        // The service must not outlive a test program that crashed or killed itself before
        // this destructor could stop it. Only async-signal-safe calls between fork and exec.
        const pid_t parent = ::getpid();
        m_process.setChildProcessModifier([parent] {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent)
                ::_exit(127);
        });
#endif
        m_process.start();
        if (!m_process.waitForStarted(10000)) {
            ADD_FAILURE() << "the development service did not start";
            return;
        }
        // Start-up lines: the port, the admin token, the demo accounts, then "ready".
        int firstLine = 0;
        while (!m_ready) {
            if (!m_process.canReadLine() && !m_process.waitForReadyRead(60000)) {
                ADD_FAILURE() << "the development service never became ready";
                return;
            }
            while (m_process.canReadLine()) {
                const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
                if (firstLine++ == 0)
                    m_port = line.toInt();
                else if (line.startsWith(QLatin1String("admin-token: ")))
                    m_adminToken = line.mid(13).toLatin1();
                else if (line.startsWith(QLatin1String("gateway-key: ")))
                    m_gatewayKey = line.mid(13).split(u' ');
                else if (line == u"ready")
                    m_ready = true;
            }
        }
    }

    QStringList m_extraArgs;
    QTemporaryDir m_data;
    QProcess m_process;
    int m_port = 0;
    QByteArray m_adminToken;
    QStringList m_gatewayKey;
    bool m_ready = false;
};

// A suite whose tests share one development service, started before its first test and
// stopped after its last. Suite is the suite itself (each gets a service of its own); it may
// declare a public `static QStringList serviceArguments()` to start the service differently,
// for example serving lesson videos it makes in mediaFolder().
template <typename Suite>
class DevServiceSuite : public ::testing::Test {
protected:
    static QStringList serviceArguments() { return {QStringLiteral("--no-media")}; }
    static QStringList servingMediaFrom(const QString &folder)
    {
        return {QStringLiteral("--no-media"), QStringLiteral("--media-dir"), folder};
    }
    // A folder of the suite's own, removed with the service.
    static TempDir &mediaFolder()
    {
        if (!s_media)
            s_media = new TempDir;
        return *s_media;
    }
    static void SetUpTestSuite()
    {
        service = new DevService(Suite::serviceArguments());
        ASSERT_TRUE(service->ready());
    }
    static void TearDownTestSuite()
    {
        delete service;
        service = nullptr;
        delete s_media;
        s_media = nullptr;
    }
    static inline DevService *service = nullptr;

private:
    static inline TempDir *s_media = nullptr;
};

} // namespace lumivesta::test
