/*
 * Follows the theme choice from the secure store into the provider and back. The fixture inherits
 * the store, so providers made by started() share it and each new one acts as a restart. Toggling
 * is checked from both sides, through the provider's mode and signal and through stored(), which
 * reads the entry without asking the provider.
 */
#include "core/StorageKeys.h"
#include "support/TempSecureStore.h"
#include "ui/ThemeProvider.h"

#include <QCoroTask>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace lumivesta;
using Mode = ThemeProvider::ThemeMode;

namespace {

class ThemeProviderTest : public ::testing::Test, protected test::TempSecureStore {
protected:
    // A provider as a fresh start of the app makes it, once it has read the stored choice.
    std::unique_ptr<ThemeProvider> started()
    {
        auto provider = std::make_unique<ThemeProvider>(secure);
        // The stored choice is read asynchronously, so the mode is checked after this wait.
        QCoro::waitFor(provider->loaded());
        return provider;
    }
    std::optional<QString> stored() { return QCoro::waitFor(secure.read(QString::fromLatin1(keys::appThemeMode))); }
};

} // namespace

TEST_F(ThemeProviderTest, StoredChoiceDecidesTheMode)
{
    struct Case {
        std::optional<QString> stored;
        Mode expected;
    };
    // The match is exact: "light" gives Light, while "Light", an empty string and no entry all
    // give Dark.
    const Case cases[] = {{std::nullopt, Mode::Dark},
                          {QStringLiteral("light"), Mode::Light},
                          {QStringLiteral("dark"), Mode::Dark},
                          {QStringLiteral("Light"), Mode::Dark},
                          {QStringLiteral(""), Mode::Dark}};
    for (const Case &c : cases) {
        if (c.stored)
            QCoro::waitFor(secure.write(QString::fromLatin1(keys::appThemeMode), *c.stored));
        else
            QCoro::waitFor(secure.remove(QString::fromLatin1(keys::appThemeMode)));
        EXPECT_EQ(started()->themeMode(), c.expected) << c.stored.value_or(QStringLiteral("<none>")).toStdString();
    }
}

TEST_F(ThemeProviderTest, UnreadableEntryLeavesDark)
{
    // Written past the secure store, under the prefixed name it uses, so that reading the entry
    // meets text it cannot decrypt.
    preferences.setValue(QStringLiteral("sec_app_theme_mode"), QStringLiteral("@@garbage@@"));
    EXPECT_EQ(started()->themeMode(), Mode::Dark);
}

TEST_F(ThemeProviderTest, ToggleStoresThenNotifies)
{
    auto provider = started();
    QSignalSpy changed(provider.get(), &ThemeProvider::themeModeChanged);
    // The value is stored by the time listeners hear of it.
    QObject::connect(provider.get(), &ThemeProvider::themeModeChanged, provider.get(), [&] {
        // Runs inside toggleTheme, when the signal is emitted: isDark already gives the new mode,
        // and the entry must match it.
        EXPECT_EQ(stored(), provider->isDark() ? QStringLiteral("dark") : QStringLiteral("light"));
    });

    QCoro::waitFor(provider->toggleTheme());
    EXPECT_EQ(provider->themeMode(), Mode::Light);
    QCoro::waitFor(provider->toggleTheme());
    EXPECT_EQ(provider->themeMode(), Mode::Dark);
    // The spy was attached after loading, so the count covers just the two toggles, Dark to Light
    // and back.
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(stored(), QStringLiteral("dark")) << "the last write wins";

    QCoro::waitFor(provider->toggleTheme());
    EXPECT_EQ(started()->themeMode(), Mode::Light) << "a restart keeps the choice";
    // The choice is an encrypted entry like the others, so clearAll removes it and the next
    // provider starts Dark.
    QCoro::waitFor(secure.clearAll());
    EXPECT_EQ(started()->themeMode(), Mode::Dark) << "sign-out forgets it";
}
