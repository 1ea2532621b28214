#include "account/AccountModels.h"
#include "core/ApiService.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace lumivesta;

namespace {

QJsonObject parse(const char *text)
{
    return QJsonDocument::fromJson(text).object();
}

} // namespace

TEST(AccountModels, MissingKeysTakeTheirDefaults)
{
    const EntitlementsModel e = EntitlementsModel::fromJson({});
    EXPECT_FALSE(e.hasCourseAccess);
    EXPECT_FALSE(e.hasOfflineDrmAccess);
    EXPECT_EQ(e.offlineLicenseReason, QStringLiteral("none"));
    EXPECT_EQ(e.watermarkText, QStringLiteral("Lumivesta Student"));
    EXPECT_EQ(e.validity.status, QStringLiteral("active"));
    EXPECT_EQ(e.validity.daysRemaining, 0);
    EXPECT_FALSE(e.grantsLessons());

    const UserModel u = UserModel::fromJson(parse(R"({"image":null})"));
    EXPECT_EQ(u.id, QString());
    EXPECT_FALSE(u.image);
    EXPECT_FALSE(u.mobile);
    EXPECT_EQ(u.toJson(), parse(R"({"id":"","name":"","email":"","image":null,"mobile":null})"));

    const DeviceModel d = DeviceModel::fromJson(parse(R"({"id":"d1","lastActiveAt":"2026-01-01T00:00:00Z"})"));
    EXPECT_EQ(d.id, QStringLiteral("d1"));
    EXPECT_FALSE(d.deviceFingerprint);
}

TEST(AccountModels, OnlyTheValueTrueGrantsAccess)
{
    for (const char *value : {"1", "\"true\"", "null", "false"}) {
        const QByteArray text = QByteArray(R"({"hasCourseAccess":)") + value + R"(,"validity":{"isLifetime":)" + value
                                + "}}";
        const EntitlementsModel e = EntitlementsModel::fromJson(QJsonDocument::fromJson(text).object());
        EXPECT_FALSE(e.hasCourseAccess) << value;
        EXPECT_FALSE(e.validity.isLifetime) << value;
    }
    EXPECT_TRUE(EntitlementsModel::fromJson(parse(R"({"hasOfflineDrmAccess":true})")).grantsLessons());
}

TEST(AccountModels, AValueOfTheWrongTypeFailsTheWholeReading)
{
    const char *entitlements[] = {
        R"({"validity":{"daysRemaining":"5"}})",
        R"({"validity":{"daysRemaining":2.5}})",
        R"({"validity":{"totalYears":true}})",
        R"({"validity":{"status":1}})",
        R"({"validity":"lifetime"})",
        R"({"watermarkText":42})",
        R"({"offlineLicenseReason":[]})",
    };
    for (const char *text : entitlements)
        EXPECT_THROW(EntitlementsModel::fromJson(parse(text)), ApiFormatError) << text;
    EXPECT_THROW(UserModel::fromJson(parse(R"({"email":7})")), ApiFormatError);
    EXPECT_THROW(UserModel::fromJson(parse(R"({"mobile":9198})")), ApiFormatError);
    EXPECT_THROW(DeviceModel::fromJson(parse(R"({"deviceName":{}})")), ApiFormatError);
}

TEST(AccountModels, CachedCopiesReadBackUnchanged)
{
    const EntitlementsModel e = EntitlementsModel::fromJson(parse(
        R"({"success":true,"hasCourseAccess":true,"hasOfflineDrmAccess":false,"offlineLicenseReason":"active_subscription",
            "watermarkText":"a@b.c","validity":{"status":"active","isLifetime":true,"daysRemaining":120,
            "expiryDate":"2027-04-13","totalYears":1}})"));
    const QJsonObject cached = e.toJson();
    EXPECT_EQ(cached.keys(), (QStringList{"hasCourseAccess", "hasOfflineDrmAccess", "offlineLicenseReason", "validity",
                                          "watermarkText"}));
    EXPECT_EQ(EntitlementsModel::fromJson(cached), e);
    EXPECT_EQ(e.validity.daysRemaining, 120);

    const UserModel u = UserModel::fromJson(
        parse(R"({"id":"u1","name":"N","email":"e","image":"https://x/p.png","mobile":"+91"})"));
    EXPECT_EQ(UserModel::fromJson(u.toJson()), u);
}
