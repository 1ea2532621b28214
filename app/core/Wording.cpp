#include "core/Wording.h"

namespace lumivesta {

QString countText(qint64 count, QStringView one, QStringView many)
{
    return QString::number(count) + QLatin1Char(' ') + (count == 1 ? one : many).toString();
}

QString dayText(QDate day)
{
    return day.toString(QStringLiteral("dd/MM/yyyy"));
}

} // namespace lumivesta
