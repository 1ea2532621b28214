#include "platform/DisplayAwake.h"

#include <windows.h>

namespace lumivesta {

namespace {

// The thread's execution state: display and system stay on until released.
class ExecutionStateRequest final : public DisplayAwake {
public:
    ~ExecutionStateRequest() override { release(); }

    bool keepAwake(const QString &) override
    {
        if (m_held)
            return true;
        m_held = SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED) != 0;
        return m_held;
    }

    void release() override
    {
        if (m_held)
            SetThreadExecutionState(ES_CONTINUOUS);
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
