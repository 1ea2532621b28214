#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

namespace lumivesta {

// Raised when the per-user store cannot be read or written; callers let it pass up.
class PreferenceStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The per-user preference store: a persistent map from text keys to text values.
class PreferenceStore {
public:
    virtual ~PreferenceStore() = default;

    virtual std::optional<QString> value(const QString &key) const = 0;
    virtual void setValue(const QString &key, const QString &value) = 0;
    virtual void remove(const QString &key) = 0;
    virtual QStringList keys() const = 0;
};

} // namespace lumivesta
