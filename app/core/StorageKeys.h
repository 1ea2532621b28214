#pragma once

#include "core/Crypto.h"

#include <QString>

// Every key the app keeps in the preference store. Encrypted keys are only ever used through
// SecureStorageService (which stores them as "sec_" + key); plain keys are read and written
// directly, unprefixed.
namespace lumivesta::keys {

// Encrypted.
inline constexpr auto authToken = "auth_token";
inline constexpr auto cachedUser = "cached_user";
inline constexpr auto cachedEntitlements = "cached_entitlements";
inline constexpr auto loginProvider = "login_provider";
inline constexpr auto appThemeMode = "app_theme_mode";
inline constexpr auto cachedCurriculum = "cached_curriculum";
inline constexpr auto userWatchProgress = "user_watch_progress";
inline constexpr auto offlineDownloadIndex = "offline_download_index";
inline QString drmLicense(const QString &subject, const QString &videoId)
{
    return QStringLiteral("drm_license_%1_%2").arg(subject, videoId);
}
inline QString cachedNotes(const QString &subject, const QString &videoId)
{
    return QStringLiteral("cached_notes_%1_%2").arg(subject, videoId);
}
// The last questions of a module the service listed, shown when it cannot be reached.
inline QString cachedQa(const QString &subject)
{
    return QStringLiteral("cached_qa_%1").arg(subject);
}
// What a student made that the service has not accepted yet, kept by PendingStore under the
// student's tag; the one kind of encrypted entry a sign-out leaves in place.
inline constexpr auto pendingPrefix = "pending_";
// Notes a student wrote without a connection; studentTag names the student without their id.
inline QString pendingNotes(const QString &studentTag, const QString &subject, const QString &videoId)
{
    return QStringLiteral("pending_notes_%1_%2_%3").arg(studentTag, subject, videoId);
}
// A paid checkout the service has not confirmed yet, kept for the student who paid: dropping
// it would leave a payment made and the validity not extended.
inline QString pendingPayment(const QString &studentTag)
{
    return QStringLiteral("pending_payment_") + studentTag;
}

// The name of a student in the store's keys: enough of a digest to keep students apart on
// one computer; the keys are not encrypted, so they carry no e-mail or id in the clear.
inline QString studentTag(const QString &studentId)
{
    return studentId.isEmpty() ? QString() : crypto::sha256Hex(studentId).left(16);
}

// Plain.
inline constexpr auto devicePersistentFingerprint = "device_persistent_fingerprint";
inline constexpr auto lastPlayedModuleKey = "last_played_module_key";
inline constexpr auto lastPlayedVideoId = "last_played_video_id";
inline constexpr auto lastPlayedVideoTitle = "last_played_video_title";
inline constexpr auto lastPlayedModuleTitle = "last_played_module_title";
// The student's last playback speed and volume, kept for the next lesson: numbers as text.
inline constexpr auto playerPlaybackRate = "player_playback_rate";
inline constexpr auto playerVolume = "player_volume";

// The prefix that marks an encrypted entry in the preference store.
inline constexpr auto encryptedPrefix = "sec_";

} // namespace lumivesta::keys
