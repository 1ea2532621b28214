/*
 * Wraps two service endpoints as coroutines that hand back an ApiResponse: one fetches the
 * curriculum, the other posts watch positions. Each passes ApiService a failure text and a
 * converter for the JSON answer, and turns a std::exception into a failure result, so callers test
 * the result instead of catching.
 */
#include "course/CourseApi.h"

#include "core/ApiService.h"

#include <QJsonArray>

namespace lumivesta {

QCoro::Task<ApiResponse<CurriculumResponse>> CourseApi::getCurriculum()
{
    try {
        co_return co_await m_api.call<CurriculumResponse>(
            "GET", QStringLiteral("/api/v1/app/drm/curriculum"), std::nullopt,
            QStringLiteral("Failed to fetch curriculum"),
            [](const QJsonObject &answer) { return CurriculumResponse::fromJson(answer); });
    } catch (const std::exception &e) {
        co_return ApiResponse<CurriculumResponse>::failure(QString::fromUtf8(e.what()));
    }
}

QJsonObject CourseApi::syncBody(const QString &deviceFingerprint, const QList<WatchStatusEntry> &entries)
{
    QJsonArray list;
    // Entries keep their order and are neither merged nor checked; an empty list gives an empty
    // syncedWatchProgress array, not a missing member.
    for (const WatchStatusEntry &e : entries) {
        list.append(QJsonObject{{QStringLiteral("subject"), e.subject},
                                {QStringLiteral("videoId"), e.videoId},
                                {QStringLiteral("currentTime"), e.currentTime},
                                {QStringLiteral("duration"), e.duration}});
    }
    return QJsonObject{{QStringLiteral("deviceFingerprint"), deviceFingerprint},
                       {QStringLiteral("syncedWatchProgress"), list}};
}

// The arguments are copied into the coroutine frame, so the caller's own objects may go away while
// the request is under way.
QCoro::Task<ApiResponse<QJsonObject>> CourseApi::syncWatchStatus(QString deviceFingerprint,
                                                                 QList<WatchStatusEntry> syncedWatchProgress)
{
    try {
        co_return co_await m_api.call<QJsonObject>(
            "POST", QStringLiteral("/api/v1/app/drm/sync-status"), syncBody(deviceFingerprint, syncedWatchProgress),
            QStringLiteral("Failed to sync watch status"), [](const QJsonObject &answer) { return answer; });
    } catch (const std::exception &e) {
        co_return ApiResponse<QJsonObject>::failure(QString::fromUtf8(e.what()));
    }
}

} // namespace lumivesta
