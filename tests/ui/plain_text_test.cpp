// Text that comes from the service or a student is shown as it was written, never read as
// markup: names, device names, lesson and module titles, the update's title and changelog, error
// texts and notices, each set to HTML with a picture on a recording loopback server, which must
// never be asked for it.
#include "support/DevService.h"
#include "support/RecordingServer.h"
#include "ui/AppWindow.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <algorithm>

using namespace lumivesta;
using namespace lumivesta::test;

namespace {

// A popup (dialog) is shown, or gone, once its opening or closing transition has ended.
bool dialogOpen(QQuickWindow *window, const QString &name)
{
    QObject *dialog = window->findChild<QObject *>(name);
    return dialog && dialog->property("opened").toBool();
}
bool dialogGone(QQuickWindow *window, const QString &name)
{
    QObject *dialog = window->findChild<QObject *>(name);
    return !dialog || !dialog->property("visible").toBool();
}

// Every visible text element of the window (screens, dialogs, the notice) whose text is `text`.
void collectTextsShowing(QQuickItem *from, const QString &text, QList<QQuickItem *> &found)
{
    if (from->inherits("QQuickText") && from->isVisible() && from->property("text").toString() == text)
        found << from;
    for (QQuickItem *child : from->childItems())
        collectTextsShowing(child, text, found);
}

// Text elements declared in the app's own QML files that read their text as anything but plain
// text: such a label guesses, and markup from the service would be rendered (and its pictures
// fetched). Those of the controls' own styles are not ours to set.
void collectGuessingTexts(QQuickItem *from, QStringList &found)
{
    if (from->inherits("QQuickText")) {
        const QQmlContext *context = qmlContext(from);
        const QUrl file = context ? context->baseUrl() : QUrl();
        if (file.toString().startsWith(QLatin1String("qrc:/Lumivesta/"))
            && from->property("textFormat").toInt() != Qt::PlainText)
            found << QStringLiteral("%1: \"%2\"").arg(file.fileName(), from->property("text").toString().left(60));
    }
    for (QQuickItem *child : from->childItems())
        collectGuessingTexts(child, found);
}

class PlainTextTest : public AppWindowSuite<DevServiceSuite<PlainTextTest>> {
protected:
    void TearDown() override { app.reset(); }

    // Markup a student would see as-is: bold, an entity and a picture on the recording server.
    QString markup(const QString &what) const
    {
        return QStringLiteral("<b>%1</b> &amp; <img src=\"%2/%1.png\">").arg(what, pictures.origin());
    }

    void startApp()
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("LUMIVESTA_BASE_URL"), service->baseUrl().toString());
        app = std::make_unique<AppRuntime>(testConfig(dir, env));
        ASSERT_TRUE(QCoro::waitFor(app->start()));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
        ASSERT_TRUE(waitFor(QStringLiteral("loginScreen")));
        ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("showEmailFormButton")));
        ASSERT_TRUE(waitFor(QStringLiteral("emailField")));
    }

    // Fills in the e-mail form (typing is the sign-in tests' business) and presses Enter in it.
    void submit(const char *email, const char *password)
    {
        expectItem(QStringLiteral("emailField"))->setProperty("text", QString::fromLatin1(email));
        QQuickItem *passwordField = expectItem(QStringLiteral("passwordField"));
        passwordField->setProperty("text", QString::fromLatin1(password));
        ASSERT_TRUE(waitUntil([&] { return expectItem(QStringLiteral("emailSignInButton"))->isEnabled(); }));
        passwordField->forceActiveFocus();
        ASSERT_TRUE(waitUntil([&] { return passwordField->hasActiveFocus(); }));
        QTest::keyClick(window(), Qt::Key_Return);
    }

    // Another computer of the account, registered under a name of the test's choosing.
    void registerComputer(const char *email, const char *password, const QString &fingerprint, const QString &name)
    {
        const QJsonObject body{{"email", email},
                               {"password", password},
                               {"deviceFingerprint", fingerprint},
                               {"deviceName", name},
                               {"platform", "windows"}};
        QProcess curl;
        curl.start(QStringLiteral("curl"),
                   {QStringLiteral("-sS"), QStringLiteral("-H"), QStringLiteral("Content-Type: application/json"),
                    QStringLiteral("--data-binary"),
                    QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact)),
                    service->baseUrl().toString() + QStringLiteral("/api/v1/app/auth/email")});
        ASSERT_TRUE(curl.waitForFinished(30000));
        ASSERT_TRUE(curl.readAllStandardOutput().contains("\"success\":true"));
    }

    void admin(const QString &path, const QJsonObject &body)
    {
        const QJsonObject answer = service->admin("POST", path, QJsonDocument(body).toJson(QJsonDocument::Compact));
        ASSERT_TRUE(answer.value(QLatin1String("success")).toBool()) << path.toStdString();
    }

    // The literal is on screen, as plain text.
    void expectShownLiterally(const QString &literal)
    {
        QList<QQuickItem *> texts;
        collectTextsShowing(window()->contentItem(), literal, texts);
        EXPECT_FALSE(texts.isEmpty()) << "not on screen: " << literal.toStdString();
        for (QQuickItem *text : texts)
            EXPECT_EQ(text->property("textFormat").toInt(), Qt::PlainText)
                << "read as markup: " << literal.toStdString();
    }

    // What the screen shows now: the app's own text elements all take their text as plain text,
    // and none has asked the recording server for a picture. A picture asked for now through the
    // app's own engine comes back first, so any a text asked for earlier has been requested.
    void expectScreenPlain(const char *screenName)
    {
        SCOPED_TRACE(screenName);
        QStringList guessing;
        collectGuessingTexts(window()->contentItem(), guessing);
        EXPECT_TRUE(guessing.isEmpty()) << guessing.join(u'\n').toStdString();

        const QByteArray marker = "GET /marker-" + QByteArray(screenName) + ".png ";
        QQmlComponent component(qmlEngine(window()));
        component.setData(QStringLiteral("import QtQuick\nImage { cache: false; source: \"%1/marker-%2.png\" }")
                              .arg(pictures.origin(), QLatin1String(screenName))
                              .toUtf8(),
                          QUrl());
        std::unique_ptr<QObject> picture(component.create());
        ASSERT_TRUE(picture) << component.errorString().toStdString();
        ASSERT_TRUE(waitUntil(
            [&] {
                return std::any_of(pictures.requests().begin(), pictures.requests().end(),
                                   [&](const QByteArray &request) { return request.startsWith(marker); });
            },
            10000))
            << "the app's own picture never reached the recording server";
        QStringList fetched;
        for (qsizetype i = m_requestsSeen; i < pictures.requests().size(); ++i) {
            const QByteArray &request = pictures.requests()[i];
            if (!request.startsWith("GET /marker-"))
                fetched << QString::fromLatin1(request.left(request.indexOf('\r')));
        }
        m_requestsSeen = pictures.requests().size();
        EXPECT_TRUE(fetched.isEmpty()) << "pictures fetched for texts: " << fetched.join(u", ").toStdString();
        screenshot(window(), QStringLiteral("plain-text-") + QLatin1String(screenName));
    }

    void settleStack()
    {
        QQuickItem *stack = expectItem(QStringLiteral("rootStack"));
        ASSERT_TRUE(waitUntil([&] { return !stack->property("busy").toBool(); }));
    }

    bool waitFor(const QString &name, int timeoutMs = 10000)
    {
        return waitUntil([&] { return shown(name); }, timeoutMs);
    }

    RecordingServer pictures{QByteArray("not a picture")};
    qsizetype m_requestsSeen = 0; // of the recording server's, checked on earlier screens
};

} // namespace

TEST_F(PlainTextTest, SignInErrorNoticeAndDeviceNamesAreShownLiterally)
{
    const QString error = markup(QStringLiteral("error"));
    const QStringList devices{markup(QStringLiteral("office")), markup(QStringLiteral("laptop"))};
    for (int i = 0; i < devices.size(); ++i)
        registerComputer(DevService::guestEmail, DevService::guestPassword, QStringLiteral("fp-plain-%1").arg(i),
                         devices[i]);
    service->fault(
        {{"path", "/api/v1/app/auth/email"},
         {"status", 401},
         {"body", QString::fromUtf8(
                      QJsonDocument(QJsonObject{{"success", false}, {"error", error}}).toJson(QJsonDocument::Compact))},
         {"times", 1}});
    ASSERT_NO_FATAL_FAILURE(startApp());

    // The refusal's text in the error box and in the notice.
    submit(DevService::guestEmail, DevService::guestPassword);
    ASSERT_TRUE(waitFor(QStringLiteral("errorBox")));
    ASSERT_TRUE(
        waitUntil([&] { return shown(QStringLiteral("notice")) && text(QStringLiteral("noticeText")) == error; }));
    EXPECT_EQ(text(QStringLiteral("errorText")), error);
    expectShownLiterally(error);
    expectScreenPlain("login-error");

    // The computers that hold the account's two places, by the names they registered with.
    submit(DevService::guestEmail, DevService::guestPassword);
    ASSERT_TRUE(waitUntil([&] { return dialogOpen(window(), QStringLiteral("deviceLimitDialog")); }));
    ASSERT_TRUE(waitFor(QStringLiteral("deviceRow1")));
    for (const QString &name : devices)
        expectShownLiterally(name);
    expectScreenPlain("device-limit");
}

TEST_F(PlainTextTest, NameTitlesAndUpdateAreShownLiterally)
{
    const QString name = markup(QStringLiteral("name"));
    const QString module = markup(QStringLiteral("module"));
    const QString lesson = markup(QStringLiteral("lesson"));
    const QString version = QStringLiteral("9.0.0 ") + markup(QStringLiteral("version"));
    const QString changelog = markup(QStringLiteral("changelog"));
    admin(QStringLiteral("/admin/account"), {{"email", DevService::enrolledEmail}, {"name", name}});
    admin(QStringLiteral("/admin/title"), {{"subject", "basics"}, {"title", module}});
    admin(QStringLiteral("/admin/title"), {{"subject", "basics"}, {"videoId", "1"}, {"title", lesson}});
    service->admin("PUT", QStringLiteral("/admin/version"),
                   QJsonDocument(QJsonObject{{"version", version}, {"build", 1}, {"changelog", changelog}})
                       .toJson(QJsonDocument::Compact));
    ASSERT_NO_FATAL_FAILURE(startApp());
    submit(DevService::enrolledEmail, DevService::enrolledPassword);
    ASSERT_TRUE(waitFor(QStringLiteral("mainNavigationScreen"), 20000));
    ASSERT_NO_FATAL_FAILURE(settleStack());
    window()->resize(1280, 800);

    // Home: the student's name, the lesson up next, and the update offered over it.
    ASSERT_TRUE(waitFor(QStringLiteral("continueCard")));
    ASSERT_TRUE(waitUntil([&] { return dialogOpen(window(), QStringLiteral("updateDialog")); }));
    ASSERT_TRUE(waitFor(QStringLiteral("updateMessage")));
    EXPECT_EQ(text(QStringLiteral("profileName")), name);
    EXPECT_EQ(text(QStringLiteral("sidebarName")), name);
    EXPECT_EQ(text(QStringLiteral("continueVideoTitle")), lesson);
    EXPECT_EQ(text(QStringLiteral("continueModuleTitle")), module);
    EXPECT_EQ(text(QStringLiteral("updateTitle")), QStringLiteral("New Update Available: v") + version);
    EXPECT_TRUE(text(QStringLiteral("updateMessage")).startsWith(changelog + QLatin1Char('\n')));
    for (const QString &literal : {name, lesson, module, QStringLiteral("New Update Available: v") + version,
                                   text(QStringLiteral("updateMessage"))})
        expectShownLiterally(literal);
    expectScreenPlain("home-update");

    // The lecture list.
    click(window(), expectItem(QStringLiteral("updateLaterButton")));
    ASSERT_TRUE(waitUntil([&] { return dialogGone(window(), QStringLiteral("updateDialog")); }));
    click(window(), expectItem(QStringLiteral("sidebarItem2")));
    ASSERT_TRUE(waitFor(QStringLiteral("lessonRow_1")));
    EXPECT_EQ(expectItem(QStringLiteral("moduleCard1"))->property("title").toString(), module);
    for (const QString &literal : {module, lesson})
        expectShownLiterally(literal);
    expectScreenPlain("lecture-list");

    // The player's header names the lesson and its module.
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("streamButton_1")));
    ASSERT_TRUE(waitFor(QStringLiteral("videoPlayerScreen")));
    ASSERT_NO_FATAL_FAILURE(settleStack());
    for (const QString &literal : {module, lesson})
        expectShownLiterally(literal);
    expectScreenPlain("player");
}
