/*
 * Checks three storable settings objects: a work configuration of counts, flags and a label
 * filter, a result policy of thirteen flags, and a mark scale that maps the right part of a result
 * to a mark. Each is written to a bag, read field by field to pin the layout, and loaded again to
 * compare the bytes. Hand-written bags go past the setters and so can hold older formats, which
 * are upgraded, or newer and broken ones, which are refused and must leave the target as it was.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "mod/oxelBase/WorkConfiguration.h"
#include "mod/oxelBase/tests/ChoiceKit.h"
#include "tech/bag/Bag.h"

using namespace choicekit;
using ::testing::ElementsAre;

namespace {

// ---- work configuration

TEST(WorkConfiguration, StartsEmptyAndRefusesNegativeCounts)
{
    ToxWorkConfiguration c;
    EXPECT_EQ(c.GetQuestionsPerSection(), 0);
    EXPECT_EQ(c.GetTimeLimitMinutes(), 0);
    EXPECT_FALSE(c.ShuffleQuestions || c.EditableAnswers || c.WeightsAvailable ||
                 c.InstantQuestionResults || c.InstantOverallPercent ||
                 c.ClientBrowsableQuestions || c.UseLabelExpression);
    EXPECT_EQ(c.LabelExpression.GetText(), "");

    c.SetQuestionsPerSection(3);
    c.SetTimeLimitMinutes(45);
    EXPECT_EQ(MessageOf([&] { c.SetQuestionsPerSection(-1); }),
              "oxWorkConfiguration.SetQuestionsPerSection: Invalid argument: -1.");
    EXPECT_EQ(MessageOf([&] { c.SetTimeLimitMinutes(-5); }),
              "oxWorkConfiguration.SetTimeLimitMinutes: Invalid argument: -5.");
    // The refused calls left the earlier values in place.
    EXPECT_EQ(c.GetQuestionsPerSection(), 3);
    EXPECT_EQ(c.GetTimeLimitMinutes(), 45);
}

// Fills the caller's object and returns it, so the call can stand inside another. The flags
// alternate between set and unset, which makes two swapped neighbours visible in the bag.
ToxWorkConfiguration& Filled(ToxWorkConfiguration& c)
{
    c.SetQuestionsPerSection(2);
    c.SetTimeLimitMinutes(30);
    c.ShuffleQuestions = true;
    c.WeightsAvailable = true;
    c.InstantOverallPercent = true;
    c.LabelExpression.SetText("алгебра -сложные");
    c.UseLabelExpression = true;
    return c;
}

TEST(WorkConfiguration, BagRoundTripAndLayout)
{
    ToxWorkConfiguration c;
    const std::string bag = WriteObjectToString(Filled(c));
    {
        TFastStringStream s(bag);
        TBagReader r(s, static_cast<int32_t>(bag.size()));
        EXPECT_EQ(r.FormatName(), "oxWorkConfiguration");
        EXPECT_EQ(r.ReadFormat(), 3);
        EXPECT_EQ(r.ReadInteger(), 2);
        EXPECT_EQ(r.ReadInteger(), 30);
        std::vector<bool> flags;
        // The order is shuffling, editable answers, weights, instant question results, instant
        // percent, browsing.
        for (int i = 0; i < 6; ++i)
            flags.push_back(r.ReadBoolean());
        EXPECT_THAT(flags, ElementsAre(true, false, true, false, true, false));
        std::unique_ptr<TBagReader> expression = r.ReadObject();
        EXPECT_EQ(expression->FormatName(), "LabelExpression");
        // Closing the nested bag unread moves the outer reader past it, to the switch stored
        // behind the expression.
        expression->Commit();
        EXPECT_TRUE(r.ReadBoolean());
        EXPECT_EQ(r.GetAvailable(), 0);
    }
    ToxWorkConfiguration loaded;
    ReadObjectFromString(bag, loaded);
    EXPECT_EQ(WriteObjectToString(loaded), bag);
    EXPECT_EQ(loaded.LabelExpression.GetText(), "алгебра -сложные");
    const auto clone = c.Clone();
    EXPECT_EQ(WriteObjectToString(*clone), bag);
    // Compared with a new object as bytes, so a field that Clear forgot would show here.
    c.Clear();
    EXPECT_EQ(WriteObjectToString(c), WriteObjectToString(ToxWorkConfiguration()));
}

// A configuration bag of an older or newer format, written as that format lays it out.
std::string ConfigurationBag(uint16_t format, int32_t perSection, int32_t minutes, bool droppedFlag,
                             bool browsable, bool complete = true)
{
    TFastMemoryStream stream;
    {
        TBagWriter w(stream, "oxWorkConfiguration");
        w.WriteFormat(format);
        w.WriteInteger(perSection, "QuestionsPerSection");
        w.WriteInteger(minutes, "TimeLimitMinutes");
        for (const char* name : {"ShuffleQuestions", "EditableAnswers", "WeightsAvailable",
                                 "InstantQuestionResults", "InstantOverallPercent"})
            w.WriteBoolean(true, name);
        // Only format 1 has this extra Boolean, and it stands before the browsing flag: a reader
        // that does not skip it takes it for that flag.
        if (format == 1)
            w.WriteBoolean(droppedFlag, "Dropped");
        w.WriteBoolean(browsable, "ClientBrowsableQuestions");
        // Format 3 added the label expression as a nested object, followed by its switch.
        if (format >= 3) {
            TLabelExpression e("x");
            w.WriteStorable(e, "LabelExpression");
            // Leaving out the last Boolean makes the bag exactly one byte short, with every
            // earlier field valid.
            if (complete)
                w.WriteBoolean(true, "UseLabelExpression");
        }
        w.Commit();
    }
    return stream.ToString();
}

TEST(WorkConfiguration, OlderFormatsAreUpgraded)
{
    for (const uint16_t format : {1, 2}) {
        SCOPED_TRACE(format);
        ToxWorkConfiguration c;
        // Filled first, so that the checks on the label filter below prove that reading an older
        // format resets it; on a new object they would hold anyway.
        Filled(c);
        // Format 1's extra Boolean (true) must not be taken for browsing (false).
        ReadObjectFromString(ConfigurationBag(format, 4, 10, true, false), c);
        EXPECT_EQ(c.GetQuestionsPerSection(), 4);
        EXPECT_EQ(c.GetTimeLimitMinutes(), 10);
        EXPECT_TRUE(c.ShuffleQuestions && c.EditableAnswers && c.WeightsAvailable &&
                    c.InstantQuestionResults && c.InstantOverallPercent);
        EXPECT_FALSE(c.ClientBrowsableQuestions);
        EXPECT_EQ(c.LabelExpression.GetText(), "");
        EXPECT_FALSE(c.UseLabelExpression);
    }
}

TEST(WorkConfiguration, RefusedBagsLeaveTheConfigurationAlone)
{
    struct Row {
        const char* name;
        std::string bag;
        std::string expected;
    };
    // The format 4 bag is laid out like format 3 and could be read to its end, so the format
    // number alone has to stop it. In the short bag the failure comes at the last field, when
    // everything else has already been read.
    const Row rows[] = {
        {"newer format", ConfigurationBag(4, 1, 1, false, true), kNewerFormat},
        {"negative count", ConfigurationBag(3, -2, 1, false, true),
         "oxWorkConfiguration.SetQuestionsPerSection: Invalid argument: -2."},
        {"negative minutes", ConfigurationBag(3, 1, -7, false, true),
         "oxWorkConfiguration.SetTimeLimitMinutes: Invalid argument: -7."},
        {"cut short", ConfigurationBag(3, 1, 1, false, true, false),
         "Insufficient data when reading \"oxWorkConfiguration\": 1 byte(s) needed, 0 "
         "available."},
    };
    ToxWorkConfiguration reference;
    // Every row starts from the same filled state, so one snapshot serves them all.
    const std::string before = WriteObjectToString(Filled(reference));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ToxWorkConfiguration c;
        Filled(c);
        EXPECT_EQ(MessageOf([&] { ReadObjectFromString(row.bag, c); }), row.expected);
        EXPECT_EQ(WriteObjectToString(c), before);
    }
}

TEST(WorkConfiguration, LabelFilterIsCheckedOnlyWhenOn)
{
    ToxWorkConfiguration c;
    c.LabelExpression.SetText("(алгебра");
    c.CheckLabelExpression();  // off: not looked at
    c.UseLabelExpression = true;
    EXPECT_EQ(MessageOf([&] { c.CheckLabelExpression(); }), "Ошибочное выражение: \"(алгебра\".");
    c.LabelExpression.SetText("");
    // With the filter on, a missing expression is an error as well, not a filter that lets
    // everything pass.
    EXPECT_EQ(MessageOf([&] { c.CheckLabelExpression(); }), "Ошибочное выражение: \"\".");
    c.LabelExpression.SetText("алгебра|геометрия");
    // Passes by not throwing: an exception here would fail the test.
    c.CheckLabelExpression();
}

// ---- result policy

TEST(StudentResultPolicy, ThirteenFlagsInOrderThroughTheBag)
{
    ToxStudentResultPolicy p;
    p.ResultsAvailable = true;
    p.TotalMarkAvailable = true;
    p.QuestionWeightAvailable = true;
    p.SectionQuestionsAvailable = true;
    const std::string bag = WriteObjectToString(p);
    {
        TFastStringStream s(bag);
        TBagReader r(s, static_cast<int32_t>(bag.size()));
        EXPECT_EQ(r.FormatName(), "oxStudentResultPolicy");
        EXPECT_EQ(r.ReadFormat(), 1);
        std::vector<bool> flags;
        for (int i = 0; i < 13; ++i)
            flags.push_back(r.ReadBoolean());
        // The first and the last flag are both set, so a flag lost or added at either end would
        // shift the row visibly.
        EXPECT_THAT(flags, ElementsAre(true, false, false, true, false, false, true, false, false,
                                       false, false, false, true));
        EXPECT_EQ(r.GetAvailable(), 0);
    }
    ToxStudentResultPolicy loaded;
    loaded.Assign(p);
    EXPECT_EQ(WriteObjectToString(loaded), bag);
    loaded.Clear();
    EXPECT_EQ(WriteObjectToString(loaded), WriteObjectToString(ToxStudentResultPolicy()));

    // A newer format, or a bag cut short, changes nothing.
    std::string newer = bag;
    // The first byte of the format number, behind the header with the 21-character name: 4 + 4 +
    // 21 + 8 = 37. The sum has to follow any change of the name or of the header.
    const size_t formatAt = 4 + 4 + std::string("oxStudentResultPolicy").size() + 8;
    newer[formatAt] = 2;
    EXPECT_EQ(MessageOf([&] { ReadObjectFromString(newer, loaded); }), kNewerFormat);
    TFastMemoryStream shortBag;
    {
        TBagWriter w(shortBag, "oxStudentResultPolicy");
        w.WriteFormat(1);
        // Twelve flags where thirteen are expected. All are true while the target is cleared, so
        // keeping even one of those read before the failure would show below.
        for (int i = 0; i < 12; ++i)
            w.WriteBoolean(true, "Flag");
        w.Commit();
    }
    // Only the refusal itself is required here; the wording is left open.
    EXPECT_NE(MessageOf([&] { ReadObjectFromString(shortBag.ToString(), loaded); }),
              "<no exception>");
    EXPECT_EQ(WriteObjectToString(loaded), WriteObjectToString(ToxStudentResultPolicy()));
}

// ---- mark scale

std::vector<TMarkScaleItem> Scale(std::initializer_list<float> bounds)
{
    // Names the marks by position, "m0", "m1" and so on, so that a mark tells which item it came
    // from.
    std::vector<TMarkScaleItem> items;
    int i = 0;
    for (const float b : bounds)
        items.push_back({"m" + std::to_string(i++), b});
    return items;
}

TEST(MarkScale, PartRightFindsTheLastBoundNotAboveIt)
{
    ToxMarkScale scale;
    scale.SetItems(Scale({0.0f, 0.5f, 0.75f, 0.9f}));
    struct Row {
        float partRight;
        int item;
    };
    // A bound belongs to its own item: 0.49 still gives item 0 and 0.5 already item 1, while 0.8
    // lies between 0.75 and 0.9 and gives 2. A value below the first bound, such as -1, also gives
    // item 0, so a scale with items always yields a mark.
    for (const Row row : {Row{0.49f, 0}, Row{0.5f, 1}, Row{0.8f, 2}, Row{1.0f, 3}, Row{0.0f, 0},
                          Row{0.9f, 3}, Row{-1.0f, 0}}) {
        EXPECT_EQ(scale.PartRightToItem(row.partRight), row.item) << row.partRight;
        EXPECT_EQ(scale.PartRightToMark(row.partRight), "m" + std::to_string(row.item));
    }
    scale.SetItems(Scale({0.0f, 0.5f, 0.5f}));
    EXPECT_EQ(scale.PartRightToItem(0.5f), 2);  // among equal bounds the later one wins
    EXPECT_EQ(scale.PartRightToItem(0.4f), 0);

    scale.Clear();
    EXPECT_TRUE(scale.GetEmpty());
    // An empty scale answers with -1 and an empty mark and does not throw, so callers have to
    // check the index before using it.
    EXPECT_EQ(scale.PartRightToItem(0.5f), -1);
    EXPECT_EQ(scale.PartRightToMark(0.5f), "");
}

TEST(MarkScale, SetItemsRefusesBrokenScalesAndKeepsTheOldItems)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // One item and twenty more make 21, one above the limit. The bounds, 0 and then 1 throughout,
    // are valid, so the count alone is at fault.
    std::vector<TMarkScaleItem> tooMany = Scale({0.0f});
    for (int i = 0; i < 20; ++i)
        tooMany.push_back({"x", 1.0f});
    struct Row {
        const char* name;
        std::vector<TMarkScaleItem> items;
    };
    // A valid scale starts at 0, never descends and stays within 1. NaN stands both in the first
    // and in a later place because comparisons with it are false: a check that only looks for a
    // smaller or larger neighbour would miss it.
    const Row rows[] = {
        {"21 items", tooMany},
        {"first bound 0.1", Scale({0.1f, 0.5f})},
        {"descending", Scale({0.0f, 0.6f, 0.4f})},
        {"above 1", Scale({0.0f, 1.01f})},
        {"NaN after the first", Scale({0.0f, 0.5f, nan})},
        {"NaN first", Scale({nan, 0.5f})},
        {"infinite", Scale({0.0f, inf})},
        {"minus infinite", Scale({0.0f, -inf})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ToxMarkScale scale;
        scale.SetItems(Scale({0.0f, 0.5f}));
        EXPECT_EQ(MessageOf([&] { scale.SetItems(row.items); }), "Ошибочная шкала оценивания.");
        // Two items with the old second bound: the new items have to be checked before the old
        // ones are given up.
        EXPECT_EQ(scale.GetItemCount(), 2);
        EXPECT_EQ(scale.GetBounds(1), 0.5f);
    }
    ToxMarkScale scale;
    scale.SetItems(Scale({0.0f, 1.0f}));
    std::vector<TMarkScaleItem> twenty = Scale({0.0f});
    // Starts at 1, so with the first item this makes 20, the largest size accepted. The equal
    // bounds of 1 also show that repeating a bound is allowed.
    for (int i = 1; i < 20; ++i)
        twenty.push_back({"y", 1.0f});
    scale.SetItems(twenty);
    EXPECT_EQ(scale.GetItemCount(), ToxMarkScale::GetMaxMarkScaleItemCount());
    // Indexes run from 0 to 19, so 20 is the first one past the end.
    EXPECT_EQ(MessageOf([&] { scale.GetMarks(20); }),
              "oxMarkScale: Bad item index 20 (count = 20).");
    EXPECT_EQ(MessageOf([&] { scale.GetBounds(-1); }),
              "oxMarkScale: Bad item index -1 (count = 20).");
}

// The count is written as given, independent of the items, so a bag can announce 21 or -1 items
// and contain none.
std::string ScaleBag(uint16_t format, int32_t count, const std::vector<TMarkScaleItem>& items)
{
    TFastMemoryStream stream;
    {
        TBagWriter w(stream, "oxMarkScale");
        w.WriteFormat(format);
        w.WriteInteger(count, "ItemCount");
        for (const TMarkScaleItem& item : items) {
            w.WriteString(item.Mark, "Marks[i]");
            w.WriteSingle(item.Bound, "Bounds[i]");
        }
        w.Commit();
    }
    return stream.ToString();
}

TEST(MarkScale, BagRoundTripAndRefusals)
{
    ToxMarkScale scale;
    scale.SetItems({{"неуд.", 0.0f}, {"удовл.", 0.5f}, {"хор.", 0.7f}, {"отл.", 0.9f}});
    const std::string bag = WriteObjectToString(scale);
    {
        TFastStringStream s(bag);
        TBagReader r(s, static_cast<int32_t>(bag.size()));
        EXPECT_EQ(r.FormatName(), "oxMarkScale");
        EXPECT_EQ(r.ReadFormat(), 1);
        EXPECT_EQ(r.ReadInteger(), 4);
        // Marks and bounds alternate, item by item; they are not stored as two separate lists.
        EXPECT_EQ(r.ReadString(), "неуд.");
        EXPECT_EQ(r.ReadSingle(), 0.0f);
        EXPECT_EQ(r.ReadString(), "удовл.");
        EXPECT_EQ(r.ReadSingle(), 0.5f);
    }
    ToxMarkScale loaded;
    ReadObjectFromString(bag, loaded);
    std::vector<TMarkScaleItem> items;
    loaded.GetItems(items);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[2].Mark, "хор.");
    // Exact comparison is right here: the bag has to return the same float, not a rounded one.
    EXPECT_EQ(items[2].Bound, 0.7f);
    EXPECT_EQ(WriteObjectToString(loaded), bag);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        const char* name;
        std::string bag;
        std::string expected;
    };
    // The last two bags contain no items, yet the error speaks of the scale and not of
    // insufficient data: the count is checked before the first item is read.
    const Row rows[] = {
        {"newer format", ScaleBag(2, 0, {}), kNewerFormat},
        {"breaks the rules", ScaleBag(1, 2, {{"a", 0.0f}, {"b", 2.0f}}),
         "Ошибочная шкала оценивания."},
        {"NaN bound", ScaleBag(1, 2, {{"a", 0.0f}, {"b", nan}}), "Ошибочная шкала оценивания."},
        {"too many", ScaleBag(1, 21, {}), "Ошибочная шкала оценивания."},
        {"negative count", ScaleBag(1, -1, {}), "Ошибочная шкала оценивания."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // One scale serves all rows without being refilled, since each refusal has to leave it
        // intact. If one row does change it, the rows after it fail as well, so look at the first
        // failure.
        EXPECT_EQ(MessageOf([&] { ReadObjectFromString(row.bag, loaded); }), row.expected);
        EXPECT_EQ(WriteObjectToString(loaded), bag);
    }
}

}  // namespace
