// The student's speed and volume kept across lessons, against an engine the test drives and a
// preference store in memory.
#include "core/StorageKeys.h"
#include "platform/PreferenceStore.h"
#include "playback/PlaybackChoices.h"
#include "support/FakePlaybackEngine.h"

#include <QMap>
#include <QTest>
#include <gtest/gtest.h>

using namespace lumivesta;
using test::FakePlaybackEngine;

namespace {

class MemoryPreferences final : public PreferenceStore {
public:
    QMap<QString, QString> values;
    int writes = 0;
    bool broken = false; // every read and write fails, as a store on a full or gone disk

    std::optional<QString> value(const QString &key) const override
    {
        if (broken)
            throw PreferenceStoreError("unreadable");
        return values.contains(key) ? std::optional<QString>(values.value(key)) : std::nullopt;
    }
    void setValue(const QString &key, const QString &value) override
    {
        if (broken)
            throw PreferenceStoreError("unwritable");
        ++writes;
        values[key] = value;
    }
    void remove(const QString &key) override { values.remove(key); }
    QStringList keys() const override { return values.keys(); }
};

const QString kRate = QString::fromLatin1(keys::playerPlaybackRate);
const QString kVolume = QString::fromLatin1(keys::playerVolume);

} // namespace

TEST(PlaybackChoices, AKeptChoiceIsGivenToTheLessonAndAnUnusableOneIsNot)
{
    struct Case {
        const char *rate;
        const char *volume;
        QStringList commands;
    };
    const Case cases[] = {
        {"1.5", "80", {QStringLiteral("rate 1.5"), QStringLiteral("volume 80")}},
        {"0.25", "200", {QStringLiteral("rate 0.25"), QStringLiteral("volume 200")}},
        {"0.1", "250", {}},
        {"abc", "-1", {}},
        {"nan", "inf", {}},
        {"4.5", "0", {QStringLiteral("volume 0")}},
    };
    for (const Case &c : cases) {
        MemoryPreferences store;
        store.values = {{kRate, QString::fromLatin1(c.rate)}, {kVolume, QString::fromLatin1(c.volume)}};
        PlaybackChoices choices;
        choices.setPreferences(&store);
        FakePlaybackEngine engine;
        choices.apply(engine);
        EXPECT_EQ(engine.commands, c.commands) << c.rate << " " << c.volume;
    }

    // The screen notes every report of the engine; one that reports the speed at once, before
    // it is given the volume, still gets the kept volume, and the kept volume stays.
    MemoryPreferences store;
    store.values = {{kRate, QStringLiteral("1.5")}, {kVolume, QStringLiteral("80")}};
    PlaybackChoices choices;
    choices.setPreferences(&store);
    FakePlaybackEngine engine;
    QObject::connect(&engine, &PlaybackEngine::rateChanged, &engine, [&] { choices.note(engine); });
    QObject::connect(&engine, &PlaybackEngine::volumeChanged, &engine, [&] { choices.note(engine); });
    choices.apply(engine);
    EXPECT_EQ(engine.commands, (QStringList{QStringLiteral("rate 1.5"), QStringLiteral("volume 80")}));
    choices.flush();
    EXPECT_EQ(store.values.value(kVolume), QStringLiteral("80"));
}

TEST(PlaybackChoices, AChangeIsKeptOnceItRestsAndAtOnceAsThePlayerCloses)
{
    MemoryPreferences store;
    PlaybackChoices choices;
    choices.setPreferences(&store);
    FakePlaybackEngine engine;
    choices.apply(engine);
    EXPECT_TRUE(engine.commands.isEmpty()) << "nothing kept yet: the engine keeps its own";

    // A slider drag: many volumes, one write, of the last.
    for (double v : {90.0, 70.0, 55.0, 40.0}) {
        engine.reportVolume(v);
        choices.note(engine);
    }
    EXPECT_EQ(store.writes, 0) << "not while the slider moves";
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.writes > 0; }, 5 * PlaybackChoices::kSaveDelayMs));
    EXPECT_EQ(store.values.value(kVolume), QStringLiteral("40"));
    EXPECT_EQ(store.values.value(kRate), QStringLiteral("1"));
    const int written = store.writes;

    // The same choice again is no write; one outside what the controls show is not kept.
    choices.note(engine);
    engine.reportRate(8);
    choices.note(engine);
    choices.flush();
    EXPECT_EQ(store.writes, written);

    // Closing before the rest: kept at once, then no late write.
    engine.reportRate(1.75);
    choices.note(engine);
    choices.flush();
    EXPECT_EQ(store.values.value(kRate), QStringLiteral("1.75"));
    const int closed = store.writes;
    QTest::qWait(2 * PlaybackChoices::kSaveDelayMs);
    EXPECT_EQ(store.writes, closed);

    // The next lesson gets them.
    FakePlaybackEngine next;
    choices.apply(next);
    EXPECT_EQ(next.commands, (QStringList{QStringLiteral("rate 1.75"), QStringLiteral("volume 40")}));
}

TEST(PlaybackChoices, ABrokenStoreLosesTheChoiceButNotTheLesson)
{
    MemoryPreferences store;
    store.broken = true;
    PlaybackChoices choices;
    choices.setPreferences(&store);
    FakePlaybackEngine engine;
    EXPECT_NO_THROW(choices.apply(engine));
    engine.reportRate(1.25);
    EXPECT_NO_THROW(choices.note(engine));
    EXPECT_NO_THROW(choices.flush());
    EXPECT_EQ(choices.rate(), 1.25) << "kept for the screen's next lesson all the same";

    // Without a store the choice lives as long as the screen.
    PlaybackChoices unkept;
    unkept.note(engine);
    EXPECT_NO_THROW(unkept.flush());
    FakePlaybackEngine next;
    unkept.apply(next);
    EXPECT_EQ(next.commands, (QStringList{QStringLiteral("rate 1.25"), QStringLiteral("volume 100")}));
}
