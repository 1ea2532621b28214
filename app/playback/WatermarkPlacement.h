#pragma once

#include <QObject>
#include <QQmlParserStatus>
#include <QPointF>
#include <QSizeF>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <functional>

namespace lumivesta {

// Where the student's watermark stands inside the video area, and its text. It moves to a
// random place every few seconds and after the area changes size, gliding there.
//
// The glide is drawn in a few steps rather than at the display's frame rate: each step is a
// frame of the whole window, and over a paused lesson those frames were all the app drew (on
// a software renderer a third of a core, docs/performance.md). The steps follow the same
// ease-in-out cubic curve over the same time.
class WatermarkPlacement : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QString shownText READ shownText NOTIFY textChanged)
    Q_PROPERTY(double left READ left NOTIFY positionChanged)
    Q_PROPERTY(double top READ top NOTIFY positionChanged)
    // Where the text is drawn now: (left, top) once a glide has ended.
    Q_PROPERTY(double drawnLeft READ drawnLeft NOTIFY drawnChanged)
    Q_PROPERTY(double drawnTop READ drawnTop NOTIFY drawnChanged)

public:
    explicit WatermarkPlacement(QObject *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    // The text, or the configured fallback when it is empty.
    QString shownText() const { return m_text.isEmpty() ? m_fallbackText : m_text; }
    void setFallbackText(const QString &text);
    double left() const { return m_left; }
    double top() const { return m_top; }
    double drawnLeft() const { return m_drawn.x(); }
    double drawnTop() const { return m_drawn.y(); }
    QSizeF knownSize() const { return m_known; }

    // Records a new area size; true when it changed and a move should follow the next frame.
    Q_INVOKABLE bool noteAreaSize(double width, double height);
    Q_INVOKABLE void _randomizePosition();

    // Tests give their own sequence of numbers in [0, 1).
    void setRandomSource(std::function<double()> source) { m_random = std::move(source); }

    static constexpr int kGlideMs = 500;
    static constexpr int kGlideSteps = 4;

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void textChanged();
    void positionChanged();
    void drawnChanged();

private:
    void glideStep();

    QString m_text;
    QString m_fallbackText;
    double m_left = 30;
    double m_top = 30;
    QSizeF m_known{300, 200};
    QPointF m_drawn{30, 30};
    QPointF m_glideFrom{30, 30};
    int m_glideStep = 0;
    QTimer m_glide;
    std::function<double()> m_random;
};

} // namespace lumivesta
