#pragma once

#include "platform/CaptureExclusion.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWindow>
#include <functional>

namespace lumivesta {

// Keeps the app's own windows out of captures: applies the exclusion to each Qt Quick window of
// the app (never to whatever window happens to be active, which may be none or another
// program's), and again whenever one's native window is made anew, since the system's setting
// belongs to the native window and goes with it.
class WindowCaptureGuard final : public QObject {
public:
    using Apply = std::function<CaptureExclusion::Outcome(WId window)>;
    explicit WindowCaptureGuard(Apply apply);

    // Applies to every window of the app now and follows them. Failed when any failed,
    // NoAppWindow when the app has none yet.
    CaptureExclusion::Outcome guardAppWindows();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Apply m_apply;
    QList<QPointer<QWindow>> m_guarded;
};

} // namespace lumivesta
