/*
 * Takes over the http and https addresses the app opens through QDesktopServices: open() records
 * each address before handing it on. Handlers are set per scheme for the whole process, so the
 * destructor must remove both.
 */
#include "ui/RecordingBrowser.h"

#include <QDesktopServices>

namespace lumivesta::test {

RecordingBrowser::RecordingBrowser(std::function<void(const QUrl &)> follow) : m_follow(std::move(follow))
{
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
}

RecordingBrowser::~RecordingBrowser()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

void RecordingBrowser::open(const QUrl &url)
{
    urls << url;
    if (m_follow)
        m_follow(url);
}

} // namespace lumivesta::test
