#pragma once

#include <QObject>
#include <QPointer>
#include <memory>

class QQmlEngine;

namespace lumivesta {

class AppContext;
class AppServices;
class AuthProvider;
class InAppUpdateService;
class SecurityService;
class DownloadManager;
class DrmStreamProxy;
class CurriculumProvider;
class NotesQaProvider;
class CatalogProvider;
class OrderProvider;
class ThemeProvider;

// The root: builds the application context and owns it with the shared state holders, which
// the context hands out by type. Each holder is created the first time a screen reads it and
// lives as long as the root.
class LumivestaApp : public QObject {
    Q_OBJECT

public:
    explicit LumivestaApp(AppServices &services, QObject *parent = nullptr);
    ~LumivestaApp() override;

    // In the order the root registers them.
    ThemeProvider *themeProvider();
    AuthProvider *authProvider();
    CurriculumProvider *curriculumProvider();
    DownloadManager *downloadManager();
    NotesQaProvider *notesQaProvider();
    CatalogProvider *catalogProvider();
    OrderProvider *orderProvider();
    // The one loopback stream proxy of the process, for the player.
    DrmStreamProxy *drmStreamProxy();

    // Services the screens call, made on first use.
    SecurityService &securityService();
    InAppUpdateService *inAppUpdateService();

    // Lets the controllers and QML singletons of this engine find the context, and the
    // shell's own controllers the root.
    void attachTo(QQmlEngine &engine);
    // The root that owns the context of engine; null when that context has no root.
    static LumivestaApp *fromEngine(QQmlEngine *engine);

private:
    // The student signed out (or was signed out): each holder, and the plain last-played
    // entries, forget them.
    void forgetStudent();
    void welcomeStudent();
    void continueDownloads();

    AppServices &m_services;
    AppContext *m_context = nullptr; // a child: it goes with the root
    ThemeProvider *m_themeProvider = nullptr;
    AuthProvider *m_authProvider = nullptr;
    std::unique_ptr<SecurityService> m_securityService;
    InAppUpdateService *m_inAppUpdateService = nullptr;
    CurriculumProvider *m_curriculumProvider = nullptr;
    DownloadManager *m_downloadManager = nullptr;
    NotesQaProvider *m_notesQaProvider = nullptr;
    DrmStreamProxy *m_drmStreamProxy = nullptr;
    CatalogProvider *m_catalogProvider = nullptr;
    OrderProvider *m_orderProvider = nullptr;
};

} // namespace lumivesta
