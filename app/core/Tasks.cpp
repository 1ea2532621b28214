/*
 * Logs an exception that ended a detached task, rethrowing it locally because an exception_ptr
 * gives no other access to its message.
 */
#include "core/Tasks.h"

namespace lumivesta::detail {

void logEscapedFailure(const QLoggingCategory &category, const char *what, std::exception_ptr failure)
{
    QString reason;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        reason = QString::fromUtf8(e.what());
    } catch (...) {
        reason = QStringLiteral("an exception that is no std::exception");
    }
    qCWarning(category).noquote() << what << "failed:" << reason;
}

} // namespace lumivesta::detail
