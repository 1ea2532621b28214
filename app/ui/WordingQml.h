#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace lumivesta {

// The screens' way to the shared wording rules (core/Wording.h), so a count in QML reads as
// one in C++ does.
class WordingQml : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Wording)
    QML_SINGLETON

public:
    using QObject::QObject;
    // "1 Lecture", "2 Lectures".
    Q_INVOKABLE static QString count(qint64 count, const QString &one, const QString &many);
};

} // namespace lumivesta
