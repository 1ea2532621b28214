/*
 * Keeps text preferences in one INI file through a single QSettings object, each key stored under
 * a common group prefix. The constructor makes the folder and opens the file; both kinds of change
 * then end in flush(), which turns a failed write into PreferenceStoreError. Reading, writing and
 * listing must agree on the prefix, or stored keys would no longer be found.
 */
#include "platform/IniPreferenceStore.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace lumivesta {

namespace {
// QSettings treats '/' and '\' as group separators; keys of this store are flat, so they are
// kept under one group and never interpreted.
constexpr auto kGroup = "preferences";
} // namespace

IniPreferenceStore::IniPreferenceStore(const QString &filePath)
{
    const QFileInfo info(filePath);
    if (!QDir().mkpath(info.absolutePath()))
        throw PreferenceStoreError("Cannot create the preference folder " + info.absolutePath().toStdString());
    m_settings = std::make_unique<QSettings>(filePath, QSettings::IniFormat);
    // A file that does not exist yet is no error: the store starts empty.
    if (m_settings->status() == QSettings::FormatError)
        throw PreferenceStoreError("The preference file is damaged: " + filePath.toStdString());
}

QString IniPreferenceStore::defaultPath()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return base + QStringLiteral("/Lumivesta/preferences.ini");
}

std::optional<QString> IniPreferenceStore::value(const QString &key) const
{
    const QString path = QString::fromLatin1(kGroup) + QLatin1Char('/') + key;
    const QVariant v = m_settings->value(path);
    // An invalid variant means the key is absent; a stored empty string still comes back as a
    // value.
    if (!v.isValid())
        return std::nullopt;
    return v.toString();
}

void IniPreferenceStore::setValue(const QString &key, const QString &value)
{
    m_settings->setValue(QString::fromLatin1(kGroup) + QLatin1Char('/') + key, value);
    flush();
}

void IniPreferenceStore::remove(const QString &key)
{
    m_settings->remove(QString::fromLatin1(kGroup) + QLatin1Char('/') + key);
    flush();
}

QStringList IniPreferenceStore::keys() const
{
    // Inside the group, names come back without the prefix: preferences/theme is listed as theme.
    // Without endGroup(), later paths would resolve to preferences/preferences/theme.
    m_settings->beginGroup(QString::fromLatin1(kGroup));
    QStringList result = m_settings->allKeys();
    m_settings->endGroup();
    return result;
}

QString IniPreferenceStore::filePath() const
{
    return m_settings->fileName();
}

void IniPreferenceStore::flush()
{
    m_settings->sync();
    if (m_settings->status() != QSettings::NoError)
        throw PreferenceStoreError("Cannot write the preference file " + m_settings->fileName().toStdString());
}

} // namespace lumivesta
