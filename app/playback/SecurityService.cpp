/*
 * Asks the platform facility to exclude the app's windows from capture and writes the outcome to
 * the debug log. A static flag, shared by all instances, makes later calls return at once, until
 * forgetAttempt() clears it.
 */
#include "playback/SecurityService.h"

#include "platform/CaptureExclusion.h"

#include <QLoggingCategory>
#include <stdexcept>

Q_LOGGING_CATEGORY(lcSecurityService, "SecurityService")

namespace lumivesta {

QCoro::Task<> SecurityService::enableAntiCapture()
{
    if (s_attempted)
        co_return;
    try {
        _applyWindowsCaptureProtection();
        // A null facility or a Failed outcome returns normally, so either sets the flag too.
        s_attempted = true;
    } catch (const std::exception &e) {
        qCDebug(lcSecurityService).noquote()
            << QStringLiteral("Anti-capture warning: %1").arg(QString::fromUtf8(e.what()));
    }
}

void SecurityService::_applyWindowsCaptureProtection()
{
    const auto ffiError = [](const QString &error) {
        qCDebug(lcSecurityService).noquote() << QStringLiteral("Windows Win32 FFI error: %1").arg(error);
    };
    if (!m_facility) {
        ffiError(QStringLiteral("the capture exclusion facility is not available"));
        return;
    }
    const CaptureExclusion::Outcome outcome = m_facility->excludeAppWindows();
    // The outcome holds one alternative and get_if gives null for the others, so at most one
    // branch logs.
    if (const auto *applied = std::get_if<CaptureExclusion::Applied>(&outcome))
        qCDebug(lcSecurityService).noquote()
            << QStringLiteral("Windows WDA_EXCLUDEFROMCAPTURE set: %1").arg(applied->result);
    else if (const auto *failed = std::get_if<CaptureExclusion::Failed>(&outcome))
        ffiError(failed->error);
    // No window of the app yet: nothing to protect, and nothing to log.
}

} // namespace lumivesta
