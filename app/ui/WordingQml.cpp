/*
 * Passes a QML count and its two word forms unchanged to the shared countText.
 */
#include "ui/WordingQml.h"

#include "core/Wording.h"

namespace lumivesta {

QString WordingQml::count(qint64 count, const QString &one, const QString &many)
{
    return countText(count, one, many);
}

} // namespace lumivesta
