#include "core/JsonFields.h"

#include <QJsonDocument>
#include <QLocale>
#include <cmath>

namespace lumivesta {

namespace {

bool absent(const QJsonValue &value)
{
    return value.isUndefined() || value.isNull();
}

// A number's exact whole value when it has one, else its fraction cut and held to the range.
qint64 wholePart(const QJsonValue &value)
{
    constexpr qint64 notWhole = std::numeric_limits<qint64>::min();
    if (const qint64 exact = value.toInteger(notWhole); exact != notWhole)
        return exact;
    const double d = std::trunc(value.toDouble());
    // 2^63 is exact as a double; below it, the cast is defined.
    constexpr double limit = 9223372036854775808.0;
    if (d >= limit)
        return std::numeric_limits<qint64>::max();
    if (d <= -limit)
        return std::numeric_limits<qint64>::min();
    return qint64(d);
}

QString numberText(const QJsonValue &value)
{
    constexpr qint64 notWhole = std::numeric_limits<qint64>::min();
    if (const qint64 exact = value.toInteger(notWhole); exact != notWhole)
        return QString::number(exact);
    return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
}

} // namespace

void JsonFields::reject(const char *owner, const char *member, const char *kind)
{
    throw JsonFormatError(QStringLiteral("Unreadable %1: \"%2\" is not %3")
                              .arg(QLatin1String(owner), QLatin1String(member), QLatin1String(kind))
                              .toStdString());
}

void JsonFields::reject(const char *member, const char *kind) const
{
    reject(m_owner, member, kind);
}

QJsonObject JsonFields::entry(const QJsonValue &value, const char *owner, const char *list)
{
    if (!value.isObject())
        throw JsonFormatError(QStringLiteral("Unreadable %1: an entry of \"%2\" is not an object")
                                  .arg(QLatin1String(owner), QLatin1String(list))
                                  .toStdString());
    return value.toObject();
}

bool JsonFields::has(const char *member) const
{
    return !absent(value(member));
}

QString JsonFields::textOf(const QJsonValue &value, const char *member, const QString &fallback) const
{
    if (absent(value))
        return fallback;
    if (!value.isString())
        reject(member, "text");
    return value.toString();
}

QString JsonFields::text(const char *member, const QString &fallback) const
{
    return textOf(value(member), member, fallback);
}

std::optional<QString> JsonFields::optionalText(const char *member) const
{
    const QJsonValue v = value(member);
    if (absent(v))
        return std::nullopt;
    return textOf(v, member);
}

std::optional<QString> JsonFields::firstText(std::initializer_list<const char *> members) const
{
    std::optional<QString> found;
    for (const char *member : members) {
        const auto v = optionalText(member);
        if (!found)
            found = v;
    }
    return found;
}

QString JsonFields::textOrNumber(const char *member, const QString &fallback) const
{
    const QJsonValue v = value(member);
    if (absent(v))
        return fallback;
    if (v.isString())
        return v.toString();
    if (!v.isDouble())
        reject(member, "text or a number");
    return numberText(v);
}

QString JsonFields::textOr(const char *member, const QString &fallback) const
{
    const QJsonValue v = value(member);
    return v.isString() ? v.toString() : fallback;
}

qint64 JsonFields::wholeNumber(const char *member, qint64 fallback, double largest) const
{
    const QJsonValue v = value(member);
    if (absent(v))
        return fallback;
    const double d = v.toDouble();
    if (!v.isDouble() || std::trunc(d) != d || !(std::fabs(d) <= largest))
        reject(member, "a whole number");
    return wholePart(v);
}

qint64 JsonFields::truncatedNumberOf(const QJsonValue &value, const char *member, qint64 fallback) const
{
    if (absent(value))
        return fallback;
    if (!value.isDouble())
        reject(member, "a number");
    return wholePart(value);
}

qint64 JsonFields::truncatedNumber(const char *member, qint64 fallback) const
{
    return truncatedNumberOf(value(member), member, fallback);
}

double JsonFields::number(const char *member, double fallback) const
{
    return optionalNumber(member).value_or(fallback);
}

std::optional<double> JsonFields::optionalNumber(const char *member) const
{
    const QJsonValue v = value(member);
    if (absent(v))
        return std::nullopt;
    if (!v.isDouble())
        reject(member, "a number");
    return v.toDouble();
}

double JsonFields::numberOr(const char *member, double fallback) const
{
    const QJsonValue v = value(member);
    return v.isDouble() ? v.toDouble() : fallback;
}

bool JsonFields::flag(const char *member, bool fallback) const
{
    const QJsonValue v = value(member);
    if (absent(v))
        return fallback;
    if (!v.isBool())
        reject(member, "true or false");
    return v.toBool();
}

bool JsonFields::isTrue(const char *member) const
{
    return value(member) == QJsonValue(true);
}

QJsonObject JsonFields::object(const char *member) const
{
    return optionalObject(member).value_or(QJsonObject());
}

std::optional<QJsonObject> JsonFields::optionalObject(const char *member) const
{
    const QJsonValue v = value(member);
    if (absent(v))
        return std::nullopt;
    if (!v.isObject())
        reject(member, "an object");
    return v.toObject();
}

std::optional<QJsonObject> JsonFields::objectIfAny(const char *member) const
{
    const QJsonValue v = value(member);
    return v.isObject() ? std::optional<QJsonObject>(v.toObject()) : std::nullopt;
}

QJsonArray JsonFields::list(const char *member) const
{
    const QJsonValue v = value(member);
    if (absent(v))
        return {};
    if (!v.isArray())
        reject(member, "a list");
    return v.toArray();
}

QString JsonFields::anyText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
        return numberText(value);
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    default:
        return {};
    }
}

} // namespace lumivesta
