#pragma once

#include <string>

namespace devservice {

// Seals a lesson's 32-byte content key for one device and lesson in the client's "lvk1"
// key envelope (docs/key-envelope.md): HKDF-SHA-256 over the fingerprint, AES-256-CBC
// wrap, HMAC-SHA-256 tag over the lesson ids and the sealed bytes.
std::string sealKeyEnvelope(const std::string& contentKey, const std::string& deviceFingerprint,
                            const std::string& subject, const std::string& videoId);

// Base64url without padding.
std::string base64Url(const std::string& bytes);

}  // namespace devservice
