// The one wording rule for counts, and the texts that use it.
#include "core/Wording.h"

#include <gtest/gtest.h>

using namespace lumivesta;

TEST(Wording, ACountTakesTheSingularOnlyForOne)
{
    const struct {
        qint64 count;
        const char16_t *one;
        const char16_t *many;
        const char *text;
    } cases[] = {
        {0, u"Lecture", u"Lectures", "0 Lectures"},
        {1, u"Lecture", u"Lectures", "1 Lecture"},
        {2, u"Lecture", u"Lectures", "2 Lectures"},
        {21, u"Lecture", u"Lectures", "21 Lectures"},
        {1, u"Year", u"Years", "1 Year"},
        {30, u"Year", u"Years", "30 Years"},
        {1, u"Yr", u"Yrs", "1 Yr"},
        {5, u"Yr", u"Yrs", "5 Yrs"},
        {1, u"day", u"days", "1 day"},
        {-1, u"day", u"days", "-1 days"},
        {1, u"downloaded lecture", u"downloaded lectures", "1 downloaded lecture"},
        {4, u"downloaded lecture", u"downloaded lectures", "4 downloaded lectures"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(countText(c.count, c.one, c.many), QString::fromUtf8(c.text)) << c.text;
}

TEST(Wording, ADayIsDayMonthAndTheWholeYear)
{
    EXPECT_EQ(dayText(QDate(2024, 3, 7)), QStringLiteral("07/03/2024"));
    EXPECT_EQ(dayText(QDate(2027, 12, 31)), QStringLiteral("31/12/2027"));
}

TEST(Wording, AServiceDateReadsLikeTheOrdersDateAndOtherTextAsItComes)
{
    const struct {
        const char *sent;
        const char *shown;
    } cases[] = {
        {"2027-04-13", "13/04/2027"},
        {"2024-03-07T23:30:00Z", "07/03/2024"},
        {"2024-03-07T23:30:00.000Z", "07/03/2024"},
        // The UTC day, as the orders show a stamp with an offset.
        {"2024-03-08T01:00:00+05:30", "07/03/2024"},
        {"12 Mar 2024", "12 Mar 2024"},
        {"End of term", "End of term"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(serviceDateText(QString::fromUtf8(c.sent)), QString::fromUtf8(c.shown)) << c.sent;
}
