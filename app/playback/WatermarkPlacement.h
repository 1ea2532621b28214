#pragma once

#include <QObject>
#include <QQmlParserStatus>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>
#include <functional>

namespace lumivesta {

// Where the student's watermark stands inside the video area, and its text. It jumps to a
// random place every few seconds and after the area changes size.
class WatermarkPlacement : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QString shownText READ shownText NOTIFY textChanged)
    Q_PROPERTY(double left READ left NOTIFY positionChanged)
    Q_PROPERTY(double top READ top NOTIFY positionChanged)

public:
    explicit WatermarkPlacement(QObject *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    // The text, or the configured fallback when it is empty.
    QString shownText() const { return m_text.isEmpty() ? m_fallbackText : m_text; }
    void setFallbackText(const QString &text);
    double left() const { return m_left; }
    double top() const { return m_top; }
    QSizeF knownSize() const { return m_known; }

    // Records a new area size; true when it changed and a move should follow the next frame.
    Q_INVOKABLE bool noteAreaSize(double width, double height);
    Q_INVOKABLE void _randomizePosition();

    // Tests give their own sequence of numbers in [0, 1).
    void setRandomSource(std::function<double()> source) { m_random = std::move(source); }

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void textChanged();
    void positionChanged();

private:
    QString m_text;
    QString m_fallbackText;
    double m_left = 30;
    double m_top = 30;
    QSizeF m_known{300, 200};
    std::function<double()> m_random;
};

} // namespace lumivesta
