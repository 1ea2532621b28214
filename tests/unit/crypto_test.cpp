/*
 * Checks the hash, the keyed hash and AES-256 in CBC mode against published answers, then the
 * cipher's padding by round trips at sizes around the block boundary. Inputs the cipher must
 * refuse have to raise CryptoError. Random bytes, comparison and wiping have no fixed answers to
 * match and are checked by their visible effects.
 */
#include "core/Crypto.h"

#include <gtest/gtest.h>

using namespace lumivesta::crypto;

namespace {
QByteArray hex(const char *h)
{
    return QByteArray::fromHex(h);
}
} // namespace

TEST(Crypto, KnownAnswers)
{
    EXPECT_EQ(sha256Hex(QStringLiteral("abc")),
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    EXPECT_EQ(hmacSha256("key", "The quick brown fox jumps over the lazy dog").toHex(),
              QByteArray("f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8"));

    // NIST SP 800-38A, CBC-AES256, first two blocks.
    const QByteArray key = hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    const QByteArray iv = hex("000102030405060708090a0b0c0d0e0f");
    const QByteArray plain = hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
    const QByteArray cipher = hex("f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d");
    // The last argument turns padding off, so 32 bytes in give exactly 32 bytes out and can match
    // the published blocks.
    EXPECT_EQ(aes256CbcEncrypt(key, iv, plain, false), cipher);
    EXPECT_EQ(aes256CbcDecrypt(key, iv, cipher, false), plain);
    // The second block decrypts alone with the first cipher block as its chaining value.
    EXPECT_EQ(aes256CbcDecrypt(key, QByteArrayView(cipher).first(16), QByteArrayView(cipher).sliced(16), false),
              plain.mid(16));
}

TEST(Crypto, PaddedRoundTripAndFailures)
{
    const QByteArray key(32, 'k');
    const QByteArray iv(16, 'i');
    for (int size : {0, 1, 15, 16, 17, 1000}) {
        const QByteArray plain(size, 'p');
        const QByteArray sealed = aes256CbcEncrypt(key, iv, plain);
        // Padding adds at least one byte, so a full block grows by another: 15 bytes seal to 16,
        // 16 to 32, and empty input to 16.
        EXPECT_EQ(sealed.size(), (size / 16 + 1) * 16) << size;
        EXPECT_EQ(aes256CbcDecrypt(key, iv, sealed), plain) << size;
    }
    const QByteArray sealed = aes256CbcEncrypt(key, iv, "secret");
    // In order: a wrong key, a length that is not whole blocks, a 16-byte key where 32 are needed,
    // and a single byte with padding off.
    EXPECT_THROW(aes256CbcDecrypt(QByteArray(32, 'x'), iv, sealed), CryptoError);
    EXPECT_THROW(aes256CbcDecrypt(key, iv, sealed.left(15)), CryptoError);
    EXPECT_THROW(aes256CbcEncrypt(key.left(16), iv, "x"), CryptoError);
    EXPECT_THROW(aes256CbcEncrypt(key, iv, "x", false), CryptoError);
}

TEST(Crypto, RandomAndCompare)
{
    const QByteArray a = randomBytes(16);
    EXPECT_EQ(a.size(), 16);
    EXPECT_NE(a, randomBytes(16));
    EXPECT_TRUE(constantTimeEquals("token", "token"));
    EXPECT_FALSE(constantTimeEquals("token", "tokem"));
    // One text is the beginning of the other, so the lengths must count too.
    EXPECT_FALSE(constantTimeEquals("token", "token2"));
    QByteArray secret("key material");
    wipe(secret);
    EXPECT_TRUE(secret.isEmpty());
}
