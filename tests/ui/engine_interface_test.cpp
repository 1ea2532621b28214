// The engine interface that the Windows program drives, run here on X11: the app's window is
// placed inside the view the program would adopt, and the program hears of the first frame
// only once it is drawn. The process has no application object of its own, as the program.
#include "lumivesta_engine.h"

#include <QGuiApplication>
#include <QImage>
#include <QQuickWindow>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

struct FrameReport {
    int calls = 0;
    bool contentExposedWhenCalled = false;
};

QQuickWindow *appWindowIn(QWindow *view)
{
    for (QWindow *window : QGuiApplication::allWindows())
        if (auto quick = qobject_cast<QQuickWindow *>(window); quick && quick->parent() == view)
            return quick;
    return nullptr;
}

} // namespace

TEST(EngineInterface, TheAppWindowFillsTheViewAndTheFirstFrameIsReportedOnce)
{
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    qputenv("LUMIVESTA_PREFERENCES_FILE", data.filePath(QStringLiteral("preferences.ini")).toUtf8());
    qputenv("LUMIVESTA_DOCUMENTS_DIR", data.filePath(QStringLiteral("documents")).toUtf8());
    qputenv("LUMIVESTA_BASE_URL", "http://127.0.0.1:9");

    const char *arguments[] = {"two words", "\xc3\xa9l\xc3\xa8ve"};
    const LvEngineProject project{
        sizeof(LvEngineProject), "data/assets", "data/icudtl.dat", "data/app.so", 2, arguments};
    LvEngineStatus status = LV_ENGINE_FAILED;
    char message[256] = {};
    LvEngine *engine = LvEngineCreate(&project, &status, message, sizeof message);
    ASSERT_NE(engine, nullptr) << message;
    EXPECT_EQ(status, LV_ENGINE_CREATED);
    EXPECT_EQ(QCoreApplication::arguments(),
              (QStringList{QStringLiteral("lumivesta_app"), QStringLiteral("two words"), QString::fromUtf8("élève")}));

    // One app per process: a second engine is refused with its reason, the first goes on.
    LvEngineStatus secondStatus = LV_ENGINE_CREATED;
    char secondMessage[256] = {};
    EXPECT_EQ(LvEngineCreate(&project, &secondStatus, secondMessage, sizeof secondMessage), nullptr);
    EXPECT_EQ(secondStatus, LV_ENGINE_FAILED);
    EXPECT_STRNE(secondMessage, "");

    LvViewController *controller = LvViewControllerCreate(900, 600, engine);
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(LvViewControllerGetEngine(controller), engine);
    const auto nativeView = reinterpret_cast<WId>(LvViewControllerGetNativeWindow(controller));
    ASSERT_NE(nativeView, WId(0));
    QWindow *view = nullptr;
    for (QWindow *window : QGuiApplication::allWindows())
        if (window->winId() == nativeView)
            view = window;
    ASSERT_NE(view, nullptr);

    FrameReport report;
    struct Context {
        FrameReport *report;
        QWindow *view;
    } context{&report, view};
    ASSERT_TRUE(LvEngineSetNextFrameCallback(
        engine,
        [](void *user) {
            auto *c = static_cast<Context *>(user);
            ++c->report->calls;
            QQuickWindow *content = appWindowIn(c->view);
            c->report->contentExposedWhenCalled = content && content->isExposed();
        },
        &context));
    LvViewControllerForceRedraw(controller);

    ASSERT_TRUE(QTest::qWaitFor([&] { return report.calls > 0; }, 20000));
    EXPECT_TRUE(report.contentExposedWhenCalled);
    QQuickWindow *content = appWindowIn(view);
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->position(), QPoint(0, 0));
    EXPECT_EQ(content->size(), view->size());
    // What the program shows is the app's own frame: its start-up screen comes up inside the
    // view and settles there (a picture with content that stops changing).
    QImage previous;
    const auto settled = [&] {
        const QImage shot = content->grabWindow();
        QSet<QRgb> colours;
        for (int y = 0; y < shot.height(); y += 4)
            for (int x = 0; x < shot.width(); x += 4)
                colours.insert(shot.pixel(x, y));
        const bool same = shot == previous;
        previous = shot;
        return colours.size() > 4 && same;
    };
    EXPECT_TRUE(QTest::qWaitFor(settled, 15000));
    previous.save(QStringLiteral(LV_ARTIFACTS_DIR "/engine_interface_view.png"));

    // The view follows the program's window; the app's window fills it each time.
    for (const QSize size : {QSize(700, 500), QSize(1100, 720)}) {
        view->resize(size);
        EXPECT_TRUE(QTest::qWaitFor([&] { return content->size() == size; }, 5000))
            << size.width() << "x" << size.height();
    }
    // Later frames do not call it again: it was for the first one.
    QSignalSpy frames(content, &QQuickWindow::frameSwapped);
    content->update();
    EXPECT_TRUE(frames.wait(5000));
    QCoreApplication::processEvents(); // the report is queued to this thread as the first was
    EXPECT_EQ(report.calls, 1);

    LvViewControllerDestroy(controller);
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
}
