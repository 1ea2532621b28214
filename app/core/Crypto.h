#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <stdexcept>

namespace lumivesta::crypto {

class CryptoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

constexpr int kAesKeySize = 32;
constexpr int kAesBlockSize = 16;

// Bytes from the operating system's secure random source. Throws CryptoError.
QByteArray randomBytes(int count);

QByteArray sha256(QByteArrayView data);
// Lower-case hexadecimal SHA-256 of the UTF-8 bytes of text.
QString sha256Hex(const QString &text);
QByteArray hmacSha256(QByteArrayView key, QByteArrayView message);

// AES-256-CBC. With padding, PKCS#7 is added on encryption and checked on decryption;
// without it the input must be whole blocks. Throw CryptoError on any failure.
QByteArray aes256CbcEncrypt(QByteArrayView key, QByteArrayView iv, QByteArrayView plain, bool padding = true);
QByteArray aes256CbcDecrypt(QByteArrayView key, QByteArrayView iv, QByteArrayView cipher, bool padding = true);

// Overwrites the bytes so that key material does not linger in freed memory.
void wipe(QByteArray &bytes);

// Equality in time that depends only on the lengths.
bool constantTimeEquals(QByteArrayView a, QByteArrayView b);

} // namespace lumivesta::crypto
