#pragma once

// The production network in tests: an authority and certificates made here, nginx as the
// TLS (1.2 and 1.3, HTTP/2) front of the development service with a plain "other server" on
// 127.0.0.2 that records what reaches it, and tinyproxy as the students' proxy. Every process
// listens on loopback on a port the system picked and ends with the test.

#include "support/TempDir.h"

#include <QFile>
#include <QHostInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>
#include <QThread>
#include <QUrl>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#endif

namespace lumivesta::test {

// A port nobody listens on right now, picked by the system. The caller's server binds it at
// once; nothing else on this machine asks for loopback ports in between.
inline quint16 freePort(const QHostAddress &address = QHostAddress::LocalHost)
{
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(address, 0));
    return probe.serverPort();
}

// The name of this machine, which resolves to a loopback address here (/etc/hosts), and
// which Qt, unlike "localhost" or 127.0.0.1, sends through a proxy.
inline QString machineName()
{
    return QHostInfo::localHostName();
}

// A child process that must not outlive the test program, however it ends.
inline void endsWithTheTest(QProcess &process)
{
#ifdef Q_OS_LINUX
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(127);
    });
#else
    Q_UNUSED(process);
#endif
}

// Test certificates made with OpenSSL: an authority, and server certificates it signs (or
// that sign themselves), for names and addresses of this machine.
class TestAuthority {
public:
    enum class Kind {
        Trusted,    // signed by the authority, valid now, for 127.0.0.1, localhost and this machine
        SelfSigned, // signs itself: nobody trusts it
        Expired,    // signed by the authority, ended yesterday
        OtherName,  // signed by the authority, for another host only
    };

    explicit TestAuthority(const QString &folder) : m_folder(folder)
    {
        m_key = newKey();
        m_cert = makeCertificate(m_key, nullptr, nullptr, QStringLiteral("Lumivesta Test Authority"), {}, -1, 30, true);
        writeCertificate(m_cert, authorityFile());
    }
    ~TestAuthority()
    {
        X509_free(m_cert);
        EVP_PKEY_free(m_key);
    }
    TestAuthority(const TestAuthority &) = delete;
    TestAuthority &operator=(const TestAuthority &) = delete;

    // The authority's certificate (PEM): what the app's ca_certificates setting names.
    QString authorityFile() const { return m_folder + QStringLiteral("/authority.pem"); }

    // Writes a server certificate and its key; returns {certificate file, key file}.
    std::pair<QString, QString> issue(Kind kind)
    {
        const QString name = QStringLiteral("server-%1").arg(int(kind));
        EVP_PKEY *key = newKey();
        QStringList alternatives{QStringLiteral("IP:127.0.0.1"), QStringLiteral("DNS:localhost"),
                                 QStringLiteral("DNS:") + machineName()};
        if (kind == Kind::OtherName)
            alternatives = {QStringLiteral("DNS:lessons.example.net")};
        X509 *cert = nullptr;
        switch (kind) {
        case Kind::Trusted:
        case Kind::OtherName:
            cert = makeCertificate(key, m_cert, m_key, name, alternatives, -1, 30, false);
            break;
        case Kind::SelfSigned:
            cert = makeCertificate(key, nullptr, nullptr, name, alternatives, -1, 30, false);
            break;
        case Kind::Expired:
            cert = makeCertificate(key, m_cert, m_key, name, alternatives, -30, -1, false);
            break;
        }
        const QString certFile = m_folder + QLatin1Char('/') + name + QStringLiteral(".pem");
        const QString keyFile = m_folder + QLatin1Char('/') + name + QStringLiteral(".key");
        writeCertificate(cert, certFile);
        FILE *out = std::fopen(QFile::encodeName(keyFile).constData(), "w");
        EXPECT_NE(out, nullptr);
        if (out) {
            PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
            std::fclose(out);
        }
        X509_free(cert);
        EVP_PKEY_free(key);
        return {certFile, keyFile};
    }

private:
    static EVP_PKEY *newKey() { return EVP_EC_gen("P-256"); }

    static void addExtension(X509 *cert, X509 *issuer, int nid, const QByteArray &value)
    {
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        X509V3_set_ctx(&context, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
        X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.constData());
        EXPECT_NE(extension, nullptr) << value.constData();
        if (extension) {
            X509_add_ext(cert, extension, -1);
            X509_EXTENSION_free(extension);
        }
    }

    // Valid from fromDays to toDays after now; signed by issuerKey, or by key itself.
    static X509 *makeCertificate(EVP_PKEY *key, X509 *issuer, EVP_PKEY *issuerKey, const QString &commonName,
                                 const QStringList &alternatives, int fromDays, int toDays, bool authority)
    {
        static long serial = 1;
        X509 *cert = X509_new();
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
        X509_gmtime_adj(X509_getm_notBefore(cert), long(fromDays) * 86400);
        X509_gmtime_adj(X509_getm_notAfter(cert), long(toDays) * 86400);
        X509_set_pubkey(cert, key);
        X509_NAME *subject = X509_get_subject_name(cert);
        const QByteArray cn = commonName.toUtf8();
        X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char *>(cn.constData()), -1, -1, 0);
        X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : subject);
        if (authority) {
            addExtension(cert, issuer, NID_basic_constraints, "critical,CA:TRUE");
            addExtension(cert, issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
        } else {
            addExtension(cert, issuer, NID_basic_constraints, "CA:FALSE");
            addExtension(cert, issuer, NID_ext_key_usage, "serverAuth");
            addExtension(cert, issuer, NID_subject_alt_name, alternatives.join(u',').toLatin1());
        }
        addExtension(cert, issuer, NID_subject_key_identifier, "hash");
        if (issuer)
            addExtension(cert, issuer, NID_authority_key_identifier, "keyid:always");
        EXPECT_GT(X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256()), 0);
        return cert;
    }

    static void writeCertificate(X509 *cert, const QString &file)
    {
        FILE *out = std::fopen(QFile::encodeName(file).constData(), "w");
        EXPECT_NE(out, nullptr);
        if (out) {
            PEM_write_X509(out, cert);
            std::fclose(out);
        }
    }

    QString m_folder;
    EVP_PKEY *m_key = nullptr;
    X509 *m_cert = nullptr;
};

// nginx, started with a configuration of the test's own, stopped with the test.
class Nginx {
public:
    Nginx(const QString &folder, const QString &httpBlock) : m_folder(folder)
    {
        QFile conf(folder + QStringLiteral("/nginx.conf"));
        EXPECT_TRUE(conf.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QTextStream(&conf)
            << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
            << "pid " << folder << "/nginx.pid;\nerror_log " << folder << "/error.log info;\n"
            << "events { worker_connections 256; }\nhttp {\n"
            << "  client_body_temp_path " << folder << "/body;\n  proxy_temp_path " << folder
            << "/proxy;\n  fastcgi_temp_path " << folder << "/fastcgi;\n  uwsgi_temp_path " << folder
            << "/uwsgi;\n  scgi_temp_path " << folder << "/scgi;\n"
            << "  types { video/mp4 mp4; application/json json; }\n"
            << "  log_format seen '$server_port $request_method $uri $status auth=[$http_authorization]';\n"
            << httpBlock << "}\n";
        conf.close();
        m_process.setProgram(QStringLiteral("nginx"));
        m_process.setArguments(
            {QStringLiteral("-c"), folder + QStringLiteral("/nginx.conf"), QStringLiteral("-p"), folder});
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(folder + QStringLiteral("/nginx.out"));
        endsWithTheTest(m_process);
        m_process.start();
        EXPECT_TRUE(m_process.waitForStarted(10000)) << "nginx did not start";
    }
    ~Nginx()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(2000);
    }

    // Waits until something listens on host:port (nginx binds after reading its files).
    static bool listening(const QString &host, quint16 port)
    {
        for (int i = 0; i < 200; ++i) {
            QTcpSocket probe;
            probe.connectToHost(host, port);
            if (probe.waitForConnected(100))
                return true;
            QThread::msleep(25);
        }
        return false;
    }

    QString errorLog() const
    {
        QFile file(m_folder + QStringLiteral("/error.log"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private:
    QString m_folder;
    QProcess m_process;
};

// The development service behind an https front (HTTP/2, TLS 1.2 and 1.3) with a
// certificate of the kind asked for, and beside it a plain "other server" on 127.0.0.2 that
// serves the files of a folder and records every request it gets, with its Authorization
// header if one came.
class TlsFront {
public:
    TlsFront(const QUrl &backend, TestAuthority &authority, TestAuthority::Kind kind, const QString &otherRoot = {})
    {
        m_port = freePort();
        m_otherPort = freePort(QHostAddress(QStringLiteral("127.0.0.2")));
        const auto [cert, key] = authority.issue(kind);
        const QString folder = m_dir.path();
        const QString root = otherRoot.isEmpty() ? folder : otherRoot;
        QString block;
        QTextStream http(&block);
        http << "  access_log " << folder << "/seen.log seen;\n"
             << "  server {\n"
             << "    listen 127.0.0.1:" << m_port << " ssl http2;\n"
             << "    server_name _;\n"
             << "    ssl_certificate " << cert << ";\n    ssl_certificate_key " << key << ";\n"
             << "    ssl_protocols TLSv1.2 TLSv1.3;\n"
             << "    client_max_body_size 16m;\n"
             << "    location / {\n"
             << "      proxy_pass " << backend.toString(QUrl::StripTrailingSlash) << ";\n"
             << "      proxy_http_version 1.1;\n"
             << "      proxy_buffering off;\n"
             << "      proxy_request_buffering off;\n"
             << "      proxy_read_timeout 120s;\n"
             << "      proxy_set_header Connection \"\";\n"
             << "    }\n"
             << "  }\n"
             << "  server {\n"
             << "    listen 127.0.0.2:" << m_otherPort << ";\n"
             << "    root " << root
             << ";\n"
             // A hop that sends the client back to the service, to the path given after /back.
             << "    location ~ ^/back(/.*)$ { return 302 " << backend.toString(QUrl::StripTrailingSlash)
             << "$1$is_args$args; }\n"
             << "  }\n";
        http.flush();
        m_nginx = std::make_unique<Nginx>(folder, block);
        EXPECT_TRUE(Nginx::listening(QStringLiteral("127.0.0.1"), m_port)) << m_nginx->errorLog().toStdString();
        EXPECT_TRUE(Nginx::listening(QStringLiteral("127.0.0.2"), m_otherPort)) << m_nginx->errorLog().toStdString();
    }

    quint16 port() const { return m_port; }
    // The front by address, and by this machine's name (which goes through a proxy).
    QUrl baseUrl() const { return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(m_port)); }
    QUrl namedBaseUrl() const { return QUrl(QStringLiteral("https://%1:%2").arg(machineName()).arg(m_port)); }
    QString otherOrigin() const { return QStringLiteral("http://127.0.0.2:%1").arg(m_otherPort); }

    // Every request either server saw, "port METHOD path status auth=[header]".
    QStringList seen() const
    {
        QFile log(m_dir.file(QStringLiteral("seen.log")));
        if (!log.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    QStringList seenByOther() const
    {
        return seen().filter(QRegularExpression(QStringLiteral("^%1 ").arg(m_otherPort)));
    }
    QStringList seenByFront() const { return seen().filter(QRegularExpression(QStringLiteral("^%1 ").arg(m_port))); }

private:
    TempDir m_dir;
    quint16 m_port = 0;
    quint16 m_otherPort = 0;
    std::unique_ptr<Nginx> m_nginx;
};

// tinyproxy on loopback: the proxy of a school or office network.
class ForwardProxy {
public:
    ForwardProxy()
    {
        m_port = freePort();
        QFile conf(m_dir.file(QStringLiteral("tinyproxy.conf")));
        EXPECT_TRUE(conf.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QTextStream(&conf) << "Port " << m_port << "\nListen 127.0.0.1\nTimeout 120\nMaxClients 50\n"
                           << "Allow 127.0.0.1\nLogLevel Connect\nLogFile \"" << m_dir.file(QStringLiteral("proxy.log"))
                           << "\"\nPidFile \"" << m_dir.file(QStringLiteral("proxy.pid")) << "\"\n";
        conf.close();
        m_process.setProgram(QStringLiteral("tinyproxy"));
        m_process.setArguments(
            {QStringLiteral("-d"), QStringLiteral("-c"), m_dir.file(QStringLiteral("tinyproxy.conf"))});
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(m_dir.file(QStringLiteral("tinyproxy.out")));
        endsWithTheTest(m_process);
        m_process.start();
        EXPECT_TRUE(m_process.waitForStarted(10000)) << "tinyproxy did not start";
        EXPECT_TRUE(Nginx::listening(QStringLiteral("127.0.0.1"), m_port));
    }
    ~ForwardProxy()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(2000);
    }

    QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    // The requests the proxy took (a CONNECT for each https connection through it).
    QStringList requests() const
    {
        QFile log(m_dir.file(QStringLiteral("proxy.log")));
        if (!log.open(QIODevice::ReadOnly))
            return {};
        QStringList lines;
        for (const QString &line : QString::fromUtf8(log.readAll()).split(u'\n'))
            if (line.contains(QLatin1String("Request (file descriptor")))
                lines << line.section(QStringLiteral("): "), 1);
        return lines;
    }

private:
    TempDir m_dir;
    quint16 m_port = 0;
    QProcess m_process;
};

} // namespace lumivesta::test
