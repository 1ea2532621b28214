#pragma once

#include <QCoroTask>

namespace lumivesta {

class CaptureExclusion;

// Keeps the app's window out of screen captures and recordings. The start-up sequence asks
// for it first, before any lesson content can be on screen.
class SecurityService {
public:
    // facility may be null when the platform could not provide one.
    explicit SecurityService(CaptureExclusion *facility) : m_facility(facility) {}

    // Tries once per process; failures are logged and never reach the student.
    QCoro::Task<> enableAntiCapture();

    void _applyWindowsCaptureProtection();

    static bool attempted() { return s_attempted; }
    // Forgets the attempt, as a new process would start: for a test that needs a fresh start
    // whatever ran before it in the same program.
    static void forgetAttempt() { s_attempted = false; }

private:
    CaptureExclusion *m_facility;
    // Set after the first attempt whatever its outcome: the window keeps the affinity for its
    // lifetime, and a failure would only fail again.
    static inline bool s_attempted = false;
};

} // namespace lumivesta
