#include "platform/DisplayAwake.h"
#include "platform/windows/Win32Platform.h"

namespace lumivesta {

namespace {

// The thread's execution state: display and system stay on until released.
class ExecutionStateRequest final : public DisplayAwake {
public:
    ~ExecutionStateRequest() override { release(); }

    bool keepAwake(const QString &) override
    {
        if (!m_held)
            m_held = win32::requestDisplayAwake();
        return m_held;
    }

    void release() override
    {
        if (m_held)
            win32::releaseDisplayAwake();
        m_held = false;
    }

private:
    bool m_held = false;
};

} // namespace

std::unique_ptr<DisplayAwake> createDisplayAwake()
{
    return std::make_unique<ExecutionStateRequest>();
}

} // namespace lumivesta
