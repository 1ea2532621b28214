/*
 * Builds the two palettes as plain values and switches between them by one stored mode. The
 * constructor starts _loadTheme(), and toggleTheme() flips and stores the mode later; both end by
 * emitting themeModeChanged, on which QML reads theme() again and gets a freshly built palette.
 * Both are coroutines that can outlive the provider, so they check a guard before touching it
 * after a suspension.
 */
#include "ui/ThemeProvider.h"

#include "core/AppContext.h"
#include "core/SecureStorageService.h"
#include "core/StorageKeys.h"
#include "core/Tasks.h"

#include <QCoroSignal>
#include <QJSEngine>
#include <QLoggingCategory>
#include <QQmlEngine>

Q_LOGGING_CATEGORY(lcThemeProvider, "ThemeProvider")

namespace lumivesta {

namespace {
constexpr QColor kRedAccent(0xFF, 0x52, 0x52);
// The filled bars and buttons with text on them, and the course card: the same in both
// themes. White on the red and near-black on the amber read at 4.5:1 or better.
void setFills(ThemeData &t)
{
    // A six-digit value gives an opaque colour, since this QColor constructor ignores alpha; a
    // translucent one, such as the scrim, has to go through fromRgbF.
    t.danger = QColor(0xD32F2F);
    t.onDanger = Qt::white;
    t.hint = QColor(0xFFB300);
    t.onHint = QColor(0x1F1F1F);
    t.warning = QColor(0xFF9800);
    t.alert = kRedAccent;
    t.info = QColor(0x3B82F6);
    t.amber = QColor(0xF59E0B);
    t.video = Qt::black;
    t.overVideo = Qt::white;
    // Darkens in both themes: a light wash over a dark page would read as a flash.
    t.scrim = QColor::fromRgbF(0, 0, 0, 0.55f);
    t.onCourseCard = Qt::white;
    t.courseCardFrom = QColor(0x006428);
    t.courseCardTo = QColor(0x004D40);
    t.courseCardAction = QColor(0x00695C);
    t.restrictedCardFrom = QColor(0x7F1D1D);
    t.restrictedCardTo = QColor(0x450A0A);
    t.googleButton = Qt::white;
    t.googleButtonDown = QColor(0xECECEC);
    t.googleButtonBorder = QColor(0x747775);
    t.onGoogleButton = QColor(0x1F1F1F);
}
} // namespace

// The storage is kept by reference and must outlive the provider.
ThemeProvider::ThemeProvider(SecureStorageService &storage, QObject *parent) : QObject(parent), m_storage(storage)
{
    // Not awaited by anyone: the first frame may be dark, then the stored choice applies.
    detach(_loadTheme(), this, lcThemeProvider(), "Loading the theme");
}

ThemeProvider *ThemeProvider::create(QQmlEngine *qmlEngine, QJSEngine *)
{
    return AppContext::qmlSingleton<ThemeProvider>(qmlEngine);
}

// A colour added to ThemeData has to be set here and in lightTheme(), or once in setFills(); left
// out, it stays an invalid QColor. cardRadius and cardBorderWidth are set in neither theme and
// keep their defaults, 12 and 0.8.
ThemeData ThemeProvider::darkTheme()
{
    ThemeData t;
    t.dark = true;
    t.background = QColor(0x0D1117);
    t.primary = QColor(0x00C853);
    t.onPrimary = Qt::black;
    t.secondary = QColor(0x00E676);
    t.onSecondary = Qt::black;
    t.error = kRedAccent;
    t.onError = Qt::black;
    t.surface = QColor(0x161B22);
    t.onSurface = Qt::white;
    t.canvas = QColor(0x121212);
    t.onCanvas = Qt::white;
    t.card = QColor(0x161B22);
    t.cardElevation = 0;
    t.cardShadow = Qt::transparent;
    t.cardBorder = QColor(0x30363D);
    t.appBarBackground = QColor(0x161B22);
    t.appBarForeground = Qt::white;
    t.appBarElevation = 0;
    t.divider = QColor(0x30363D);
    t.textPrimary = Qt::white;
    // Translucent white takes on some of the ground under it: on the card 0x161B22 the red channel
    // comes to about 185 at 0.7, and to about 173 for mutedText at 0.65.
    t.textSecondary = QColor::fromRgbF(1, 1, 1, 0.7f);
    t.mutedText = QColor::fromRgbF(1, 1, 1, 0.65f);
    t.inset = QColor(0x0B0F14);
    t.errorContainer = QColor(0x3B1214);
    t.onErrorContainer = QColor(0xFF8A80);
    t.accentText = QColor(0x00C853);
    t.warningText = QColor(0xFF9800);
    t.infoText = QColor(0x58A6FF);
    t.errorText = kRedAccent;
    t.amberText = QColor(0xFFB300);
    t.focusRing = Qt::white;
    // White on the primary green reaches only about 2.2:1, below the 3:1 that
    // FocusRingPlacement::standOut() asks of the ring colour, so the outer band takes this
    // near-black there.
    t.focusHalo = QColor(0x0D1117);
    setFills(t);
    return t;
}

ThemeData ThemeProvider::lightTheme()
{
    ThemeData t;
    // ThemeData starts out dark, so this has to be set explicitly.
    t.dark = false;
    t.background = QColor(0xF6F8FA);
    t.primary = QColor(0x00C853);
    // White on this green reads at 2.2:1; the dark text reads at 7:1.
    t.onPrimary = QColor(0x1F2328);
    t.secondary = QColor(0x009624);
    t.onSecondary = Qt::black;
    t.error = kRedAccent;
    t.onError = Qt::white;
    t.surface = Qt::white;
    t.onSurface = QColor(0x1F2328);
    t.canvas = Qt::white;
    t.onCanvas = Qt::black;
    t.card = Qt::white;
    t.cardElevation = 1;
    t.cardShadow = QColor::fromRgbF(0, 0, 0, 0.06f);
    t.cardBorder = QColor(0xD0D7DE);
    t.appBarBackground = Qt::white;
    t.appBarForeground = QColor(0x1F2328);
    t.appBarElevation = 0.5;
    t.divider = QColor(0xD0D7DE);
    t.textPrimary = QColor(0x1F2328);
    t.textSecondary = QColor(0x656D76);
    t.mutedText = QColor(0x656D76);
    t.inset = QColor(0xEEF1F4);
    t.errorContainer = QColor(0xFFEBEE);
    t.onErrorContainer = QColor(0xB71C1C);
    // The dark theme's green, orange, blue and red are too light to read on white.
    t.accentText = QColor(0x00732E);
    t.warningText = QColor(0x9A4D00);
    t.infoText = QColor(0x0550AE);
    t.errorText = QColor(0xB71C1C);
    t.amberText = QColor(0x8A5A00);
    t.focusRing = QColor(0x1F2328);
    t.focusHalo = Qt::white;
    setFills(t);
    return t;
}

QCoro::Task<> ThemeProvider::_loadTheme()
{
    // Taken before the first suspension, because the provider may be destroyed while the read is
    // pending; members are touched again only after the check below.
    const auto self = guard(this);
    std::optional<QString> stored;
    try {
        const QString key = QString::fromLatin1(keys::appThemeMode);
        stored = co_await m_storage.read(key);
    } catch (const std::exception &e) {
        qCWarning(lcThemeProvider).noquote() << "Could not read the theme choice:" << e.what();
    }
    if (!self)
        co_return;
    // Only the exact text "light" selects the light theme. No stored value, a failed read or any
    // other text gives dark.
    m_mode = (stored && *stored == u"light") ? ThemeMode::Light : ThemeMode::Dark;
    // Set before the signal, so that a loaded() call made from one of its handlers returns at once
    // instead of waiting for another.
    m_loaded = true;
    qCDebug(lcThemeProvider).noquote() << "Theme loaded:" << (isDark() ? "dark" : "light");
    // Emitted even when the mode is still dark or the read failed, because loaded() waits for this
    // signal.
    Q_EMIT themeModeChanged();
}

QCoro::Task<> ThemeProvider::loaded()
{
    // The flag is tested first because the signal may already have gone out, and waiting for it
    // then could last until the next toggle.
    if (!m_loaded)
        co_await qCoro(this, &ThemeProvider::themeModeChanged);
}

QCoro::Task<> ThemeProvider::toggleTheme()
{
    const auto self = guard(this);
    // The flip comes before the text is chosen, so the new mode is what gets stored: from dark,
    // m_mode becomes Light and "light" is written, the text _loadTheme() compares with. Until the
    // write ends, isDark() already gives the new answer while bindings still show the old one.
    m_mode = isDark() ? ThemeMode::Light : ThemeMode::Dark;
    const QString value = isDark() ? QStringLiteral("dark") : QStringLiteral("light");
    try {
        const QString key = QString::fromLatin1(keys::appThemeMode);
        co_await m_storage.write(key, value);
    } catch (const std::exception &e) {
        // The switch still shows; it just will not survive a restart.
        qCWarning(lcThemeProvider).noquote() << "Could not store the theme choice:" << e.what();
    }
    // Reached after a failed write too, so the screens follow m_mode either way; skipped if the
    // provider was destroyed during the write.
    if (self)
        Q_EMIT themeModeChanged();
}

void ThemeProvider::toggle()
{
    // Returns without waiting for the write; a caller that needs to know when it is done awaits
    // toggleTheme() instead.
    detach(toggleTheme(), this, lcThemeProvider(), "Switching the theme");
}

} // namespace lumivesta
