#pragma once

#include <QColor>
#include <QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace lumivesta {

class SecureStorageService;

// One of the app's two themes. Screens that paint their own surfaces read these colours.
struct ThemeData {
    Q_GADGET
    QML_VALUE_TYPE(themeData)
    Q_PROPERTY(bool dark MEMBER dark CONSTANT)
    Q_PROPERTY(QColor background MEMBER background CONSTANT)
    Q_PROPERTY(QColor primary MEMBER primary CONSTANT)
    Q_PROPERTY(QColor onPrimary MEMBER onPrimary CONSTANT)
    Q_PROPERTY(QColor secondary MEMBER secondary CONSTANT)
    Q_PROPERTY(QColor onSecondary MEMBER onSecondary CONSTANT)
    Q_PROPERTY(QColor error MEMBER error CONSTANT)
    Q_PROPERTY(QColor onError MEMBER onError CONSTANT)
    Q_PROPERTY(QColor surface MEMBER surface CONSTANT)
    Q_PROPERTY(QColor onSurface MEMBER onSurface CONSTANT)
    Q_PROPERTY(QColor canvas MEMBER canvas CONSTANT)
    Q_PROPERTY(QColor onCanvas MEMBER onCanvas CONSTANT)
    Q_PROPERTY(QColor card MEMBER card CONSTANT)
    Q_PROPERTY(qreal cardElevation MEMBER cardElevation CONSTANT)
    Q_PROPERTY(QColor cardShadow MEMBER cardShadow CONSTANT)
    Q_PROPERTY(QColor cardBorder MEMBER cardBorder CONSTANT)
    Q_PROPERTY(qreal cardRadius MEMBER cardRadius CONSTANT)
    Q_PROPERTY(qreal cardBorderWidth MEMBER cardBorderWidth CONSTANT)
    Q_PROPERTY(QColor appBarBackground MEMBER appBarBackground CONSTANT)
    Q_PROPERTY(QColor appBarForeground MEMBER appBarForeground CONSTANT)
    Q_PROPERTY(qreal appBarElevation MEMBER appBarElevation CONSTANT)
    Q_PROPERTY(QColor divider MEMBER divider CONSTANT)
    Q_PROPERTY(QColor textPrimary MEMBER textPrimary CONSTANT)
    Q_PROPERTY(QColor textSecondary MEMBER textSecondary CONSTANT)
    Q_PROPERTY(QColor mutedText MEMBER mutedText CONSTANT)
    Q_PROPERTY(QColor inset MEMBER inset CONSTANT)
    Q_PROPERTY(QColor errorContainer MEMBER errorContainer CONSTANT)
    Q_PROPERTY(QColor onErrorContainer MEMBER onErrorContainer CONSTANT)
    Q_PROPERTY(QColor accentText MEMBER accentText CONSTANT)
    Q_PROPERTY(QColor warningText MEMBER warningText CONSTANT)
    Q_PROPERTY(QColor infoText MEMBER infoText CONSTANT)
    Q_PROPERTY(QColor amberText MEMBER amberText CONSTANT)
    Q_PROPERTY(QColor errorText MEMBER errorText CONSTANT)
    Q_PROPERTY(QColor danger MEMBER danger CONSTANT)
    Q_PROPERTY(QColor onDanger MEMBER onDanger CONSTANT)
    Q_PROPERTY(QColor hint MEMBER hint CONSTANT)
    Q_PROPERTY(QColor onHint MEMBER onHint CONSTANT)
    Q_PROPERTY(QColor onCourseCard MEMBER onCourseCard CONSTANT)
    Q_PROPERTY(QColor warning MEMBER warning CONSTANT)
    Q_PROPERTY(QColor alert MEMBER alert CONSTANT)
    Q_PROPERTY(QColor info MEMBER info CONSTANT)
    Q_PROPERTY(QColor amber MEMBER amber CONSTANT)
    Q_PROPERTY(QColor video MEMBER video CONSTANT)
    Q_PROPERTY(QColor overVideo MEMBER overVideo CONSTANT)
    Q_PROPERTY(QColor scrim MEMBER scrim CONSTANT)
    Q_PROPERTY(QColor focusRing MEMBER focusRing CONSTANT)
    Q_PROPERTY(QColor focusHalo MEMBER focusHalo CONSTANT)
    Q_PROPERTY(QColor courseCardFrom MEMBER courseCardFrom CONSTANT)
    Q_PROPERTY(QColor courseCardTo MEMBER courseCardTo CONSTANT)
    Q_PROPERTY(QColor courseCardAction MEMBER courseCardAction CONSTANT)
    Q_PROPERTY(QColor restrictedCardFrom MEMBER restrictedCardFrom CONSTANT)
    Q_PROPERTY(QColor restrictedCardTo MEMBER restrictedCardTo CONSTANT)
    Q_PROPERTY(QColor googleButton MEMBER googleButton CONSTANT)
    Q_PROPERTY(QColor googleButtonDown MEMBER googleButtonDown CONSTANT)
    Q_PROPERTY(QColor googleButtonBorder MEMBER googleButtonBorder CONSTANT)
    Q_PROPERTY(QColor onGoogleButton MEMBER onGoogleButton CONSTANT)

public:
    bool dark = true;
    QColor background; // screen background
    QColor primary;
    QColor onPrimary;
    QColor secondary;
    QColor onSecondary;
    QColor error;
    QColor onError;
    QColor surface;
    QColor onSurface;
    QColor canvas; // the Material "background" role
    QColor onCanvas;
    QColor card;
    qreal cardElevation = 0;
    QColor cardShadow;
    QColor cardBorder;
    qreal cardRadius = 12;
    qreal cardBorderWidth = 0.8;
    QColor appBarBackground;
    QColor appBarForeground;
    qreal appBarElevation = 0;
    QColor divider;
    QColor textPrimary;
    QColor textSecondary;
    QColor mutedText; // captions and counts under a title, a step quieter than textSecondary
    QColor inset;     // a well behind pictures (banners)
    // A failure spelled out in a box of its own: a dark red fill under a light red text.
    QColor errorContainer;
    QColor onErrorContainer;
    // Words and icons in a status colour, readable (4.5:1) on the background, surfaces and
    // cards, also under a 15 % tint of their own colour: the accent green (selection, success,
    // the brand), orange (no access, boosted volume), blue (streamed online) and red.
    QColor accentText;
    QColor warningText;
    QColor infoText;
    QColor errorText;
    // Amber words on the same grounds: something the student waits for (an unanswered question).
    QColor amberText;
    // Filled bars and buttons with text on them: red for failures and leaving, amber for
    // hints to try again.
    QColor danger;
    QColor onDanger;
    QColor hint;
    QColor onHint;
    // Orange and red as tints behind words or icons (a badge, a paused download, the exit
    // question): never as the colour of text, which takes warningText and errorText.
    QColor warning;
    QColor alert;
    // Blue and amber the same way (an order on its way, one that waits): tints only, their
    // words take infoText and amberText.
    QColor info;
    QColor amber;
    // The black behind the lesson's picture and the veils over it, and the white of the marks
    // and chips drawn over it: only ever through Qt.alpha, never as the colour of text.
    QColor video;
    QColor overVideo;
    QColor scrim; // dims the page behind a modal dialog, darker in both themes
    // The ring around the control that has the keyboard (FocusRing.qml): focusRing stands out
    // (3:1 or more) on the theme's own surfaces; focusHalo, its opposite in lightness, takes
    // its place where the ring meets a colour too close to it (the green fill in the dark
    // theme, a dark card in the light one). One of the two reaches 3:1 on any colour.
    QColor focusRing;
    QColor focusHalo;
    // The enrolled student's course card, a gradient under onCourseCard text (white, as on
    // the red card of a student without access).
    QColor onCourseCard;
    QColor courseCardFrom;
    QColor courseCardTo;
    // The words on the white button of the enrolled card, and the red card of a student
    // without access (white text on it, its darker red on its white button).
    QColor courseCardAction;
    QColor restrictedCardFrom;
    QColor restrictedCardTo;
    // The Google sign-in button, drawn as Google asks in either theme.
    QColor googleButton;
    QColor googleButtonDown;
    QColor googleButtonBorder;
    QColor onGoogleButton;

    bool operator==(const ThemeData &) const = default;
};

// The student's light or dark choice, kept encrypted under app_theme_mode.
class ThemeProvider : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(ThemeMode themeMode READ themeMode NOTIFY themeModeChanged)
    Q_PROPERTY(bool isDark READ isDark NOTIFY themeModeChanged)
    Q_PROPERTY(lumivesta::ThemeData theme READ theme NOTIFY themeModeChanged)
    // The dark theme whatever the choice: for the brand's screens (splash, sign-in) and for
    // what is drawn over or in place of the picture, whose surroundings are black.
    Q_PROPERTY(lumivesta::ThemeData darkTheme READ darkTheme CONSTANT)

public:
    enum class ThemeMode { Light, Dark };
    Q_ENUM(ThemeMode)

    // Starts loading the stored choice; until it is read the theme is dark.
    explicit ThemeProvider(SecureStorageService &storage, QObject *parent = nullptr);

    // Hands QML the root's instance, created the first time a screen reads it.
    static ThemeProvider *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    ThemeMode themeMode() const { return m_mode; }
    bool isDark() const { return m_mode == ThemeMode::Dark; }
    ThemeData theme() const { return isDark() ? darkTheme() : lightTheme(); }

    // Flips the choice, stores it, then notifies: the frame changes only after the write.
    QCoro::Task<> toggleTheme();
    Q_INVOKABLE void toggle();

    static ThemeData lightTheme();
    static ThemeData darkTheme();

    QCoro::Task<> _loadTheme();

    // Completes when the stored choice has been read (for start-up and tests).
    QCoro::Task<> loaded();

Q_SIGNALS:
    void themeModeChanged();

private:
    SecureStorageService &m_storage;
    ThemeMode m_mode = ThemeMode::Dark;
    bool m_loaded = false;
};

} // namespace lumivesta
