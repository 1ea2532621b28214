/*
 * Makes the shared holders on demand, passes each the services it needs, and connects their
 * signals so that no holder has to know another. Each accessor tests its pointer, makes the holder
 * as a child of the root, names it and wires it, so screens, the context and the root's own code
 * share one instance. Sign-in, sign-out and access signals from the auth holder fan out from here
 * to the holders that exist by then. Interrupted downloads are retried from several signals,
 * because the index, the session and the curriculum can become ready in any order.
 */
#include "shell/LumivestaApp.h"

#include "account/AuthProvider.h"
#include "core/AppContext.h"
#include "core/AppServices.h"
#include "core/StorageKeys.h"
#include "course/CurriculumModels.h"
#include "course/CurriculumProvider.h"
#include "offline/DownloadManager.h"
#include "offline/DrmStreamProxy.h"
#include "offline/OfflineApi.h"
#include "playback/NotesQaProvider.h"
#include "purchases/CatalogProvider.h"
#include "purchases/OrderProvider.h"
#include "playback/SecurityService.h"
#include "ui/ThemeProvider.h"
#include "updates/InAppUpdateService.h"

#include <QLoggingCategory>
#include <QQmlEngine>

// Declared outside the namespace because the definition is at global scope too; a declaration
// inside it would name a different function and fail to link.
Q_DECLARE_LOGGING_CATEGORY(lcLumivestaApp) // AppRuntime.cpp

namespace lumivesta {

// The services are kept by reference and passed on to the holders, so they must outlive the root;
// AppRuntime resets the root before them. The registered lambdas call the accessors rather than
// making holders themselves, so the wiring is done whoever asks first.
LumivestaApp::LumivestaApp(AppServices &services, QObject *parent)
    : QObject(parent), m_services(services), m_context(new AppContext(services, this))
{
    setObjectName(QStringLiteral("LumivestaApp"));
    // The holders the features reach through the context, each made on first use by the root.
    m_context->registerHolder<ThemeProvider>([this] { return themeProvider(); });
    m_context->registerHolder<AuthProvider>([this] { return authProvider(); });
    m_context->registerHolder<CurriculumProvider>([this] { return curriculumProvider(); });
    m_context->registerHolder<DownloadManager>([this] { return downloadManager(); });
    m_context->registerHolder<NotesQaProvider>([this] { return notesQaProvider(); });
    m_context->registerHolder<DrmStreamProxy>([this] { return drmStreamProxy(); });
    m_context->registerHolder<InAppUpdateService>([this] { return inAppUpdateService(); });
    m_context->registerHolder<CatalogProvider>([this] { return catalogProvider(); });
    m_context->registerHolder<OrderProvider>([this] { return orderProvider(); });
}

// Defined here, where SecurityService is a complete type: the header only forward-declares it, and
// the unique_ptr needs the full type to delete it.
LumivestaApp::~LumivestaApp() = default;

ThemeProvider *LumivestaApp::themeProvider()
{
    if (!m_themeProvider) {
        m_themeProvider = new ThemeProvider(*m_services.storage, this);
        m_themeProvider->setObjectName(QStringLiteral("ThemeProvider"));
    }
    return m_themeProvider;
}

AuthProvider *LumivestaApp::authProvider()
{
    if (!m_authProvider) {
        m_authProvider = new AuthProvider(*m_services.api, *m_services.storage, *m_services.devices,
                                          m_services.config.fallbackWatermarkText, this);
        m_authProvider->setObjectName(QStringLiteral("AuthProvider"));
        // The desktop sign-in service is a child of the auth holder and goes with it. It shares
        // the API client's network object.
        m_authProvider->setDesktopAuth(new DesktopAuthService(DesktopAuthService::Settings::from(m_services.config),
                                                              m_services.platform.urlOpener.get(),
                                                              m_services.api->network(), m_authProvider));
        // The holders learn of the session from here: none of them knows the others.
        connect(m_authProvider, &AuthProvider::signedOut, this, &LumivestaApp::forgetStudent);
        connect(m_authProvider, &AuthProvider::signedIn, this, &LumivestaApp::welcomeStudent);
        connect(m_authProvider, &AuthProvider::accessChanged, this, &LumivestaApp::continueDownloads);
    }
    return m_authProvider;
}

// Tests the pointers instead of calling the accessors, so signing out never makes a holder just to
// empty it.
void LumivestaApp::forgetStudent()
{
    if (m_curriculumProvider)
        m_curriculumProvider->forgetStudent();
    if (m_downloadManager)
        m_downloadManager->forgetStudent();
    if (m_notesQaProvider)
        m_notesQaProvider->forgetStudent();
    if (m_orderProvider)
        m_orderProvider->forgetStudent();
    // Plain entries: the encrypted store's clearing does not reach them.
    if (PreferenceStore *preferences = m_services.platform.preferences.get()) {
        for (const char *key : {keys::lastPlayedModuleKey, keys::lastPlayedVideoId, keys::lastPlayedVideoTitle,
                                keys::lastPlayedModuleTitle}) {
            // The try is inside the loop, so one key that cannot be removed does not keep the
            // rest.
            try {
                preferences->remove(QString::fromLatin1(key));
            } catch (const std::exception &e) {
                qCWarning(lcLumivestaApp).noquote() << "Could not forget" << key << ":" << e.what();
            }
        }
    }
}

// Runs from sign-in, access changes, the index becoming ready and curriculum changes, so it must
// bear being called repeatedly and too early. It returns quietly until everything it needs is
// there, and a later signal tries again.
void LumivestaApp::continueDownloads()
{
    // The access check of a download started by hand: a student without access has nothing continued.
    if (!m_downloadManager || !m_curriculumProvider || !m_authProvider || !m_authProvider->user()
        || !m_authProvider->isEnrolled())
        return;
    const QList<ModuleItem> modules = m_curriculumProvider->modules();
    // Finds the lesson by module key and video id together. With module A holding videos 1 and 2
    // and module B holding 3, an entry for B and 3 skips A and returns the lesson; an entry for B
    // and 2 gets nullopt, though A has a video 2. The lambda borrows the local list, so it is
    // valid only during this call.
    m_downloadManager->continueInterrupted([&modules](const DownloadItem &entry) -> std::optional<OfflineLesson> {
        for (const ModuleItem &module : modules) {
            if (module.key != entry.subject)
                continue;
            for (const VideoItem &video : module.videos) {
                if (video.id == entry.videoId)
                    return OfflineLesson::from(video);
            }
        }
        return std::nullopt;
    });
}

void LumivestaApp::welcomeStudent()
{
    continueDownloads();
    if (m_curriculumProvider)
        m_curriculumProvider->studentSignedIn();
    if (m_notesQaProvider && m_authProvider && m_authProvider->user())
        m_notesQaProvider->studentSignedIn(m_authProvider->user()->id);
    // Made now, not on first use: a payment kept from an earlier run is confirmed at start
    // (a new holder learns of the student as it is made).
    if (!m_orderProvider)
        orderProvider();
    else if (m_authProvider && m_authProvider->user())
        m_orderProvider->studentSignedIn(m_authProvider->user()->id);
}

CurriculumProvider *LumivestaApp::curriculumProvider()
{
    if (!m_curriculumProvider) {
        m_curriculumProvider = new CurriculumProvider(*m_services.api, *m_services.storage, *m_services.devices, this);
        m_curriculumProvider->setObjectName(QStringLiteral("CurriculumProvider"));
    }
    return m_curriculumProvider;
}

// Making this holder also makes the curriculum holder, whose signal it needs. It does not make the
// auth holder, which is why continueDownloads tests for that one.
DownloadManager *LumivestaApp::downloadManager()
{
    if (!m_downloadManager) {
        // Without a folder service the manager is given an empty path.
        const QString documents = m_services.platform.folders ? m_services.platform.folders->documentsFolder()
                                                              : QString();
        m_downloadManager = new DownloadManager(*m_services.storage, *m_services.devices,
                                                std::make_unique<OfflineApi>(*m_services.api), documents, this);
        m_downloadManager->setObjectName(QStringLiteral("DownloadManager"));
        // A lesson being deleted may be the one playing: the player's stored-copy session
        // lets go of its file first (without a proxy yet, nothing plays).
        connect(m_downloadManager, &DownloadManager::removingFile, this, [this](const QString &path) {
            // The proxy is looked up when the signal arrives, so one made after this connection is
            // still told.
            if (m_drmStreamProxy)
                m_drmStreamProxy->endSessionForFile(path);
        });
        m_downloadManager->setMaxParallelDownloads(m_services.config.maxParallelDownloads);
        m_downloadManager->watchNetwork();
        // Transfers an earlier run left under way continue once the index is read and the
        // student is in, and whenever the curriculum (which knows the lessons' addresses) changes.
        connect(m_downloadManager, &DownloadManager::initializedChanged, this, &LumivestaApp::continueDownloads);
        connect(curriculumProvider(), &CurriculumProvider::modulesChanged, this, &LumivestaApp::continueDownloads);
    }
    return m_downloadManager;
}

// Covers a student who is already in when the holder is made; later sign-ins reach it through
// welcomeStudent.
NotesQaProvider *LumivestaApp::notesQaProvider()
{
    if (!m_notesQaProvider) {
        m_notesQaProvider = new NotesQaProvider(*m_services.api, *m_services.storage, this);
        m_notesQaProvider->setObjectName(QStringLiteral("NotesQaProvider"));
        // Made after a sign-in (the player opens only then): it learns whose notes it keeps.
        const AuthProvider *auth = authProvider();
        if (auth->user())
            m_notesQaProvider->studentSignedIn(auth->user()->id);
    }
    return m_notesQaProvider;
}

DrmStreamProxy *LumivestaApp::drmStreamProxy()
{
    if (!m_drmStreamProxy) {
        m_drmStreamProxy = new DrmStreamProxy(DrmStreamProxy::envelopeOpener(*m_services.devices), this);
        m_drmStreamProxy->setObjectName(QStringLiteral("DrmStreamProxy"));
    }
    return m_drmStreamProxy;
}

CatalogProvider *LumivestaApp::catalogProvider()
{
    if (!m_catalogProvider) {
        m_catalogProvider = new CatalogProvider(this);
        m_catalogProvider->setObjectName(QStringLiteral("CatalogProvider"));
    }
    return m_catalogProvider;
}

OrderProvider *LumivestaApp::orderProvider()
{
    if (!m_orderProvider) {
        m_orderProvider = new OrderProvider(*m_services.api, *m_services.storage, this);
        m_orderProvider->setObjectName(QStringLiteral("OrderProvider"));
        // A verified purchase changes what the student may watch: their access first, then
        // the curriculum (not awaited, as after a sign-in).
        m_orderProvider->afterPurchase = [this]() -> QCoro::Task<> {
            // The pointer lives in the coroutine's frame, so it can still be tested if the root
            // went away during the wait, taking the order holder and this stored lambda with it.
            // The root is used again only after that test.
            QPointer<LumivestaApp> self(this);
            co_await authProvider()->refreshEntitlements();
            if (self)
                curriculumProvider()->load();
        };
        const AuthProvider *auth = authProvider();
        if (auth->user())
            m_orderProvider->studentSignedIn(auth->user()->id);
    }
    return m_orderProvider;
}

SecurityService &LumivestaApp::securityService()
{
    if (!m_securityService)
        m_securityService = std::make_unique<SecurityService>(m_services.platform.captureExclusion.get());
    return *m_securityService;
}

InAppUpdateService *LumivestaApp::inAppUpdateService()
{
    if (!m_inAppUpdateService) {
        m_inAppUpdateService = new InAppUpdateService(m_services.config.baseUrl, m_services.platform.urlOpener.get(),
                                                      this);
        m_inAppUpdateService->setObjectName(QStringLiteral("InAppUpdateService"));
    }
    return m_inAppUpdateService;
}

// Must come before the engine loads QML that looks up the holders, as AppRuntime::start does.
void LumivestaApp::attachTo(QQmlEngine &engine)
{
    m_context->attachTo(engine);
}

// Relies on the constructor making the root the context's parent; a context with another parent,
// or none, gives null through the cast.
LumivestaApp *LumivestaApp::fromEngine(QQmlEngine *engine)
{
    if (!engine)
        return nullptr;
    return qobject_cast<LumivestaApp *>(AppContext::fromEngine(engine).parent());
}

} // namespace lumivesta
