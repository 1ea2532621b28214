// The system media transport controls of Windows (the media keys and the volume flyout's
// player) for the lesson that plays. Built with C++/WinRT from the Windows SDK; see
// docs/windows.md.
#include "platform/MediaControls.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QObject>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>

#ifndef NOMINMAX
#define NOMINMAX // std::max below, not the macro
#endif
#include <windows.h>
#include <systemmediatransportcontrolsinterop.h>
#include <winrt/Windows.Foundation.h>
#include <winrt/Windows.Media.h>

Q_LOGGING_CATEGORY(lcWindowsMediaControls, "WindowsMediaControls")

namespace lumivesta {

namespace {

namespace media = winrt::Windows::Media;
using winrt::Windows::Foundation::TimeSpan;

constexpr double kSkipSeconds = 10;

TimeSpan timeSpan(double seconds)
{
    return std::chrono::duration_cast<TimeSpan>(std::chrono::duration<double>(std::max(0.0, seconds)));
}

winrt::hstring wide(const QString &text)
{
    // QString's UTF-16 units have the size of wchar_t on Windows, so the text is copied without
    // conversion.
    return winrt::hstring(reinterpret_cast<const wchar_t *>(text.utf16()), winrt::hstring::size_type(text.size()));
}

// The system's controls belong to a top-level native window: the one that holds the app's
// Qt Quick window (with the embedded view, the host program's window).
HWND appWindow()
{
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        // The first visible window of the plain Window type is taken; dialogs and popups have
        // other types. winId() creates the native handle if there is none yet, and GA_ROOT climbs
        // from it to the outermost parent.
        if (window->isVisible() && window->type() == Qt::Window)
            return ::GetAncestor(reinterpret_cast<HWND>(window->winId()), GA_ROOT);
    }
    return nullptr;
}

// Playback state goes out through the setters to m_controls. Button presses and seek requests come
// back on system threads, are posted to the UI thread through m_relay, and there call the
// functions in m_commands. Without controls the setters only remember what they are given.
class SmtcMediaControls final : public MediaControls {
public:
    // Must run on the UI thread, since m_relay belongs to the thread that creates it and posted
    // commands run there. With no window, or when a WinRT call fails, the object is still built
    // but stays inactive.
    explicit SmtcMediaControls(MediaCommands commands)
        : m_commands(std::make_shared<MediaCommands>(std::move(commands)))
          // The system raises its events on threads of its own; each is handed to the UI thread
          // through this object, which the handlers only ever post to.
          ,
          m_relay(new QObject, [](QObject *relay) { relay->deleteLater(); })
    {
        const HWND window = appWindow();
        if (!window) {
            qCDebug(lcWindowsMediaControls) << "No window to attach the media controls to";
            return;
        }
        try {
            // A desktop program gets its controls for a window handle through this interop
            // factory, as the ordinary per-view lookup needs a CoreWindow.
            const auto interop = winrt::get_activation_factory<media::SystemMediaTransportControls,
                                                               ISystemMediaTransportControlsInterop>();
            media::SystemMediaTransportControls controls{nullptr};
            winrt::check_hresult(interop->GetForWindow(window, winrt::guid_of<media::SystemMediaTransportControls>(),
                                                       winrt::put_abi(controls)));
            // The system offers only the buttons enabled here, so this list has to match the cases
            // that press() handles.
            controls.IsEnabled(true);
            controls.IsPlayEnabled(true);
            controls.IsPauseEnabled(true);
            controls.IsStopEnabled(true);
            controls.IsFastForwardEnabled(true);
            controls.IsRewindEnabled(true);
            controls.IsNextEnabled(false);
            controls.IsPreviousEnabled(false);
            controls.PlaybackStatus(media::MediaPlaybackStatus::Paused);
            controls.DisplayUpdater().Type(media::MediaPlaybackType::Video);

            // A command posted just before this object went finds its commands gone (they are
            // dropped on the UI thread, where the posted call runs too) and does nothing.
            const std::weak_ptr<QObject> relay = m_relay;
            const std::weak_ptr<MediaCommands> commands = m_commands;
            // Takes a call from any thread and queues it for the UI thread. Both captures are
            // weak, so a handler that is still registered does not keep the relay or the commands
            // alive.
            auto onUiThread = [relay, commands](std::function<void(const MediaCommands &)> call) {
                if (const std::shared_ptr<QObject> target = relay.lock()) {
                    QMetaObject::invokeMethod(
                        target.get(),
                        [commands, call = std::move(call)] {
                            if (const std::shared_ptr<MediaCommands> live = commands.lock())
                                call(*live);
                        },
                        Qt::QueuedConnection);
                }
            };
            // The returned revoker ends the registration when it is destroyed, so it has to be
            // kept in a member.
            m_buttonPressed = controls.ButtonPressed(
                winrt::auto_revoke,
                [onUiThread](const auto &, const media::SystemMediaTransportControlsButtonPressedEventArgs &args) {
                    // The button is read here on the event's thread, so that only a plain value
                    // crosses to the UI thread.
                    const media::SystemMediaTransportControlsButton button = args.Button();
                    onUiThread([button](const MediaCommands &live) { press(live, button); });
                });
            m_positionRequested = controls.PlaybackPositionChangeRequested(
                winrt::auto_revoke,
                [onUiThread](const auto &, const media::PlaybackPositionChangeRequestedEventArgs &args) {
                    const double seconds = std::chrono::duration<double>(args.RequestedPlaybackPosition()).count();
                    onUiThread([seconds](const MediaCommands &live) {
                        if (live.seekTo)
                            live.seekTo(seconds);
                    });
                });
            // Assigned last, so active() turns true only after every step above has succeeded.
            m_controls = controls;
        } catch (const winrt::hresult_error &e) {
            qCWarning(lcWindowsMediaControls).noquote()
                << "No media controls:" << QString::fromWCharArray(e.message().c_str());
            m_controls = nullptr;
        }
    }

    // The commands go first, which turns calls already queued into no-ops. Then the handlers are
    // revoked, and only then is the display cleared. Exceptions end here because one leaving a
    // destructor would terminate the program.
    ~SmtcMediaControls() override
    {
        m_commands.reset();
        if (!m_controls)
            return;
        m_buttonPressed.revoke();
        m_positionRequested.revoke();
        try {
            m_controls.DisplayUpdater().ClearAll();
            m_controls.IsEnabled(false);
        } catch (const winrt::hresult_error &) {
        }
    }

    bool active() const override { return bool(m_controls); }

    void setInfo(const MediaInfo &info) override
    {
        // Kept even without controls; updateTimeline() takes the duration from this copy.
        m_info = info;
        if (!m_controls)
            return;
        // Words only: no thumbnail is ever set, the picture carries the student's watermark.
        media::SystemMediaTransportControlsDisplayUpdater updater = m_controls.DisplayUpdater();
        updater.Type(media::MediaPlaybackType::Video);
        updater.VideoProperties().Title(wide(info.title));
        updater.VideoProperties().Subtitle(wide(info.collection));
        // The properties set above are not shown until Update() is called.
        updater.Update();
        updateTimeline();
    }

    void setStatus(MediaStatus status) override
    {
        if (!m_controls)
            return;
        // Any status other than Playing or Paused is reported as Stopped.
        m_controls.PlaybackStatus(status == MediaStatus::Playing  ? media::MediaPlaybackStatus::Playing
                                  : status == MediaStatus::Paused ? media::MediaPlaybackStatus::Paused
                                                                  : media::MediaPlaybackStatus::Stopped);
    }

    void setPosition(double seconds) override
    {
        // Stored on every call, but sent only when at least 5 seconds from the last sent value in
        // either direction: after 60 was sent, 63 is just remembered, while 65 or 55 goes out.
        m_position = seconds;
        // The system moves its own position bar between updates: one a few seconds is enough.
        if (std::abs(seconds - m_sentPosition) >= 5)
            updateTimeline();
    }

    // A jump is sent at once whatever its size; under the threshold in setPosition() a 3-second
    // seek would leave the system's bar wrong.
    void seeked(double seconds) override
    {
        m_position = seconds;
        updateTimeline();
    }

    void setRate(double rate) override
    {
        if (m_controls)
            m_controls.PlaybackRate(rate);
    }

    // The system controls have no volume to set, so the value is dropped.
    void setVolume(double) override {}

private:
    // Static, working only on the commands passed in, so a posted call needs no pointer to the
    // controls object.
    static void press(const MediaCommands &commands, media::SystemMediaTransportControlsButton button)
    {
        using Button = media::SystemMediaTransportControlsButton;
        // Calling an empty std::function throws, so a command that was not supplied is skipped.
        auto call = [](const std::function<void()> &command) {
            if (command)
                command();
        };
        switch (button) {
        case Button::Play:
            call(commands.play);
            break;
        case Button::Pause:
            call(commands.pause);
            break;
        case Button::Stop:
            call(commands.stop);
            break;
        case Button::FastForward:
            if (commands.seekBy)
                commands.seekBy(kSkipSeconds);
            break;
        case Button::Rewind:
            if (commands.seekBy)
                commands.seekBy(-kSkipSeconds);
            break;
        default:
            break;
        }
    }

    void updateTimeline()
    {
        // Without a known duration there is no range to show. m_sentPosition is then left alone,
        // so later positions are still measured against the last one really sent.
        if (!m_controls || m_info.durationSeconds <= 0)
            return;
        media::SystemMediaTransportControlsTimelineProperties timeline;
        timeline.StartTime(timeSpan(0));
        timeline.MinSeekTime(timeSpan(0));
        // The end and the furthest seek point are the same, which makes the whole length seekable.
        timeline.EndTime(timeSpan(m_info.durationSeconds));
        timeline.MaxSeekTime(timeSpan(m_info.durationSeconds));
        timeline.Position(timeSpan(m_position));
        m_controls.UpdateTimelineProperties(timeline);
        m_sentPosition = m_position;
    }

    // The only lasting strong reference; handlers and queued calls hold weak ones, so resetting it
    // disables them all.
    std::shared_ptr<MediaCommands> m_commands;
    // A handler on a system thread may drop the last reference, so the deleter uses deleteLater()
    // to have the object deleted on its own thread.
    std::shared_ptr<QObject> m_relay;
    media::SystemMediaTransportControls m_controls{nullptr};
    media::SystemMediaTransportControls::ButtonPressed_revoker m_buttonPressed;
    media::SystemMediaTransportControls::PlaybackPositionChangeRequested_revoker m_positionRequested;
    MediaInfo m_info;
    double m_position = 0;
    // Lies far enough below zero that a first position of 0 passes the 5-second threshold: the
    // distance is 10.
    double m_sentPosition = -10;
};

} // namespace

std::unique_ptr<MediaControls> createMediaControls(MediaCommands commands)
{
    return std::make_unique<SmtcMediaControls>(std::move(commands));
}

} // namespace lumivesta
