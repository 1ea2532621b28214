/*
 * Checks the update decision on literal JSON, with no network involved. The expected results fit a
 * running version 1.0.10 with build 1, so the tables have to change along with that version.
 * _isVersionNewer compares the version alone; decide adds the build number, the download address
 * and the change notes, and throws ApiFormatError when an available update has an installer
 * address it cannot read.
 */
#include "core/ApiService.h"
#include "updates/InAppUpdateService.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace lumivesta;

namespace {

const QUrl kBase(QStringLiteral("https://www.lumivesta.com"));

QJsonObject parse(const char *text)
{
    // Text that is not valid JSON gives an empty object, so a typo in a row would behave like the
    // {} case.
    return QJsonDocument::fromJson(text).object();
}

} // namespace

TEST(UpdateCheck, VersionsAreComparedByTheirFirstThreeNumbers)
{
    const struct {
        const char *latest;
        bool newer;
    } cases[] = {
        {"1.0.11", true},       {"1.1", true},     {"2", true},
        {"1.0.10", false},      {"1.0.9", false},  {"1.0.10.5", false},
        {"v2.0.0", false},      {"1.0.x", false},  {"", false},
        {"1..11", true},        {"0.9.99", false}, {"1.0.100", true},
        {"1.0.10-beta", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(InAppUpdateService::_isVersionNewer(QString::fromLatin1(c.latest)), c.newer) << c.latest;
}

TEST(UpdateCheck, DecisionFollowsVersionAndBuild)
{
    const struct {
        const char *file;
        bool available;
        const char *version;
        const char *url; // when available
    } cases[] = {
        {R"({"version":"1.0.11","build":1})", true, "1.0.11",
         "https://www.lumivesta.com/downloads/lumivesta-v1.0.11-setup.exe"},
        {R"({"version":"1.1"})", true, "1.1", "https://www.lumivesta.com/downloads/lumivesta-v1.1-setup.exe"},
        {R"({"version":"1.0.10","build":2})", true, "1.0.10",
         "https://www.lumivesta.com/downloads/lumivesta-v1.0.10-setup.exe"},
        {R"({"version":"1.0.10","build":"2"})", true, "1.0.10",
         "https://www.lumivesta.com/downloads/lumivesta-v1.0.10-setup.exe"},
        {R"({"version":"1.0.10","build":1})", false, "1.0.10", ""},
        {R"({"version":"1.0.10"})", false, "1.0.10", ""},
        {R"({"version":"1.0.10","build":"two"})", false, "1.0.10", ""},
        {R"({"version":"1.0.10.5","build":5})", false, "1.0.10.5", ""},
        {R"({"version":"1.0.9","build":9})", false, "1.0.9", ""},
        {R"({"version":"v2.0.0"})", false, "v2.0.0", ""},
        {R"({"version":1.1})", true, "1.1", "https://www.lumivesta.com/downloads/lumivesta-v1.1-setup.exe"},
        {R"({"latest_version":"1.0.12","build_number":3})", true, "1.0.12",
         "https://www.lumivesta.com/downloads/lumivesta-v1.0.12-setup.exe"},
        {R"({"version":"1.2.0","platforms":{"windows":{"url":"https://cdn.example.org/setup.exe"}}})", true, "1.2.0",
         "https://cdn.example.org/setup.exe"},
        {R"({"version":"1.2.0","platforms":{"linux":{"url":"https://cdn.example.org/x"}}})", true, "1.2.0",
         "https://www.lumivesta.com/downloads/lumivesta-v1.2.0-setup.exe"},
        {R"({})", false, "1.0.10", ""},
        // A bad platforms member matters only when there is an update to download.
        {R"({"version":"1.0.9","platforms":[1,2]})", false, "1.0.9", ""},
    };
    for (const auto &c : cases) {
        // Adds the JSON of the row to a failure message, since the checks below do not name it.
        SCOPED_TRACE(c.file);
        const UpdateDecision d = InAppUpdateService::decide(parse(c.file), kBase);
        EXPECT_EQ(d.available, c.available);
        EXPECT_EQ(d.version, QString::fromLatin1(c.version));
        if (c.available)
            EXPECT_EQ(d.downloadUrl, QUrl(QString::fromLatin1(c.url)));
    }
    // Without release_notes the decision carries this default text.
    EXPECT_EQ(InAppUpdateService::decide(parse(R"({"version":"2.0.0"})"), kBase).changelog,
              QStringLiteral("Bug fixes & performance improvements"));
    EXPECT_EQ(InAppUpdateService::decide(parse(R"({"version":"2.0.0","release_notes":"New player"})"), kBase).changelog,
              QStringLiteral("New player"));
}

TEST(UpdateCheck, UnreadableInstallerAddressFailsTheCheck)
{
    // Version 2.0.0 makes an update available, so the address is needed and each wrong type
    // throws: platforms as an array or a string, windows as a string, url as a number. An absent
    // windows entry is different and falls back to the built address.
    for (const char *file : {R"({"version":"2.0.0","platforms":[1]})", R"({"version":"2.0.0","platforms":"x"})",
                             R"({"version":"2.0.0","platforms":{"windows":"x"}})",
                             R"({"version":"2.0.0","platforms":{"windows":{"url":7}}})"})
        EXPECT_THROW(InAppUpdateService::decide(parse(file), kBase), ApiFormatError) << file;
}
