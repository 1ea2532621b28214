/*
 * Checks how JsonFields turns the members of a JSON object into typed values, and what it says
 * when a member has the wrong kind. The main test crosses a table of readers with a table of JSON
 * values, turning each result or failure into text so that both can be compared the same way. The
 * remaining tests cover numeric limits, optional members, list entries, free conversion to text
 * and the lifetime of the object being read. None of them shares state: each builds its own
 * reader.
 */
#include "core/JsonFields.h"
#include "support/JsonText.h"

#include <QJsonDocument>
#include <QLocale>
#include <functional>
#include <gtest/gtest.h>
#include <string>

using namespace lumivesta;

namespace {

// Both overloads print without spaces or line breaks, so a whole object or list can be compared as
// one string.
std::string compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

std::string compact(const QJsonArray &a)
{
    return QJsonDocument(a).toJson(QJsonDocument::Compact).toStdString();
}

// What a reader gives, as text, or "!" and the message it fails with.
std::string outcome(const std::function<std::string()> &read)
{
    // Only JsonFormatError is turned into text. An exception of another type passes through and
    // fails the test. The leading "!" keeps a refusal apart from a value that happens to read the
    // same.
    try {
        return read();
    } catch (const JsonFormatError &e) {
        return std::string("!") + e.what();
    }
}

// The owner "thing" and the member "m" are fixed here, so this fits only readers that were made
// with that owner and asked for that member.
std::string refused(const char *kind)
{
    return std::string("!Unreadable thing: \"m\" is not ") + kind;
}

} // namespace

// Every reader over every kind of JSON value: absent and null give the fallback, a present
// value of another kind fails with one wording that names the owner, the member and the kind,
// and the lenient readers give the fallback instead.
TEST(JsonFields, EachReaderOverEveryKindOfValue)
{
    using Read = std::function<std::string(const JsonFields &)>;
    // Each fallback differs from the values in the table where it matters: 7 and 0.5 appear in no
    // row, and flag() falls back to true so that its fallback can't be mistaken for a plain false.
    // The order is tied to the expected columns below, so a reader added here needs a new column
    // in every row.
    const std::vector<std::pair<const char *, Read>> readers = {
        {"text", [](const JsonFields &f) { return f.text("m", QStringLiteral("fb")).toStdString(); }},
        {"textOr", [](const JsonFields &f) { return f.textOr("m", QStringLiteral("fb")).toStdString(); }},
        {"textOrNumber", [](const JsonFields &f) { return f.textOrNumber("m", QStringLiteral("fb")).toStdString(); }},
        {"wholeNumber", [](const JsonFields &f) { return std::to_string(f.wholeNumber("m", 7)); }},
        {"truncatedNumber", [](const JsonFields &f) { return std::to_string(f.truncatedNumber("m", 7)); }},
        {"number",
         [](const JsonFields &f) {
             // The shortest form that reads back as the same double, so 0.5 prints as "0.5" and no
             // rounding by the printing hides a difference.
             return QString::number(f.number("m", 0.5), 'g', QLocale::FloatingPointShortest).toStdString();
         }},
        {"numberOr",
         [](const JsonFields &f) {
             return QString::number(f.numberOr("m", 0.5), 'g', QLocale::FloatingPointShortest).toStdString();
         }},
        {"flag", [](const JsonFields &f) { return std::string(f.flag("m", true) ? "true" : "false"); }},
        {"isTrue", [](const JsonFields &f) { return std::string(f.isTrue("m") ? "true" : "false"); }},
        {"object", [](const JsonFields &f) { return compact(f.object("m")); }},
        {"list", [](const JsonFields &f) { return compact(f.list("m")); }},
    };
    const std::string text = refused("text"), whole = refused("a whole number"), number = refused("a number"),
                      flag = refused("true or false"), obj = refused("an object"), list = refused("a list"),
                      textOrNumber = refused("text or a number");
    struct Row {
        const char *json;
        std::vector<std::string> expected; // in the order of the readers above
    };
    // Some rows mark borders. An empty string is a present value, so no fallback replaces it. For
    // -12.5 the whole-number reader refuses while the truncating one cuts toward zero to -12.
    // 1e300 is held at the largest 64-bit integer by both. 9007199254740993 stays exact in the
    // integer readers and in textOrNumber(), but becomes 9007199254740992 as a double.
    const Row rows[] = {
        {"{}", {"fb", "fb", "fb", "7", "7", "0.5", "0.5", "true", "false", "{}", "[]"}},
        {R"({"m":null})", {"fb", "fb", "fb", "7", "7", "0.5", "0.5", "true", "false", "{}", "[]"}},
        {R"({"m":"12"})", {"12", "12", "12", whole, number, number, "0.5", flag, "false", obj, list}},
        {R"({"m":""})", {"", "", "", whole, number, number, "0.5", flag, "false", obj, list}},
        {R"({"m":12})", {text, "fb", "12", "12", "12", "12", "12", flag, "false", obj, list}},
        {R"({"m":-12.5})", {text, "fb", "-12.5", whole, "-12", "-12.5", "-12.5", flag, "false", obj, list}},
        {R"({"m":1e300})",
         {text, "fb", "1e+300", "9223372036854775807", "9223372036854775807", "1e+300", "1e+300", flag, "false", obj,
          list}},
        {R"({"m":9007199254740993})",
         {text, "fb", "9007199254740993", "9007199254740993", "9007199254740993", "9007199254740992",
          "9007199254740992", flag, "false", obj, list}},
        {R"({"m":true})", {text, "fb", textOrNumber, whole, number, number, "0.5", "true", "true", obj, list}},
        {R"({"m":false})", {text, "fb", textOrNumber, whole, number, number, "0.5", "false", "false", obj, list}},
        {R"({"m":{"a":1}})",
         {text, "fb", textOrNumber, whole, number, number, "0.5", flag, "false", R"({"a":1})", list}},
        {R"({"m":[1,"x"]})",
         {text, "fb", textOrNumber, whole, number, number, "0.5", flag, "false", obj, R"([1,"x"])"}},
    };
    for (const Row &row : rows) {
        // Stops before the loop indexes the row, since a row with too few columns would be read
        // past its end.
        ASSERT_EQ(row.expected.size(), readers.size()) << row.json;
        const JsonFields fields(test::jsonObject(row.json), "thing");
        for (std::size_t i = 0; i < readers.size(); ++i)
            EXPECT_EQ(outcome([&] { return readers[i].second(fields); }), row.expected[i])
                << readers[i].first << " over " << row.json;
    }
}

TEST(JsonFields, WholeNumbersKeepTheirLimit)
{
    struct Case {
        const char *json;
        double largest;
        std::string expected;
    };
    const std::string refusedWhole = refused("a whole number");
    // The limit is inclusive and applies to both signs alike, so -2147483648 is refused although a
    // 32-bit integer could hold it. The last large row uses 9007199254740994 because
    // 9007199254740993 has no double of its own and would round to the limit. 3.0 counts as a
    // whole number.
    const Case cases[] = {
        {R"({"m":2147483647})", 2147483647.0, "2147483647"},
        {R"({"m":-2147483647})", 2147483647.0, "-2147483647"},
        {R"({"m":2147483648})", 2147483647.0, refusedWhole},
        {R"({"m":-2147483648})", 2147483647.0, refusedWhole},
        {R"({"m":9007199254740992})", 9007199254740992.0, "9007199254740992"},
        {R"({"m":9007199254740994})", 9007199254740992.0, refusedWhole},
        {R"({"m":3.0})", 10.0, "3"},
    };
    for (const Case &c : cases) {
        const JsonFields fields(test::jsonObject(c.json), "thing");
        EXPECT_EQ(outcome([&] { return std::to_string(fields.wholeNumber("m", 0, c.largest)); }), c.expected) << c.json;
    }
}

TEST(JsonFields, OptionalAndFirstOfSeveralMembers)
{
    const JsonFields fields(test::jsonObject(R"({"b":"two","c":3,"d":null,"o":[1]})"), "order");
    // A null member is treated just like an absent one: "d" gives no value here, and has() below
    // reports it as not there.
    EXPECT_EQ(fields.optionalText("a"), std::nullopt);
    EXPECT_EQ(fields.optionalText("d"), std::nullopt);
    EXPECT_EQ(fields.optionalText("b"), QStringLiteral("two"));
    EXPECT_EQ(fields.optionalNumber("d"), std::nullopt);
    EXPECT_EQ(fields.optionalNumber("c"), 3.0);
    EXPECT_EQ(fields.firstText({"a", "b"}), QStringLiteral("two"));
    EXPECT_EQ(fields.firstText({"a", "d"}), std::nullopt);
    // A later member of the wrong kind fails the reading even when an earlier one was found.
    EXPECT_EQ(outcome([&] {
                  return fields.firstText({"b", "c"}).value_or(QString()).toStdString();
              }),
              "!Unreadable order: \"c\" is not text");
    EXPECT_FALSE(fields.has("a"));
    EXPECT_FALSE(fields.has("d"));
    EXPECT_TRUE(fields.has("c"));
    // The lenient object reader reads any other kind as none; the strict one refuses it.
    EXPECT_EQ(fields.objectIfAny("o"), std::nullopt);
    EXPECT_EQ(outcome([&] { return compact(fields.optionalObject("o").value_or(QJsonObject())); }),
              "!Unreadable order: \"o\" is not an object");
    EXPECT_EQ(fields.optionalObject("d"), std::nullopt);
}

TEST(JsonFields, EntriesOfAListMustBeObjects)
{
    EXPECT_EQ(compact(JsonFields::entry(QJsonObject{{QStringLiteral("a"), 1}}, "curriculum", "modules")), R"({"a":1})");
    // Null is refused here, unlike a null member, which counts as absent. An entry of a list has
    // no fallback to give.
    for (const QJsonValue &notAnObject :
         {QJsonValue(1), QJsonValue(QStringLiteral("x")), QJsonValue(QJsonArray()), QJsonValue(QJsonValue::Null)})
        EXPECT_EQ(outcome([&] { return compact(JsonFields::entry(notAnObject, "curriculum", "modules")); }),
                  "!Unreadable curriculum: an entry of \"modules\" is not an object");
}

TEST(JsonFields, AnyValueAsText)
{
    struct Case {
        QJsonValue value;
        const char *expected;
    };
    // Numbers print without a needless fraction, so 12 and 12.0 give the same text. Lists and
    // objects become compact JSON, and both null and undefined become an empty text.
    const Case cases[] = {
        {QJsonValue(QStringLiteral("a-1")), "a-1"},
        {QJsonValue(12), "12"},
        {QJsonValue(12.0), "12"},
        {QJsonValue(1.2345678), "1.2345678"},
        {QJsonValue(true), "true"},
        {QJsonValue(false), "false"},
        {QJsonValue(QJsonArray{1, 2}), "[1,2]"},
        {QJsonValue(QJsonObject{{QStringLiteral("k"), QStringLiteral("v")}}), R"({"k":"v"})"},
        {QJsonValue(QJsonValue::Null), ""},
        {QJsonValue(QJsonValue::Undefined), ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(JsonFields::anyText(c.value).toStdString(), c.expected);
}

// A reader made over a temporary object keeps its own copy.
TEST(JsonFields, ReaderOverATemporaryObject)
{
    // The object is destroyed before make() returns, so a reader holding only a reference to it
    // would have nothing left to read.
    const auto make = [] { return JsonFields(QJsonObject{{QStringLiteral("m"), QStringLiteral("kept")}}, "thing"); };
    const JsonFields fields = make();
    EXPECT_EQ(fields.text("m"), QStringLiteral("kept"));
}
