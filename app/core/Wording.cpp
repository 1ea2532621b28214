#include "core/Wording.h"

#include <QDateTime>

namespace lumivesta {

QString countText(qint64 count, QStringView one, QStringView many)
{
    return QString::number(count) + QLatin1Char(' ') + (count == 1 ? one : many).toString();
}

QString dayText(QDate day)
{
    return day.toString(QStringLiteral("dd/MM/yyyy"));
}

QString serviceDateText(const QString &text)
{
    const QString trimmed = text.trimmed();
    // QDate reads the date in front of a time stamp too: a stamp is read as one.
    const QDate day = trimmed.size() == 10 ? QDate::fromString(trimmed, Qt::ISODate) : QDate();
    if (day.isValid())
        return dayText(day);
    const QDateTime stamp = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    if (stamp.isValid())
        return dayText((stamp.timeSpec() == Qt::LocalTime ? stamp : stamp.toUTC()).date());
    return text;
}

} // namespace lumivesta
