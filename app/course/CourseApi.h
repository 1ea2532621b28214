#pragma once

#include "core/ApiResponse.h"
#include "course/CurriculumModels.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace lumivesta {

class ApiService;

// One lesson position as the service receives it.
struct WatchStatusEntry {
    QString subject; // the module key
    QString videoId;
    double currentTime = 0;
    double duration = 0;
};

// The curriculum and progress calls of the course service, made through the one ApiService.
// Neither operation throws.
class CourseApi {
public:
    explicit CourseApi(ApiService &api) : m_api(api) {}

    // GET /api/v1/app/drm/curriculum.
    QCoro::Task<ApiResponse<CurriculumResponse>> getCurriculum();
    // POST /api/v1/app/drm/sync-status; the data is the whole answer.
    QCoro::Task<ApiResponse<QJsonObject>> syncWatchStatus(QString deviceFingerprint,
                                                          QList<WatchStatusEntry> syncedWatchProgress);

    static QJsonObject syncBody(const QString &deviceFingerprint, const QList<WatchStatusEntry> &entries);

private:
    ApiService &m_api;
};

} // namespace lumivesta
