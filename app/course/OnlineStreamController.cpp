/*
 * Decides what the online lecture list shows and what a tap on a lesson leads to, using the
 * account and curriculum holders of its context. Setting the context connects the holders' signals
 * to the controller's own, so QML reads enrolled, offline and the no-match text afresh when they
 * change. No copies are kept: each getter asks the holder, and a missing holder gives false or an
 * empty text. The decisions themselves are static functions that work on plain values.
 */
#include "course/OnlineStreamController.h"

#include "account/AuthProvider.h"
#include "course/CurriculumProvider.h"

#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcOnlineStreamScreen, "OnlineStreamScreen")

namespace lumivesta {

OnlineStreamController::OnlineStreamController(QObject *parent) : QObject(parent) {}

void OnlineStreamController::classBegin()
{
    // Runs before QML sets properties or evaluates bindings, so the holders are in place for the
    // first reads.
    setContext(ScreenContext::fromEngine(qmlEngine(this)));
}

void OnlineStreamController::setContext(const ScreenContext &context)
{
    m_context = context;
    if (m_context.auth)
        connect(m_context.auth, &AuthProvider::accessChanged, this, &OnlineStreamController::enrolledChanged);
    if (m_context.curriculum) {
        connect(m_context.curriculum, &CurriculumProvider::searchQueryChanged, this,
                &OnlineStreamController::noMatchTextChanged);
        connect(m_context.curriculum, &CurriculumProvider::modulesChanged, this,
                &OnlineStreamController::noMatchTextChanged);
        // The text depends on the query, the number of modules and the number of matches, and each
        // of the three needs its own trigger.
        connect(m_context.curriculum->filteredModulesModel(), &ModuleListModel::countChanged, this,
                &OnlineStreamController::noMatchTextChanged);
    }
    Q_EMIT enrolledChanged();
    Q_EMIT noMatchTextChanged();
}

// With 12 modules and no match, the query " algebra " gives: No lectures match "algebra". A query
// of spaces alone counts as no search.
QString OnlineStreamController::noMatchTextOf(const QString &query, qsizetype moduleCount, qsizetype matchCount)
{
    const QString searched = query.trimmed();
    if (searched.isEmpty() || moduleCount == 0 || matchCount > 0)
        return {};
    return QStringLiteral("No lectures match \"%1\"").arg(searched);
}

QString OnlineStreamController::noMatchText() const
{
    if (!m_context.curriculum)
        return {};
    return noMatchTextOf(m_context.curriculum->searchQuery(), m_context.curriculum->moduleCount(),
                         m_context.curriculum->filteredModulesModel()->count());
}

bool OnlineStreamController::enrolled() const
{
    return m_context.auth && m_context.auth->isEnrolled();
}

bool OnlineStreamController::offline() const
{
    return m_context.auth && m_context.auth->isOffline();
}

StreamDecision OnlineStreamController::decideStream(bool enrolled, bool offline)
{
    StreamDecision decision;
    // Checked before enrolment, so an offline student without access is told about the connection
    // and not asked to enrol.
    if (offline)
        decision.action = StreamDecision::ShowConnectionRequired;
    else
        decision.action = enrolled ? StreamDecision::OpenPlayer : StreamDecision::ShowEnrolmentDialog;
    return decision;
}

QString OnlineStreamController::durationText(qint64 durationSeconds)
{
    if (durationSeconds <= 0 || durationSeconds == 600)
        return {};
    // A temporary lesson that only lends its formatting, so that durations read the same here as
    // in the module list.
    VideoItem video;
    video.durationSeconds = durationSeconds;
    return video.formattedDuration();
}

void OnlineStreamController::stream(const QVariantMap &video, const QString &moduleTitle)
{
    const StreamDecision decision = decideStream(enrolled(), offline());
    switch (decision.action) {
    case StreamDecision::ShowConnectionRequired:
        Q_EMIT connectionRequired();
        return;
    case StreamDecision::ShowEnrolmentDialog:
        Q_EMIT enrolmentRequired();
        return;
    case StreamDecision::OpenPlayer:
        Q_EMIT openPlayer(video, moduleTitle, decision.isOfflineMode, decision.forceOnline);
        return;
    }
}

void OnlineStreamController::refreshAccessStatus()
{
    // Passing this as the screen keeps the callback from running on a controller that was
    // destroyed during the refresh.
    m_context.refreshAccessThen(this, [this] { Q_EMIT accessStatusRefreshed(); });
}

void OnlineStreamController::afterFirstFrame()
{
    if (m_context.curriculum)
        m_context.curriculum->load();
}

} // namespace lumivesta
