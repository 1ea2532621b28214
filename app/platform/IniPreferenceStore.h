#pragma once

#include "platform/PreferenceStore.h"

#include <QSettings>
#include <memory>

namespace lumivesta {

// The preference store as an INI file. Every change is flushed at once (QSettings writes
// through a temporary file and renames it), so a crash never leaves a half-written store.
class IniPreferenceStore final : public PreferenceStore {
public:
    explicit IniPreferenceStore(const QString &filePath);

    // The per-user default location: <config folder>/Lumivesta/preferences.ini.
    static QString defaultPath();

    std::optional<QString> value(const QString &key) const override;
    void setValue(const QString &key, const QString &value) override;
    void remove(const QString &key) override;
    QStringList keys() const override;

    QString filePath() const;

private:
    void flush();

    std::unique_ptr<QSettings> m_settings;
};

} // namespace lumivesta
