#pragma once

#include "account/AccountModels.h"
#include "course/CurriculumModels.h"
#include "course/ScreenContext.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace lumivesta {

// The lesson the "continue learning" card offers.
struct ContinueLesson {
    qsizetype moduleIndex = 0;
    qsizetype videoIndex = 0;
    // A lesson id was stored: the card speaks of resuming, also when that lesson is gone and
    // the first lesson stands in for it.
    bool resume = false;
};

// The stored lesson when the curriculum still has it, else the first lesson of the first
// module; nothing when there are no modules or that first module has no videos.
std::optional<ContinueLesson> chooseContinueLesson(const QList<ModuleItem> &modules,
                                                   const std::optional<QString> &lastPlayedModuleKey,
                                                   const std::optional<QString> &lastPlayedVideoId);

// The home section's rules: the profile lines, the continue-learning card, the refresh
// actions and the web checkout address. DashboardScreen.qml lays them out.
class DashboardController : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString displayName READ displayName NOTIFY profileChanged)
    Q_PROPERTY(QString avatarLetter READ avatarLetter NOTIFY profileChanged)
    Q_PROPERTY(QString email READ email NOTIFY profileChanged)
    Q_PROPERTY(bool enrolled READ enrolled NOTIFY profileChanged)
    Q_PROPERTY(QString accessLine READ accessLine NOTIFY profileChanged)
    // The session runs on its cached copies (no service at start): enrolment prompts, which
    // need the service, give way to the offline indicator.
    Q_PROPERTY(bool offline READ offline NOTIFY profileChanged)
    Q_PROPERTY(bool hasContinueCard READ hasContinueCard NOTIFY continueChanged)
    Q_PROPERTY(QString continueHeading READ continueHeading NOTIFY continueChanged)
    Q_PROPERTY(QString continueButtonText READ continueButtonText NOTIFY continueChanged)
    Q_PROPERTY(QString continueModuleTitle READ continueModuleTitle NOTIFY continueChanged)
    Q_PROPERTY(QString continueVideoTitle READ continueVideoTitle NOTIFY continueChanged)
    // The chosen lesson as the player takes it (id, title, moduleKey, ...).
    Q_PROPERTY(QVariantMap continueVideo READ continueVideo NOTIFY continueChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)

public:
    explicit DashboardController(QObject *parent = nullptr);

    // For tests: the holders and services to use instead of the engine's.
    void setContext(const ScreenContext &context);

    void classBegin() override;
    void componentComplete() override {}

    QString displayName() const;
    QString avatarLetter() const { return avatarLetterOf(displayName()); }
    QString email() const;
    bool enrolled() const;
    QString accessLine() const;
    bool offline() const;

    bool hasContinueCard() const { return m_continue.has_value(); }
    QString continueHeading() const;
    QString continueButtonText() const;
    QString continueModuleTitle() const;
    QString continueVideoTitle() const;
    QVariantMap continueVideo() const;
    bool refreshing() const { return m_refreshing > 0; }

    // The first character of the name in upper case, or "S" for an empty name.
    static QString avatarLetterOf(const QString &displayName);
    // "✓ Lifetime Masterclass Member" or "{days} days access remaining"; empty when not enrolled.
    static QString accessLineOf(const std::optional<EntitlementsModel> &entitlements);
    // The web checkout page with name, email and phone, each percent-encoded as a URI component.
    static QUrl enrolmentUrl(const QUrl &siteUrl, const QString &name, const QString &email, const QString &phone);

    // The opening steps: the stored lesson now; after the first frame the access refresh and
    // the curriculum load (the screen adds the silent update check).
    Q_INVOKABLE void open();
    Q_INVOKABLE void afterFirstFrame();
    // Reads the last played lesson from the plain preference keys (again after the player).
    Q_INVOKABLE void _loadLastPlayed();
    // Pull to refresh: access and curriculum at the same time; `refreshing` until both end.
    Q_INVOKABLE void pullToRefresh();
    // "Refresh Access Status": accessStatusRefreshed() once the refresh has ended, whatever
    // its outcome.
    Q_INVOKABLE void refreshAccessStatus();
    // "Enroll in Masterclass (Razorpay Checkout)": the checkout page in the browser.
    Q_INVOKABLE void openEnrolment();
    QUrl enrolmentUrlForUser() const;

Q_SIGNALS:
    void profileChanged();
    void continueChanged();
    void refreshingChanged();
    void accessStatusRefreshed();

private:
    void recompute();
    void connectHolders();

    ScreenContext m_context;
    std::optional<QString> m_lastPlayedModuleKey;
    std::optional<QString> m_lastPlayedVideoId;
    std::optional<ContinueLesson> m_continue;
    // Copies of the chosen lesson, so that reading the card never indexes a curriculum that
    // changed after the choice.
    QString m_continueModuleTitle;
    VideoItem m_continueVideo;
    int m_refreshing = 0;
};

} // namespace lumivesta
