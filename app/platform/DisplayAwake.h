#pragma once

#include <QString>
#include <memory>

namespace lumivesta {

// Keeps the display from sleeping while a lesson plays. Each platform has its own way;
// where there is none, keepAwake() simply reports false.
class DisplayAwake {
public:
    virtual ~DisplayAwake() = default;
    // True when the request was accepted. Calling it again while held changes nothing.
    virtual bool keepAwake(const QString &reason) = 0;
    virtual void release() = 0;
};

std::unique_ptr<DisplayAwake> createDisplayAwake();

} // namespace lumivesta
