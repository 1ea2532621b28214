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

// A date the service sent as text, for showing: an ISO-8601 date or time stamp as dayText
// writes it (a stamp with a zone or an offset on its UTC day); any other text as it comes.
QString serviceDateText(const QString &text);

} // namespace lumivesta
