#include "core/Crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <memory>

namespace lumivesta::crypto {

namespace {

// Lets unique_ptr free the context on every way out of runCipher, the throws included.
struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

const auto *u8(QByteArrayView v)
{
    return reinterpret_cast<const unsigned char *>(v.data());
}

QByteArray runCipher(bool encrypt, QByteArrayView key, QByteArrayView iv, QByteArrayView input, bool padding)
{
    if (key.size() != kAesKeySize || iv.size() != kAesBlockSize)
        throw CryptoError("AES-256-CBC needs a 32-byte key and a 16-byte IV");
    // Empty input passes here, since zero is a whole number of blocks.
    if (!padding && input.size() % kAesBlockSize != 0)
        throw CryptoError("AES-256-CBC without padding needs whole 16-byte blocks");
    // Padding adds at least one byte, so even an empty plaintext encrypts to one full block; empty
    // ciphertext therefore cannot be valid.
    if (!encrypt && padding && (input.isEmpty() || input.size() % kAesBlockSize != 0))
        throw CryptoError("Ciphertext is not a whole number of blocks");

    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        throw CryptoError("Cannot allocate a cipher context");
    const int ok = encrypt ? EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, u8(key), u8(iv))
                           : EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, u8(key), u8(iv));
    if (ok != 1)
        throw CryptoError("Cannot initialise AES-256-CBC");
    // Must follow the init call, which sets the context up, and come before any data is processed.
    EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0);

    // One spare block holds the most that padding can add: 32 bytes of plaintext become 48, while
    // 20 become 32.
    QByteArray out(input.size() + kAesBlockSize, Qt::Uninitialized);
    auto *dst = reinterpret_cast<unsigned char *>(out.data());
    int written = 0;
    int tail = 0;
    const int updated = encrypt ? EVP_EncryptUpdate(ctx.get(), dst, &written, u8(input), int(input.size()))
                                : EVP_DecryptUpdate(ctx.get(), dst, &written, u8(input), int(input.size()));
    if (updated != 1)
        throw CryptoError("AES-256-CBC failed");
    const int finished = encrypt ? EVP_EncryptFinal_ex(ctx.get(), dst + written, &tail)
                                 : EVP_DecryptFinal_ex(ctx.get(), dst + written, &tail);
    if (finished != 1) {
        // By now the buffer may hold decrypted blocks, so it is overwritten before the throw.
        wipe(out);
        throw CryptoError(encrypt ? "AES-256-CBC failed" : "Bad padding");
    }
    // Decrypting 32 bytes that end in 5 bytes of padding leaves 27.
    out.truncate(written + tail);
    return out;
}

} // namespace

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    // A count of zero returns an empty array without asking the random source.
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), count) != 1)
        throw CryptoError("The secure random source failed");
    return bytes;
}

QByteArray sha256(QByteArrayView data)
{
    QByteArray digest(32, Qt::Uninitialized);
    unsigned int size = 0;
    if (EVP_Digest(data.data(), size_t(data.size()), reinterpret_cast<unsigned char *>(digest.data()), &size,
                   EVP_sha256(), nullptr)
        != 1)
        throw CryptoError("SHA-256 failed");
    return digest;
}

QString sha256Hex(const QString &text)
{
    return QString::fromLatin1(sha256(text.toUtf8()).toHex());
}

QByteArray hmacSha256(QByteArrayView key, QByteArrayView message)
{
    QByteArray mac(32, Qt::Uninitialized);
    unsigned int size = 0;
    if (!HMAC(EVP_sha256(), key.data(), int(key.size()), u8(message), size_t(message.size()),
              reinterpret_cast<unsigned char *>(mac.data()), &size))
        throw CryptoError("HMAC-SHA-256 failed");
    return mac;
}

QByteArray aes256CbcEncrypt(QByteArrayView key, QByteArrayView iv, QByteArrayView plain, bool padding)
{
    return runCipher(true, key, iv, plain, padding);
}

QByteArray aes256CbcDecrypt(QByteArrayView key, QByteArrayView iv, QByteArrayView cipher, bool padding)
{
    return runCipher(false, key, iv, cipher, padding);
}

void wipe(QByteArray &bytes)
{
    // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory about to be
    // freed. data() detaches first, so another QByteArray sharing these bytes keeps its copy.
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

bool constantTimeEquals(QByteArrayView a, QByteArrayView b)
{
    // CRYPTO_memcmp takes one length for both sides, so unequal sizes must be answered first.
    if (a.size() != b.size())
        return false;
    return a.isEmpty() || CRYPTO_memcmp(a.data(), b.data(), size_t(a.size())) == 0;
}

} // namespace lumivesta::crypto
