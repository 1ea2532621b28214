#pragma once

#include "platform/SystemServices.h"

#include <QList>
#include <QUrl>

namespace lumivesta::test {

// The system browser for tests: keeps the addresses it is asked to open instead of starting
// a browser, and refuses what the desktop's opener refuses (no web address), so that a test
// sees the answer the app would get.
class RecordingUrlOpener final : public UrlOpener {
public:
    bool open(const QUrl &url) override
    {
        if (!canOpen(url))
            return false;
        opened.append(url);
        return true;
    }
    QList<QUrl> opened;
};

} // namespace lumivesta::test
