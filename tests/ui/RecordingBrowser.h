#pragma once

#include <QList>
#include <QObject>
#include <QUrl>
#include <functional>

namespace lumivesta::test {

// The system browser of a window test, for as long as it lives: every web address the app
// asks the desktop to open is kept in `urls` and, when given, handed to `follow` (chromium,
// or a client that fetches the page) instead of starting the student's browser.
class RecordingBrowser : public QObject {
    Q_OBJECT
public:
    explicit RecordingBrowser(std::function<void(const QUrl &)> follow = {});
    ~RecordingBrowser() override;

    QList<QUrl> urls;

public Q_SLOTS:
    void open(const QUrl &url);

private:
    std::function<void(const QUrl &)> m_follow;
};

} // namespace lumivesta::test
