#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <initializer_list>
#include <limits>
#include <optional>
#include <stdexcept>

namespace lumivesta {

// A JSON document (a service's answer or a stored record) with a member of the wrong kind.
// Its message is the failure text a student may see:
//   Unreadable <owner>: "<member>" is not <kind>
class JsonFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The members of one JSON object, read for the record named `owner` ("user", "module").
// Absent means missing or null: every reader then gives its fallback. A present member of
// another kind fails the whole reading with JsonFormatError, except through the readers
// marked lenient, which give the fallback for a value of any other kind.
class JsonFields {
public:
    JsonFields(const QJsonObject &object, const char *owner) : m_object(object), m_owner(owner) {}

    QJsonValue value(const char *member) const { return m_object.value(QLatin1String(member)); }
    const char *owner() const { return m_owner; }
    // Present and not null.
    bool has(const char *member) const;

    QString text(const char *member, const QString &fallback = {}) const;
    std::optional<QString> optionalText(const char *member) const;
    // The first of the members that is present; every one of them that is present must be text.
    std::optional<QString> firstText(std::initializer_list<const char *> members) const;
    // Text as it stands or a number in its decimal form (12, not 12.0).
    QString textOrNumber(const char *member, const QString &fallback = {}) const;
    // The same for a member's value in hand (a reader that walks the members once).
    QString textOf(const QJsonValue &value, const char *member, const QString &fallback = {}) const;
    // Lenient: a value of another kind gives the fallback.
    QString textOr(const char *member, const QString &fallback = {}) const;

    // A JSON number with no fraction and at most `largest` either side of zero (beyond the
    // range of qint64 it reads as the nearest end).
    qint64 wholeNumber(const char *member, qint64 fallback = 0,
                       double largest = std::numeric_limits<double>::infinity()) const;
    // Any JSON number, its fraction cut toward zero, held to the range of qint64.
    qint64 truncatedNumber(const char *member, qint64 fallback = 0) const;
    qint64 truncatedNumberOf(const QJsonValue &value, const char *member, qint64 fallback = 0) const;
    double number(const char *member, double fallback = 0) const;
    std::optional<double> optionalNumber(const char *member) const;
    // Lenient.
    double numberOr(const char *member, double fallback) const;

    bool flag(const char *member, bool fallback = false) const;
    // Lenient: only the JSON value true counts; anything else (1, "true") is false.
    bool isTrue(const char *member) const;

    QJsonObject object(const char *member) const;
    std::optional<QJsonObject> optionalObject(const char *member) const;
    // Lenient.
    std::optional<QJsonObject> objectIfAny(const char *member) const;
    QJsonArray list(const char *member) const;

    // One entry of a list that must hold objects: "Unreadable <owner>: an entry of "<list>" is
    // not an object" otherwise.
    static QJsonObject entry(const QJsonValue &value, const char *owner, const char *list);
    // Any JSON value as text: text as it stands, a number in its shortest decimal form, an
    // array or object as compact JSON; null and absent give the empty text.
    static QString anyText(const QJsonValue &value);

    [[noreturn]] void reject(const char *member, const char *kind) const;
    [[noreturn]] static void reject(const char *owner, const char *member, const char *kind);

private:
    // A copy: QJsonObject shares its data, and a reader made over a temporary stays valid.
    QJsonObject m_object;
    const char *m_owner;
};

} // namespace lumivesta
