#pragma once

#include <QObject>
#include <QPointer>
#include <memory>

class QQmlEngine;

namespace lumivesta {

class AppServices;
class AuthProvider;
class InAppUpdateService;
class SecurityService;
class DownloadManager;
class DrmStreamProxy;
class CurriculumProvider;
class ThemeProvider;

// The root: makes the shared state holders available to every screen. Each holder is created
// the first time a screen reads it and lives as long as the root.
class LumivestaApp : public QObject {
    Q_OBJECT

public:
    explicit LumivestaApp(AppServices &services, QObject *parent = nullptr);
    ~LumivestaApp() override;

    AppServices &services() { return m_services; }

    // In the order the root registers them.
    ThemeProvider *themeProvider();
    AuthProvider *authProvider();
    CurriculumProvider *curriculumProvider();
    DownloadManager *downloadManager();
    // The one loopback stream proxy of the process, for the player.
    DrmStreamProxy *drmStreamProxy();

    // Services the screens call, made on first use.
    SecurityService &securityService();
    InAppUpdateService *inAppUpdateService();

    // The holder of that class name ("AuthProvider", ...), for the QML singleton factories of
    // other subsystems (shell/RootAccess.h); null for an unknown name.
    Q_INVOKABLE QObject *holder(const QString &name);

    // Lets the QML singletons of this engine find their root.
    void attachTo(QQmlEngine &engine);
    static LumivestaApp *fromEngine(QQmlEngine *engine);

private:
    // The student signed out (or was signed out): each holder, and the plain last-played
    // entries, forget them.
    void forgetStudent();
    void welcomeStudent();

    AppServices &m_services;
    ThemeProvider *m_themeProvider = nullptr;
    AuthProvider *m_authProvider = nullptr;
    std::unique_ptr<SecurityService> m_securityService;
    InAppUpdateService *m_inAppUpdateService = nullptr;
    CurriculumProvider *m_curriculumProvider = nullptr;
    DownloadManager *m_downloadManager = nullptr;
    DrmStreamProxy *m_drmStreamProxy = nullptr;
};

} // namespace lumivesta
