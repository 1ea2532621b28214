#include "shell/SingleInstance.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QThread>
#include <optional>

#if !defined(_WIN32)
#include <unistd.h>
#endif

Q_LOGGING_CATEGORY(lcSingleInstance, "SingleInstance")

namespace lumivesta {

namespace {

// A message is a marker and the arguments; the answer is one byte. A peer is another start of
// the same user, but it is still read with a bound, never trusted to end its message.
constexpr quint32 kMagic = 0x4c56'4131; // "LVA1"
constexpr qint64 kMaxMessage = 64 * 1024;
constexpr char kAccepted = 'A';

QString currentUser()
{
#if defined(_WIN32)
    return qEnvironmentVariable("USERDOMAIN") + QLatin1Char('\\') + qEnvironmentVariable("USERNAME");
#else
    return QString::number(::getuid());
#endif
}

// Each argument as UTF-8 followed by a NUL (a command line argument holds none): a length or
// count from the peer is never what memory is set aside by.
QByteArray encode(const QStringList &arguments)
{
    QByteArray payload;
    for (const QString &argument : arguments)
        payload.append(argument.toUtf8()).append('\0');
    QByteArray message;
    QDataStream frame(&message, QIODevice::WriteOnly);
    frame << kMagic << quint32(payload.size());
    return message + payload;
}

std::optional<QStringList> decode(const QByteArray &payload)
{
    if (payload.isEmpty())
        return QStringList();
    if (!payload.endsWith('\0'))
        return std::nullopt;
    QStringList arguments;
    for (const QByteArray &part : payload.chopped(1).split('\0'))
        arguments.append(QString::fromUtf8(part));
    return arguments;
}

} // namespace

SingleInstance::SingleInstance(QString lockPath, QString serverName, QObject *parent)
    : QObject(parent), m_lockPath(std::move(lockPath)), m_serverName(std::move(serverName)), m_lock(m_lockPath)
{
    // A running app holds its lock however long it runs: only a lock whose process is gone is
    // stale, never one that is merely old.
    m_lock.setStaleLockTime(0);
    // Only this user may hand a running app arguments.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server.nextPendingConnection())
            receive(socket);
    });
}

SingleInstance::~SingleInstance() = default;

std::unique_ptr<SingleInstance> SingleInstance::forPreferenceStore(const QString &preferencesFile,
                                                                   const QString &documentsFolder, QObject *parent)
{
    const QFileInfo info(preferencesFile);
    QDir().mkpath(info.absolutePath());
    // The same store reached by another spelling of its path is the same store.
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    const QString store = (folder.isEmpty() ? info.absolutePath() : folder) + QLatin1Char('/') + info.fileName();
    const QByteArray key = QCryptographicHash::hash((currentUser() + QLatin1Char('\n') + store).toUtf8(),
                                                    QCryptographicHash::Sha256)
                               .toHex()
                               .left(24);
    QString server = QStringLiteral("lumivesta-") + QString::fromLatin1(key);
#if !defined(_WIN32)
    // The user's own runtime folder (mode 0700): a name in the shared temporary folder could
    // be taken first by another account.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty())
        server = runtime + QLatin1Char('/') + server;
#endif
    // Not "<store>.lock": the store's own writes lock that name for a moment each time.
    auto instance = std::make_unique<SingleInstance>(store + QStringLiteral(".running"), server, parent);
    if (!documentsFolder.isEmpty()) {
        // Beside the lesson folder, not in it: what the download manager finds in there and
        // no index lists, it deletes.
        QDir().mkpath(documentsFolder);
        const QString canonical = QFileInfo(documentsFolder).canonicalFilePath();
        instance->guardAlso((canonical.isEmpty() ? QDir::cleanPath(documentsFolder) : canonical)
                            + QStringLiteral("/.lumivesta-lessons.running"));
    }
    return instance;
}

void SingleInstance::guardAlso(const QString &lockPath)
{
    auto guard = std::make_unique<QLockFile>(lockPath);
    guard->setStaleLockTime(0);
    m_guards.push_back(std::move(guard));
}

SingleInstance::Claim SingleInstance::claim(const QStringList &arguments, int answerTimeoutMs)
{
    m_error.clear();
    const QDeadlineTimer deadline(answerTimeoutMs);
    for (;;) {
        if (m_lock.tryLock(0)) {
            if (lockGuards() && listen())
                return Claim::First;
            for (const auto &guard : m_guards)
                guard->unlock();
            m_lock.unlock();
            return Claim::Unavailable;
        }
        if (m_lock.error() != QLockFile::LockFailedError) {
            m_error = QStringLiteral("Cannot create the lock file %1").arg(m_lockPath);
            return Claim::Unavailable;
        }
        if (handOver(arguments, int(qMax<qint64>(1, deadline.remainingTime()))))
            return Claim::HandedOver;
        // The holder may be between taking the lock and listening, or may have just ended:
        // try both ways again until the time is up.
        if (deadline.hasExpired()) {
            if (m_error.isEmpty())
                m_error = QStringLiteral("Another start holds %1 and does not answer").arg(m_lockPath);
            return Claim::Unavailable;
        }
        QThread::msleep(50);
    }
}

bool SingleInstance::lockGuards()
{
    for (const auto &guard : m_guards) {
        if (guard->isLocked() || guard->tryLock(0))
            continue;
        m_error = guard->error() == QLockFile::LockFailedError
                      ? QStringLiteral(
                            "The lessons in %1 are in use by Lumivesta running with another preference store")
                            .arg(QFileInfo(guard->fileName()).absolutePath())
                      : QStringLiteral("Cannot create the lock file %1").arg(guard->fileName());
        return false;
    }
    return true;
}

bool SingleInstance::listen()
{
    // A socket left behind by a process that was killed would refuse the name; the lock says
    // no one else uses it.
    QLocalServer::removeServer(m_serverName);
    if (m_server.listen(m_serverName))
        return true;
    m_error = QStringLiteral("Cannot listen on %1: %2").arg(m_serverName, m_server.errorString());
    return false;
}

bool SingleInstance::handOver(const QStringList &arguments, int answerTimeoutMs)
{
    const QDeadlineTimer deadline(answerTimeoutMs);
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    if (!socket.waitForConnected(int(qMax<qint64>(1, deadline.remainingTime()))))
        return false;
    socket.write(encode(arguments));
    if (!socket.waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime()))))
        return false;
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))) {
            m_error = QStringLiteral("The running app did not confirm: %1").arg(socket.errorString());
            return false;
        }
    }
    char answer = 0;
    socket.getChar(&answer);
    socket.disconnectFromServer();
    return answer == kAccepted;
}

void SingleInstance::receive(QLocalSocket *socket)
{
    socket->setParent(this);
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    const auto read = [this, socket] {
        if (socket->bytesAvailable() < 8)
            return;
        QDataStream frame(socket->peek(8));
        quint32 magic = 0;
        quint32 size = 0;
        frame >> magic >> size;
        if (magic != kMagic || size > kMaxMessage) {
            qCWarning(lcSingleInstance) << "Refused a malformed message from another start";
            socket->abort();
            return;
        }
        if (socket->bytesAvailable() < 8 + qint64(size))
            return;
        socket->skip(8);
        const std::optional<QStringList> arguments = decode(socket->read(size));
        if (!arguments) {
            qCWarning(lcSingleInstance) << "Refused a malformed message from another start";
            socket->abort();
            return;
        }
        socket->putChar(kAccepted);
        socket->flush();
        qCInfo(lcSingleInstance).noquote()
            << QStringLiteral("Another start asked for the window (%1 arguments)").arg(arguments->size());
        emit activationRequested(*arguments);
    };
    connect(socket, &QLocalSocket::readyRead, socket, read);
    // What came before the connection above announces no more reads.
    read();
}

} // namespace lumivesta
