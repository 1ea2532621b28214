#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>
#include <ostream>

class QQuickWindow;

// Colours in test messages as #aarrggbb rather than bytes.
inline void PrintTo(const QColor &colour, std::ostream *out)
{
    *out << colour.name(QColor::HexArgb).toStdString();
}

namespace lumivesta::test {

// Whether a student can read what a window shows: every visible text, and every tinted icon,
// measured against what is actually drawn behind it in a grab of the window. The thresholds
// are the usual accessibility ones: 4.5:1 for text, 3:1 for large text (24 px, or 18.66 px
// bold) and for icons.

double relativeLuminance(const QColor &colour);
double contrastRatio(const QColor &a, const QColor &b);

struct ContrastFinding {
    QString item;      // where it is: object name, or the nearest named ancestor and the type
    QString text;      // what it says ("" for an icon)
    QColor foreground; // the colour as drawn, opacity blended in
    QColor background; // taken from the grabbed window around it
    double ratio = 0;
    double required = 0;
    QRect area; // in window pixels
    QString describe() const;
};

struct ContrastReport {
    QList<ContrastFinding> checked; // every text and icon measured, failing or not
    QList<ContrastFinding> failures;
    QStringList skipped;      // measured items left out on purpose, with the reason
    QString describe() const; // the failures, one per line, for a test's message
    const ContrastFinding *find(const QString &text) const;
};

struct ContrastOptions {
    // Object names of items drawn faint on purpose (the watermark must not hide the lesson).
    QStringList exempt;
};

// Walks the window's items, or only the open dialogs when a modal one dims the rest, and
// measures each visible text and tinted icon against `shot`, a grab of that window.
ContrastReport checkContrast(QQuickWindow *window, const QImage &shot, const ContrastOptions &options = {});

// Waits until the window draws the same picture twice, 150 ms apart: fades and colour changes
// have ended. False when it keeps changing (a playing video) until the time is up.
bool waitForStillFrame(QQuickWindow *window, int timeoutMs = 3000);

// What the window shows once it has stopped changing, sooner than waitForStillFrame where it
// can tell: a scene that animates draws a frame each refresh of its own, so once a frame
// asked for has been drawn and none has followed for a few refreshes, with the picture the
// same, nothing moves any more. A scene that keeps drawing frames without changing (an
// animation out of sight) is taken as waitForStillFrame takes it. `still`: false when the
// picture kept changing until the time was up; the last one is answered then.
QImage stillPicture(QQuickWindow *window, bool *still = nullptr, int timeoutMs = 3000);

// Once the window is still, saves what it shows as `shotName` in the artifacts folder and fails the running test
// for every text or icon there that a student cannot read. `mustMeasure` are texts that have to
// be among those measured, so that a screen the walk missed cannot pass unseen.
ContrastReport expectReadable(QQuickWindow *window, const QString &shotName, const QStringList &mustMeasure = {},
                              const ContrastOptions &options = {});

// The keyboard's mark on a control, read from two pictures of the same stretch of the window:
// `focused` with the keyboard on the control, `unfocused` without. The mark is what changed
// by 3:1 or more between them (the focus-appearance rule of WCAG 2.2). It is crossed from the
// control's middle outwards over each of its sides (the long ones three times): each crossing must
// meet a ring with a band at least 2 px thick (`scale` device pixels a pixel) that stands out
// 3:1 against the control just inside the ring, and one (the same or another: a ring of two
// colours) that stands out 3:1 against what lies just outside it. `control` is the control's
// box in the pictures' pixels; crossings that pass through `ignore` (where another control's
// mark may be) are left out.
struct FocusRingFinding {
    int crossings = 0;       // measured
    double thinnest = 0;     // px, the narrower of a crossing's two bands, least of all
    double leastInside = 0;  // the weakest crossing's contrast against the control
    double leastOutside = 0; // the weakest crossing's against its surroundings
    QStringList faults;      // a crossing each: side, and what it met
    bool marked() const { return crossings > 0 && faults.isEmpty(); }
    QString describe() const;
};

FocusRingFinding measureFocusRing(const QImage &focused, const QImage &unfocused, const QRect &control, qreal scale,
                                  const QRect &ignore = {});

} // namespace lumivesta::test
