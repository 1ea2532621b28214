#pragma once

#include "shell/Export.h"

#include <QCoroTask>
#include <QList>
#include <QMetaObject>
#include <QRect>
#include <memory>

class QQmlApplicationEngine;
class QQuickWindow;
class QObject;

namespace lumivesta {

struct AppConfig;
class AppServices;
class LumivestaApp;
class SingleInstance;

// One run of the app inside a process that already has its QGuiApplication: the start-up
// steps, the root and the window. Destroying it tears all of them down, so a new one is a
// fresh start of the app on the same stored state.
class LV_EXPORT AppRuntime {
public:
    explicit AppRuntime(const AppConfig &config);
    ~AppRuntime();

    AppRuntime(const AppRuntime &) = delete;
    AppRuntime &operator=(const AppRuntime &) = delete;

    // Opens the encrypted store, builds the root and shows the application frame. False when
    // the frame could not be loaded.
    QCoro::Task<bool> start();
    // The frame's window starts hidden: whoever embeds it shows it once it is in place.
    void setStartsHidden(bool hidden) { m_startsHidden = hidden; }

    AppServices &services() { return *m_services; }
    QQuickWindow *window() const;
    QObject *root() const;

    // Shows the window in front and gives it the keyboard, restored from the task bar: what a
    // second start of the app asks for.
    void bringToFront();
    // Each later start that the instance hands over brings the window to the front.
    void acceptActivationsFrom(SingleInstance &instance);

    // The window's size before a place is remembered, and while the saved one is unusable.
    static constexpr QSize defaultWindowSize{1280, 800};

    // Process-wide preparation, before the QGuiApplication exists.
    static void prepareProcess();
    // Process-wide preparation once the QGuiApplication exists: log format, typeface, locale.
    static void prepareApplication();

private:
    void followWindowPlace(QQuickWindow &window);
    // Chapter downloads that end are told in the window and on the desktop; a click on the
    // desktop's notification brings the window forward on the stored lessons.
    void announceDownloads();
    void saveWindowPlace();

    std::unique_ptr<AppServices> m_services;
    std::unique_ptr<LumivestaApp> m_root;
    QList<QMetaObject::Connection> m_announcements;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    // The last place the window had while neither maximised nor minimised: what a maximised
    // window returns to, and so what is remembered.
    QRect m_normalPlace;
    bool m_startsHidden = false;
};

} // namespace lumivesta
