#pragma once

#include <QDate>
#include <QString>
#include <QStringView>

namespace lumivesta {

// A count and the word that goes with it, as every screen writes one: "1 Lecture",
// "0 Lectures", "2 Lectures". The caller gives both forms: English plurals are not all an "s".
QString countText(qint64 count, QStringView one, QStringView many);

// A calendar day as the screens show dates: day and month as two digits and the whole year,
// "07/03/2024".
QString dayText(QDate day);

} // namespace lumivesta
