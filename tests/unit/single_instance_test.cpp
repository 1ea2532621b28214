// One running app per account and preference store: a second claim with the same key hands
// its arguments to the first, another key is independent, a dead holder's lock is taken over.
#include "shell/SingleInstance.h"

#include "platform/IniPreferenceStore.h"
#include "support/TempDir.h"

#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTest>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace lumivesta;
using namespace lumivesta::test;

namespace {

std::unique_ptr<SingleInstance> instanceIn(const TempDir &dir, const QString &name)
{
    return SingleInstance::forPreferenceStore(dir.file(name + QStringLiteral(".ini")));
}

// A second start blocks while it hands over, as the program's second process does; the first
// answers on the event loop of this thread, so the second runs on a thread of its own.
SingleInstance::Claim claimFromAnotherThread(const QString &lockPath, const QString &serverName,
                                             const QStringList &arguments, int timeoutMs = 10000)
{
    std::atomic<bool> done = false;
    SingleInstance::Claim result = SingleInstance::Claim::Unavailable;
    std::thread second([&] {
        SingleInstance instance(lockPath, serverName);
        result = instance.claim(arguments, timeoutMs);
        done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, timeoutMs + 5000));
    second.join();
    return result;
}

// A process id that is certainly not running: one that just ended.
qint64 deadPid()
{
    QProcess process;
    process.start(QStringLiteral("true"), {});
    EXPECT_TRUE(process.waitForStarted());
    const qint64 pid = process.processId();
    EXPECT_TRUE(process.waitForFinished());
    return pid;
}

} // namespace

TEST(SingleInstance, SecondClaimWithTheSameKeyHandsItsArgumentsToTheFirst)
{
    TempDir dir;
    const auto first = instanceIn(dir, QStringLiteral("preferences"));
    ASSERT_EQ(first->claim({}), SingleInstance::Claim::First) << first->errorString().toStdString();
    QSignalSpy asked(first.get(), &SingleInstance::activationRequested);

    const QStringList arguments{QStringLiteral("--open"), QStringLiteral("lesson 7 ünïcode")};
    EXPECT_EQ(claimFromAnotherThread(first->lockPath(), first->serverName(), arguments),
              SingleInstance::Claim::HandedOver);
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked.count() == 1; }));
    EXPECT_EQ(asked.at(0).at(0).toStringList(), arguments);

    // The first keeps the lock and answers every later start, not only the first of them.
    EXPECT_EQ(claimFromAnotherThread(first->lockPath(), first->serverName(), {}), SingleInstance::Claim::HandedOver);
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked.count() == 2; }));
    EXPECT_TRUE(asked.at(1).at(0).toStringList().isEmpty());
}

TEST(SingleInstance, TheKeyIsTheStoreNotTheWayItsPathIsWritten)
{
    TempDir dir;
    const auto plain = SingleInstance::forPreferenceStore(dir.file(QStringLiteral("preferences.ini")));
    const auto roundabout = SingleInstance::forPreferenceStore(dir.file(QStringLiteral("sub/../preferences.ini")));
    const auto other = SingleInstance::forPreferenceStore(dir.file(QStringLiteral("other.ini")));
    EXPECT_EQ(plain->lockPath(), roundabout->lockPath());
    EXPECT_EQ(plain->serverName(), roundabout->serverName());
    EXPECT_NE(plain->lockPath(), other->lockPath());
    EXPECT_NE(plain->serverName(), other->serverName());
}

TEST(SingleInstance, AnotherStoreIsIndependent)
{
    TempDir dir;
    const auto first = instanceIn(dir, QStringLiteral("one"));
    const auto second = instanceIn(dir, QStringLiteral("two"));
    ASSERT_EQ(first->claim({}), SingleInstance::Claim::First);
    QSignalSpy asked(first.get(), &SingleInstance::activationRequested);
    EXPECT_EQ(second->claim({}), SingleInstance::Claim::First) << second->errorString().toStdString();
    EXPECT_EQ(asked.count(), 0);
}

TEST(SingleInstance, LockOfAProcessThatNoLongerRunsIsTakenOver)
{
    TempDir dir;
    const auto instance = instanceIn(dir, QStringLiteral("preferences"));
    const qint64 pid = deadPid();
    ASSERT_GT(pid, 0);
    // What a killed app leaves: its lock file naming it, and its socket's name still taken.
    QFile lock(instance->lockPath());
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.write(QByteArray::number(pid) + "\nlumivesta_app\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    lock.close();
    QFile socket(instance->serverName());
    ASSERT_TRUE(socket.open(QIODevice::WriteOnly));
    socket.close();

    ASSERT_EQ(instance->claim({}, 2000), SingleInstance::Claim::First) << instance->errorString().toStdString();
    QSignalSpy asked(instance.get(), &SingleInstance::activationRequested);
    EXPECT_EQ(claimFromAnotherThread(instance->lockPath(), instance->serverName(), {QStringLiteral("again")}),
              SingleInstance::Claim::HandedOver);
    EXPECT_TRUE(QTest::qWaitFor([&] { return asked.count() == 1; }));
}

TEST(SingleInstance, LockOfARunningProcessThatDoesNotAnswerIsNotTaken)
{
    TempDir dir;
    const auto instance = instanceIn(dir, QStringLiteral("preferences"));
    // This process is alive and holds the lock, but nothing listens.
    QLockFile held(instance->lockPath());
    ASSERT_TRUE(held.tryLock(0));
    EXPECT_EQ(instance->claim({}, 300), SingleInstance::Claim::Unavailable);
    EXPECT_FALSE(instance->errorString().isEmpty());
    EXPECT_TRUE(QFile::exists(instance->lockPath()));
}

TEST(SingleInstance, MalformedMessagesAreRefusedAndTheNextStartIsStillAnswered)
{
    TempDir dir;
    const auto first = instanceIn(dir, QStringLiteral("preferences"));
    ASSERT_EQ(first->claim({}), SingleInstance::Claim::First);
    QSignalSpy asked(first.get(), &SingleInstance::activationRequested);

    const QList<QByteArray> malformed{
        QByteArray("GET / HTTP/1.1\r\n\r\n"),                              // not our marker
        QByteArray::fromHex("4c564131") + QByteArray::fromHex("7fffffff"), // a size past the bound
        QByteArray::fromHex("4c564131") + QByteArray::fromHex("00000004") + QByteArray("\xff\xff\xff\x7f", 4),
    };
    for (const QByteArray &message : malformed) {
        QLocalSocket socket;
        socket.connectToServer(first->serverName());
        ASSERT_TRUE(socket.waitForConnected(2000));
        socket.write(message);
        socket.flush();
        EXPECT_TRUE(QTest::qWaitFor([&] { return socket.state() == QLocalSocket::UnconnectedState; }))
            << message.toHex().toStdString();
        EXPECT_EQ(socket.bytesAvailable(), 0);
    }
    EXPECT_EQ(asked.count(), 0);

    EXPECT_EQ(claimFromAnotherThread(first->lockPath(), first->serverName(), {}), SingleInstance::Claim::HandedOver);
    EXPECT_TRUE(QTest::qWaitFor([&] { return asked.count() == 1; }));
}

TEST(SingleInstance, TheAppCanStillWriteTheStoreItGuards)
{
    TempDir dir;
    const QString file = dir.file(QStringLiteral("preferences.ini"));
    const auto instance = SingleInstance::forPreferenceStore(file);
    ASSERT_EQ(instance->claim({}), SingleInstance::Claim::First);
    // The store takes a lock file of its own while it writes: the two must not be one file.
    IniPreferenceStore store(file);
    store.setValue(QStringLiteral("written"), QStringLiteral("yes"));
    EXPECT_EQ(IniPreferenceStore(file).value(QStringLiteral("written")), QStringLiteral("yes"));
}

TEST(SingleInstance, AnotherStoreOnTheSameLessonFolderIsRefusedUntilTheFirstEnds)
{
    TempDir dir;
    const QString documents = dir.file(QStringLiteral("Documents"));
    auto first = SingleInstance::forPreferenceStore(dir.file(QStringLiteral("one.ini")), documents);
    ASSERT_EQ(first->claim({}), SingleInstance::Claim::First) << first->errorString().toStdString();

    const auto sameFolder = SingleInstance::forPreferenceStore(dir.file(QStringLiteral("two.ini")), documents);
    EXPECT_EQ(sameFolder->claim({}, 300), SingleInstance::Claim::Unavailable);
    EXPECT_TRUE(sameFolder->errorString().contains(documents)) << sameFolder->errorString().toStdString();
    // Refused whole: it keeps no lock on its own store either.
    EXPECT_FALSE(QFile::exists(sameFolder->lockPath()));

    const auto otherFolder = SingleInstance::forPreferenceStore(dir.file(QStringLiteral("three.ini")),
                                                                dir.file(QStringLiteral("Elsewhere")));
    EXPECT_EQ(otherFolder->claim({}), SingleInstance::Claim::First) << otherFolder->errorString().toStdString();

    first.reset();
    EXPECT_EQ(sameFolder->claim({}), SingleInstance::Claim::First) << sameFolder->errorString().toStdString();
}
