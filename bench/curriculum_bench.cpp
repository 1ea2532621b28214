// The curriculum at the size of a long course (100 modules of 50 lessons): reading the
// service's answer, writing and reading the stored copy, and the search filter as a student
// types a query one key at a time.
#include "course/CurriculumModels.h"
#include "course/CurriculumProvider.h"
#include "course/ModuleListModel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <benchmark/benchmark.h>

using namespace lumivesta;

namespace {

constexpr int kModules = 100;
constexpr int kLessonsPerModule = 50;

const char *const kTopics[] = {
    "Candlestick Patterns", "Support and Resistance", "Moving Averages",     "Volume Analysis",    "Options Greeks",
    "Position Sizing",      "Trading Psychology",     "Breakout Strategies", "Risk Reward Ratios", "Market Structure"};

// An answer shaped like the service's: relative URLs, numeric and text ids, titles of
// realistic length.
QByteArray serviceAnswer()
{
    QJsonArray modules;
    for (int m = 0; m < kModules; ++m) {
        const QString key = QStringLiteral("module-%1").arg(m + 1);
        QJsonArray videos;
        for (int v = 0; v < kLessonsPerModule; ++v) {
            const QString id = v % 2 ? QStringLiteral("%1-%2").arg(key).arg(v) : QString::number(m * 1000 + v);
            const QString query = QStringLiteral("subject=%1&videoId=%2").arg(key, id);
            videos.append(QJsonObject{{"id", v % 2 ? QJsonValue(id) : QJsonValue(m * 1000 + v)},
                                      {"title", QStringLiteral("Lesson %1.%2: %3, part %4")
                                                    .arg(m + 1)
                                                    .arg(v + 1)
                                                    .arg(QLatin1String(kTopics[(m + v) % 10]))
                                                    .arg(v % 7 + 1)},
                                      {"filename", QStringLiteral("%1_%2.mp4").arg(key, id)},
                                      {"durationSeconds", 300 + (m * 37 + v * 11) % 1800},
                                      {"downloadUrl", QStringLiteral("/api/v1/app/drm/download?") + query},
                                      {"streamUrl", QStringLiteral("/api/video/stream?") + query}});
        }
        modules.append(
            QJsonObject{{"key", key},
                        {"title", QStringLiteral("Module %1: %2").arg(m + 1).arg(QLatin1String(kTopics[m % 10]))},
                        {"totalVideos", kLessonsPerModule},
                        {"videos", videos}});
    }
    const QJsonObject answer{{"success", true},
                             {"hasOfflineDrmAccess", true},
                             {"offlineLicenseReason", "active_subscription"},
                             {"totalModules", kModules},
                             {"totalVideos", kModules * kLessonsPerModule},
                             {"modules", modules}};
    return QJsonDocument(answer).toJson(QJsonDocument::Compact);
}

const QByteArray &answer()
{
    static const QByteArray text = serviceAnswer();
    return text;
}

QList<ModuleItem> parsed()
{
    return CurriculumResponse::fromJson(QJsonDocument::fromJson(answer()).object()).modules;
}

// The body as the service layer reads it: JSON text to records.
void BM_ParseServiceAnswer(benchmark::State &state)
{
    for (auto _ : state) {
        const QJsonDocument doc = QJsonDocument::fromJson(answer());
        benchmark::DoNotOptimize(CurriculumResponse::fromJson(doc.object()));
    }
    state.SetBytesProcessed(state.iterations() * answer().size());
    state.counters["lessons"] = kModules * kLessonsPerModule;
}
BENCHMARK(BM_ParseServiceAnswer)->Unit(benchmark::kMillisecond);

// The JSON text alone, for comparison: what the toolkit's parser costs before any record exists.
void BM_ParseJsonTextOnly(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(QJsonDocument::fromJson(answer()));
}
BENCHMARK(BM_ParseJsonTextOnly)->Unit(benchmark::kMillisecond);

void BM_WriteStoredCopy(benchmark::State &state)
{
    const QList<ModuleItem> modules = parsed();
    for (auto _ : state)
        benchmark::DoNotOptimize(QString::fromUtf8(modulesToJson(modules)));
}
BENCHMARK(BM_WriteStoredCopy)->Unit(benchmark::kMillisecond);

void BM_ReadStoredCopy(benchmark::State &state)
{
    const QString stored = QString::fromUtf8(modulesToJson(parsed()));
    for (auto _ : state)
        benchmark::DoNotOptimize(modulesFromJson(QJsonDocument::fromJson(stored.toUtf8()).array()));
}
BENCHMARK(BM_ReadStoredCopy)->Unit(benchmark::kMillisecond);

// Lower-casing every title once per loaded curriculum.
void BM_LowerTitles(benchmark::State &state)
{
    const QList<ModuleItem> modules = parsed();
    for (auto _ : state)
        benchmark::DoNotOptimize(CurriculumProvider::lowerTitles(modules));
}
BENCHMARK(BM_LowerTitles)->Unit(benchmark::kMillisecond);

// One keystroke: the filter over every lesson title for the query typed so far. Arg is the
// length of the prefix of "support and resistance" (1 matches nearly every title).
void BM_FilterKeystroke(benchmark::State &state)
{
    const QList<ModuleItem> modules = parsed();
    const QList<QStringList> titles = CurriculumProvider::lowerTitles(modules);
    const QString query = QStringLiteral("support and resistance").left(int(state.range(0)));
    qsizetype shown = 0;
    for (auto _ : state) {
        const QList<ModuleItem> filtered = CurriculumProvider::filterModules(modules, titles, query);
        shown = filtered.size();
        benchmark::DoNotOptimize(filtered);
    }
    state.counters["modules_shown"] = double(shown);
}
BENCHMARK(BM_FilterKeystroke)->Arg(1)->Arg(3)->Arg(22)->Unit(benchmark::kMicrosecond);

// The keystroke as a lecture list sees it: filter, then the list's rows replaced.
void BM_FilterKeystrokeIntoModel(benchmark::State &state)
{
    const QList<ModuleItem> modules = parsed();
    const QList<QStringList> titles = CurriculumProvider::lowerTitles(modules);
    ModuleListModel model;
    int i = 0;
    const QString queries[] = {QStringLiteral("m"), QStringLiteral("mo"), QStringLiteral("mov")};
    for (auto _ : state)
        model.setModules(CurriculumProvider::filterModules(modules, titles, queries[i++ % 3]));
}
BENCHMARK(BM_FilterKeystrokeIntoModel)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
