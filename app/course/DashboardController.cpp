#include "course/DashboardController.h"
#include "core/Wording.h"

#include "account/AuthProvider.h"
#include "core/StorageKeys.h"
#include "core/Tasks.h"
#include "course/CurriculumProvider.h"
#include "course/ModuleListModel.h"

#include <QLoggingCategory>
#include <QTimer>

Q_LOGGING_CATEGORY(lcDashboardScreen, "DashboardScreen")

namespace lumivesta {

namespace {
const QString kCheckoutPath = QStringLiteral(
    "/checkout/buy-lumivesta-masterclass-a-complete-share-market-video-course");

// encodeURIComponent: everything but letters, digits and - _ . ! ~ * ' ( ).
QByteArray uriComponent(const QString &text)
{
    // The second argument lists characters to leave alone on top of Qt's own unreserved set. "A &
    // B" becomes "A%20%26%20B", so an ampersand in a name cannot start a new query parameter.
    return QUrl::toPercentEncoding(text, QByteArrayLiteral("!~*'()"));
}
} // namespace

std::optional<ContinueLesson> chooseContinueLesson(const QList<ModuleItem> &modules,
                                                   const std::optional<QString> &lastPlayedModuleKey,
                                                   const std::optional<QString> &lastPlayedVideoId)
{
    if (modules.isEmpty())
        return std::nullopt;
    // Depends on the video id alone. An id stored without a module key skips the search below and
    // gives {0, 0, true}.
    const bool resume = lastPlayedVideoId.has_value();
    if (lastPlayedModuleKey && lastPlayedVideoId) {
        for (qsizetype m = 0; m < modules.size(); ++m) {
            // The search goes on after a module whose videos lack the id, so a later module with
            // the same key is looked at too. With the id stored for the third video of the second
            // module, the result is {1, 2, true}.
            if (modules[m].key != *lastPlayedModuleKey)
                continue;
            const QList<VideoItem> &videos = modules[m].videos;
            for (qsizetype v = 0; v < videos.size(); ++v) {
                if (videos[v].id == *lastPlayedVideoId)
                    return ContinueLesson{m, v, resume};
            }
        }
    }
    // Guards the {0, 0} result: callers index straight into the list with it. An empty first
    // module gives no card even when later modules have videos.
    if (modules.first().videos.isEmpty())
        return std::nullopt;
    return ContinueLesson{0, 0, resume};
}

DashboardController::DashboardController(QObject *parent) : QObject(parent) {}

void DashboardController::classBegin()
{
    // QML calls this before it assigns the element's properties, so bindings are first evaluated
    // with the context in place. Without an engine the context stays empty.
    setContext(ScreenContext::fromEngine(qmlEngine(this)));
}

void DashboardController::setContext(const ScreenContext &context)
{
    m_context = context;
    connectHolders();
    // Needs the new context, so it follows the assignment. Both the card and the profile are
    // announced by hand, as exchanging the context makes no holder emit anything.
    recompute();
    Q_EMIT profileChanged();
}

void DashboardController::connectHolders()
{
    // The chosen indexes hold for one state of the list, so every change of the modules makes a
    // new choice.
    if (m_context.curriculum)
        connect(m_context.curriculum, &CurriculumProvider::modulesChanged, this, &DashboardController::recompute);
    if (m_context.auth) {
        // The profile card shows who is signed in and what access they hold.
        connect(m_context.auth, &AuthProvider::studentChanged, this, &DashboardController::profileChanged);
        connect(m_context.auth, &AuthProvider::accessChanged, this, &DashboardController::profileChanged);
        // The last-played lesson went with the student who signed out.
        connect(m_context.auth, &AuthProvider::signedOut, this, &DashboardController::_loadLastPlayed);
    }
}

QString DashboardController::displayName() const
{
    // The fallback covers a missing user, not an empty name: that is returned as it is, and
    // avatarLetterOf() then supplies "S".
    if (!m_context.auth || !m_context.auth->user())
        return QStringLiteral("Student");
    return m_context.auth->user()->name;
}

QString DashboardController::email() const
{
    return m_context.auth ? m_context.auth->userEmail() : QString();
}

bool DashboardController::enrolled() const
{
    return m_context.auth && m_context.auth->isEnrolled();
}

bool DashboardController::offline() const
{
    return m_context.auth && m_context.auth->isOffline();
}

QString DashboardController::accessLine() const
{
    return m_context.auth ? accessLineOf(m_context.auth->entitlements()) : QString();
}

QString DashboardController::avatarLetterOf(const QString &displayName)
{
    // Also keeps at(0) below within range.
    if (displayName.isEmpty())
        return QStringLiteral("S");
    // A letter outside the basic plane is two UTF-16 units; keep them together.
    const qsizetype length = displayName.at(0).isHighSurrogate() && displayName.size() > 1 ? 2 : 1;
    return displayName.left(length).toUpper();
}

QString DashboardController::accessLineOf(const std::optional<EntitlementsModel> &entitlements)
{
    if (!entitlements || !entitlements->grantsLessons())
        return {};
    if (entitlements->validity.isLifetime)
        return QStringLiteral("✓ Lifetime Masterclass Member");
    return countText(entitlements->validity.daysRemaining, u"day", u"days") + QStringLiteral(" access remaining");
}

QUrl DashboardController::enrolmentUrl(const QUrl &siteUrl, const QString &name, const QString &email,
                                       const QString &phone)
{
    QByteArray base = siteUrl.toEncoded(QUrl::RemoveQuery | QUrl::RemoveFragment);
    while (base.endsWith('/'))
        base.chop(1);
    const QByteArray address = base + kCheckoutPath.toLatin1() + "?name=" + uriComponent(name)
                               + "&email=" + uriComponent(email) + "&phone=" + uriComponent(phone);
    return QUrl::fromEncoded(address, QUrl::StrictMode);
}

QUrl DashboardController::enrolmentUrlForUser() const
{
    // The const reference keeps a temporary result of the conditional alive until the return.
    // Without a user the three parameters are still present, with empty values.
    const auto &user = m_context.auth ? m_context.auth->user() : std::optional<UserModel>();
    return enrolmentUrl(m_context.siteUrl, user ? user->name : QString(), user ? user->email : QString(),
                        user ? user->mobile.value_or(QString()) : QString());
}

void DashboardController::recompute()
{
    // Gives the reference below something lasting to bind to when there is no curriculum.
    static const QList<ModuleItem> none;
    const QList<ModuleItem> &modules = m_context.curriculum ? m_context.curriculum->modules() : none;
    m_continue = chooseContinueLesson(modules, m_lastPlayedModuleKey, m_lastPlayedVideoId);
    if (m_continue) {
        // Both at() calls are in range because the indexes were chosen from this same list just
        // above.
        const ModuleItem &module = modules.at(m_continue->moduleIndex);
        m_continueModuleTitle = module.title;
        m_continueVideo = module.videos.at(m_continue->videoIndex);
    } else {
        // Drops the previous lesson's copies, since continueModuleTitle() returns its copy without
        // checking m_continue.
        m_continueModuleTitle.clear();
        m_continueVideo = {};
    }
    // Comes after the choice and both copies are settled, because bindings read the getters again
    // as soon as they hear it.
    Q_EMIT continueChanged();
}

QString DashboardController::continueHeading() const
{
    return m_continue && m_continue->resume ? QStringLiteral("LAST WATCHED LECTURE") : QStringLiteral("NEXT UP");
}

QString DashboardController::continueButtonText() const
{
    return m_continue && m_continue->resume ? QStringLiteral("Resume Video") : QStringLiteral("Start Lecture");
}

QString DashboardController::continueModuleTitle() const
{
    return m_continueModuleTitle;
}

QString DashboardController::continueVideoTitle() const
{
    return m_continue ? m_continueVideo.title : QString();
}

QVariantMap DashboardController::continueVideo() const
{
    return m_continue ? ModuleListModel::videoMap(m_continueVideo) : QVariantMap();
}

void DashboardController::_loadLastPlayed()
{
    if (!m_context.preferences)
        return;
    // A throwing read is logged and goes no further, so the card is still computed below from the
    // values then held.
    try {
        m_lastPlayedModuleKey = m_context.preferences->value(QString::fromLatin1(keys::lastPlayedModuleKey));
        m_lastPlayedVideoId = m_context.preferences->value(QString::fromLatin1(keys::lastPlayedVideoId));
    } catch (const std::exception &e) {
        qCWarning(lcDashboardScreen).noquote() << "Could not read the last played lesson:" << e.what();
    }
    // Needed even when the stored pair is unchanged on opening: it applies the pair to whatever
    // curriculum is loaded by now.
    recompute();
}

void DashboardController::open()
{
    _loadLastPlayed();
}

void DashboardController::afterFirstFrame()
{
    if (m_context.auth)
        m_context.auth->refresh();
    if (m_context.curriculum)
        m_context.curriculum->load();
}

void DashboardController::pullToRefresh()
{
    // Both start before either has ended, so they run at the same time; each counts until it
    // has ended, however it ended.
    m_refreshing += int(m_context.auth != nullptr) + int(m_context.curriculum != nullptr);
    Q_EMIT refreshingChanged();
    const auto ended = [this] {
        if (--m_refreshing == 0)
            Q_EMIT refreshingChanged();
    };
    if (m_context.auth)
        detach(m_context.auth->refreshEntitlements(), this, lcDashboardScreen(), "Access refresh",
               evenAfterFailure(ended));
    if (m_context.curriculum)
        detach(m_context.curriculum->loadCurriculum(), this, lcDashboardScreen(), "Curriculum refresh",
               evenAfterFailure(ended));
}

void DashboardController::refreshAccessStatus()
{
    // Without an auth holder the callback runs at once, so the signal can arrive before this
    // method returns.
    m_context.refreshAccessThen(this, [this] { Q_EMIT accessStatusRefreshed(); });
}

void DashboardController::openEnrolment()
{
    if (m_context.urlOpener)
        m_context.urlOpener->open(enrolmentUrlForUser());
}

} // namespace lumivesta
