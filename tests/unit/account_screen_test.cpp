// The account section's rules, without a window.
#include "account/AccountController.h"

#include <gtest/gtest.h>

using namespace lumivesta;

TEST(AccountScreenRules, ExpiryLine)
{
    EntitlementsModel dated;
    dated.validity.expiryDate = QStringLiteral("2027-04-13");
    dated.validity.daysRemaining = 120;
    EntitlementsModel undated;
    undated.validity.daysRemaining = 0;
    EntitlementsModel counting;
    counting.validity.daysRemaining = 37;
    EntitlementsModel lastDay;
    lastDay.validity.daysRemaining = 1;
    EntitlementsModel stamped;
    stamped.validity.expiryDate = QStringLiteral("2027-04-13T00:00:00.000Z");
    EntitlementsModel worded;
    worded.validity.expiryDate = QStringLiteral("End of term");
    const struct {
        const char *name;
        std::optional<EntitlementsModel> entitlements;
        const char *line;
    } cases[] = {
        {"not known", std::nullopt, ""},
        // Written as the orders write their dates.
        {"a date", dated, "13/04/2027"},
        {"a time stamp", stamped, "13/04/2027"},
        {"a text that is no date", worded, "End of term"},
        {"no date, none left", undated, "0 days remaining"},
        {"no date, one left", lastDay, "1 day remaining"},
        {"no date, days left", counting, "37 days remaining"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AccountController::expiryTextOf(c.entitlements), QString::fromUtf8(c.line)) << c.name;
}

// Signing out removes the stored lessons: the question names how many and how much.
TEST(AccountScreenRules, SignOutQuestionNamesTheStoredLessons)
{
    const struct {
        qint64 lessons;
        qint64 bytes;
        const char *question;
    } cases[] = {
        {0, 0, "Are you sure you want to sign out of your account on this computer?"},
        {1, 5 * 1048576 + 524288, "Signing out removes your 1 downloaded lecture (5.5 MB) from this computer."},
        {4, 512 * 1048576, "Signing out removes your 4 downloaded lectures (512.0 MB) from this computer."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AccountController::signOutQuestionOf(c.lessons, c.bytes), QString::fromUtf8(c.question)) << c.lessons;
}

TEST(AccountScreenRules, DeviceLine)
{
    const struct {
        const char *platform;
        std::optional<QString> lastIp;
        const char *line;
        bool phone;
    } cases[] = {
        {"windows", QStringLiteral("203.0.113.9"), "Platform: WINDOWS • 203.0.113.9", false},
        {"linux", std::nullopt, "Platform: LINUX • Active", false},
        {"android", QString(), "Platform: ANDROID • Active", true},
        {"ios", QStringLiteral("::1"), "Platform: IOS • ::1", true},
    };
    for (const auto &c : cases) {
        DeviceModel device;
        device.platform = QString::fromLatin1(c.platform);
        device.lastIp = c.lastIp;
        EXPECT_EQ(AccountController::deviceLineOf(device), QString::fromUtf8(c.line)) << c.platform;
        EXPECT_EQ(AccountController::isPhone(device.platform), c.phone) << c.platform;
    }
}

TEST(AccountScreenRules, AvatarPictureOnlyOverHttpsElseTheInitial)
{
    const struct {
        std::optional<QString> image;
        const char *url; // "" for the initial
    } pictures[] = {
        {QStringLiteral("https://cdn.example.com/a.png"), "https://cdn.example.com/a.png"},
        {QStringLiteral("  https://cdn.example.com/a.png "), "https://cdn.example.com/a.png"},
        {QStringLiteral("http://cdn.example.com/a.png"), ""},
        {QStringLiteral("file:///etc/passwd"), ""},
        {QStringLiteral("https:///nohost.png"), ""},
        {QStringLiteral("data:image/png;base64,AAAA"), ""},
        {QString(), ""},
        {std::nullopt, ""},
    };
    for (const auto &p : pictures)
        EXPECT_EQ(AccountController::avatarUrlOf(p.image).toString(), QString::fromLatin1(p.url))
            << p.image.value_or("(none)").toStdString();

    const struct {
        const char *name;
        const char *letter;
    } letters[] = {{"", "S"}, {"   ", "S"}, {"demo Student", "D"}, {" émile", "É"}, {"𝒜lice", "𝒜"}};
    for (const auto &l : letters)
        EXPECT_EQ(AccountController::avatarLetterOf(QString::fromUtf8(l.name)), QString::fromUtf8(l.letter)) << l.name;
}
