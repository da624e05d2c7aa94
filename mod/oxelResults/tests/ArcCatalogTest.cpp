/*
 * Checks how an archived answer is turned into column texts, numbers and sort order, and how a set
 * of answers is summed up into an aggregate. The fixture loads a fresh container before each of
 * its tests; Answer picks one item out of it by its key, and Aggregate turns several into a row
 * that carries both copied answer data and computed statistics. The expected values rest on the
 * fixture archive, mainly on work 101 with two respondents of three answers, so a change there
 * shifts the numbers here. The closing test compares the two ways of ordering texts, with and
 * without the container's ranks.
 */
#include "mod/oxelResults/ArcCatalog.h"

#include <gtest/gtest.h>

#include <cmath>

#include "testing/ArchiveFixture.h"
#include "tech/core/Exceptions.h"

namespace {

using namespace arc_fixture;

class ArcCatalogTest : public ::testing::Test {
protected:
    void SetUp() override { Load(c); }

    // Work, SID, ordinal.
    const ToxArcItem& Answer(TID work, TSID sid, int32_t ordinal) const
    {
        // The ordinal is the stored one, which counts from 0. The reference points into c and is
        // good until the item is removed or the fixture ends.
        for (const auto& i : c.Items)
            if (i->WorkID == work && i->SID == sid && i->Ordinal == ordinal)
                return *i;
        throw Exception("no such answer");
    }

    // The list must not be empty: the first answer lends the row its work, respondent and question
    // fields, and the statistics come from the whole list.
    std::unique_ptr<ToxAggArcItem> Aggregate(std::vector<const ToxArcItem*> answers) const
    {
        auto row = std::make_unique<ToxAggArcItem>();
        row->Assign(*answers.front());
        row->Aggregate = AggregateAnswers(answers);
        return row;
    }

    ToxArcContainer c;
};

TEST_F(ArcCatalogTest, FieldsCarryTheirNamesCaptionsAndKinds)
{
    struct TCase {
        int Field;
        const char* Name;
        const char* Caption;
        int Tag;
        TFieldAlignment Alignment;
        int Width, PrintWidth;
        bool Descending;
    };
    const TCase cases[] = {
        {afWorkID, "WorkID", "WorkID ", 0, TFieldAlignment::Right, 50, 1440, false},
        {afOrdinal, "Ordinal", "N ", 16, TFieldAlignment::Right, 50, 1440, false},
        {afPartRight, "PartRight", "Верно, % ", 25, TFieldAlignment::Right, 60, 1440, true},
        {afDiagram, "Diagram", "Диаграмма", 1, TFieldAlignment::Centre, 75, 0, true},
        {afWeight, "Weight", "Вес ", 16, TFieldAlignment::Right, 50, 600, false},
        {afAggCountTotal, "AggCountTotal", "Кол. предл.", 22, TFieldAlignment::Right, 70, 1800,
         true},
        {afAggCountRight, "AggCountRight", "Кол. верн.", 18, TFieldAlignment::Right, 70, 1800,
         true},
        {afAggPartWeightRight, "AggPartWeightRight", "Вес верн., % ", 26, TFieldAlignment::Right,
         80, 1800, true},
        {afAggWeightDiagram, "AggWeightDiagram", "Диаграмма (вес. доли)", 2,
         TFieldAlignment::Centre, 150, 0, true},
        {afAggStdDeviation, "AggStdDeviation", "Откл., % ", 26, TFieldAlignment::Right, 70, 1800,
         true},
        {afEmpty, "Empty", "*", 0, TFieldAlignment::Left, 25, 300, false},
        {afRegTime, "RegTime", "Время входа ", 0, TFieldAlignment::Right, 120, 2500, false},
    };
    for (const TCase& t : cases) {
        SCOPED_TRACE(t.Name);
        const TArcFieldInfo& f = ArcField(t.Field);
        EXPECT_EQ(f.Field.Name, t.Name);
        EXPECT_EQ(f.Field.Caption, t.Caption);
        EXPECT_EQ(f.Tag, t.Tag);
        EXPECT_EQ(f.Field.Alignment, t.Alignment);
        EXPECT_EQ(f.Field.Width, t.Width);
        EXPECT_EQ(f.Field.PrintWidth, t.PrintWidth);
        EXPECT_EQ(f.Field.SortDescending, t.Descending);
        // The expected value is computed, not tabled: the cells drawn by their owner must be
        // exactly the bar fields.
        EXPECT_EQ(f.Field.OwnerDraw, IsBarField(t.Field));
        // The way back from name to index, so that a field stored by name finds the same column
        // again.
        EXPECT_EQ(ArcFieldIndex(t.Name), t.Field);
    }
    // The lookup by name ignores case, and an unknown name gives -1, not an exception.
    EXPECT_EQ(ArcFieldIndex("aggpartweightright"), afAggPartWeightRight);
    EXPECT_EQ(ArcFieldIndex("Nothing"), -1);
    EXPECT_EQ(ArcField(afAggStdDeviation).Field.Hint,
              "Стандартное отклонение величины \"Степень правильности ответа\"");
    EXPECT_TRUE(ArcField(afWorkID).NoDesign);
    EXPECT_TRUE(ArcField(afEmpty).NoDesign);
    EXPECT_FALSE(ArcField(afSID).NoDesign);
    int data = 0, detailed = 0, aggregated = 0;
    // The order of the tests matters: what is neither a data nor a detailed field counts as
    // aggregated. The three sums make 28 + 2 + 18 = 48 fields, so 47 is the last index and 48 the
    // first bad one used in the tests below.
    for (int i = 0; i < afFieldCount; ++i)
        (IsDataField(i) ? data : IsDetailedStatField(i) ? detailed : aggregated)++;
    EXPECT_EQ(data, 28);
    EXPECT_EQ(detailed, 2);
    EXPECT_EQ(aggregated, 18);  // with the two bars
}

TEST_F(ArcCatalogTest, TextsOfAnAnswer)
{
    // Stored ordinal 1 is shown as "2 ", as the text counts from 1. Numbers end in a blank, plain
    // texts do not.
    const ToxArcItem& a = Answer(101, 1, 1);
    const struct {
        int Field;
        // A std::string, not a pointer, since the short name is asked from the user object while
        // the table is built.
        std::string Text;
    } cases[] = {
        {afWorkID, "101 "},
        {afSID, "1 "},
        {afOrdinal, "2 "},
        {afPartRight, "50 "},
        {afDiagram, ""},
        {afTitle, "Вопрос 2"},
        {afWeight, "1 "},
        {afCode, "2-11 "},
        {afShortName, a.User->GetShortName()},
        {afGroupName, "Группа 1"},
        {afBanned, "нет"},
        {afRegIP, "10.0.0.1"},
        {afTestName, "Тест 1"},
        {afSectionName, "Подраздел - Раздел 1"},
        {afTypeLabel, "ввод"},
        {afWorkTitle, "Работа А"},
        {afLastName, "Иванов"},
        {afFirstName, "Иван"},
        {afMiddleName, ""},
        {afUserName, "Иванов Иван"},
        {afMark, "5 "},
        {afEmpty, ""},
        {afGroupSID, "7 "},
        {afTestID, "11 "},
        {-1, "<unknown field -1>"},
        {48, "<unknown field 48>"},
    };
    // Indexes outside the catalog, -1 and 48, give a placeholder text here, while ArcCompareFields
    // raises on 48.
    for (const auto& t : cases)
        EXPECT_EQ(ArcFieldAsString(a, t.Field), t.Text) << t.Field;
    // Dates: day, the month's short name, the year, a trailing blank.
    EXPECT_EQ(ArcFieldAsString(a, afLaunchDate).substr(0, 2), "9-");
    // The month's name in between is not compared, so the test does not depend on the month names
    // in force.
    EXPECT_TRUE(ArcFieldAsString(a, afLaunchDate).ends_with("-2025 "));
    EXPECT_TRUE(ArcFieldAsString(a, afLaunchTime).ends_with("-2025 06:00:00 "));
    EXPECT_TRUE(ArcFieldAsString(a, afArchiveTime).ends_with("-2025 12:00:00 "));
    EXPECT_TRUE(ArcFieldAsString(a, afRegTime).ends_with("-2025 12:00:00 "));
    // This answer was not given: its part is shown as blank, not as 0.
    EXPECT_EQ(ArcFieldAsString(Answer(101, 1, 2), afPartRight), "");
}

TEST_F(ArcCatalogTest, PartRightRoundsHalvesToEvenOnTheSingleValue)
{
    // A copy, so that the part can be changed freely while the other fields stay those of a loaded
    // answer.
    ToxArcItem a;
    a.Assign(Answer(101, 1, 0));
    const struct {
        // 1/8 and 3/8 are exact in binary: 12.5 goes to the even 12 and 37.5 to the even 38.
        // 59/200 is not: the nearest float lies just below 0.295, so the percentage is just below
        // 29.5 and gives 29, where a true half would give 30. Both -1 and NaN mean an answer not
        // given and leave the cell blank.
        float Part;
        const char* Text;
    } cases[] = {{59.0f / 200.0f, "29 "}, {1.0f / 8, "12 "}, {3.0f / 8, "38 "}, {0.0f, "0 "},
                 {1.0f, "100 "},          {-1.0f, ""},       {NAN, ""}};
    for (const auto& t : cases) {
        a.PartRight = t.Part;
        EXPECT_EQ(ArcFieldAsString(a, afPartRight), t.Text) << t.Part;
    }
}

TEST(ArcFormatTest, FixedDecimalsRoundHalvesAwayFromZeroWithAPoint)
{
    // Unlike the part of a single answer, halves here go away from zero: 2.5 gives 3 and -2.5
    // gives -3. A negative value that rounds to nothing loses its sign, so -0.001 gives 0.00.
    const struct {
        double Value;
        int Decimals;
        const char* Text;
    } cases[] = {
        {0.125, 2, "0.13"},  {-0.125, 2, "-0.13"}, {2.5, 0, "3"},        {-2.5, 0, "-3"},
        {0.5, 0, "1"},       {1.5, 0, "2"},        {12.345, 2, "12.35"}, {0, 2, "0.00"},
        {-0.001, 2, "0.00"}, {100, 2, "100.00"},   {45.67, 0, "46"},     {-45.5, 2, "-45.50"},
    };
    for (const auto& t : cases)
        EXPECT_EQ(FormatFixed(t.Value, t.Decimals), t.Text) << t.Value;
    // Share fields are scaled to percent before rounding: 0.45675 becomes 45.675 and then 45.68.
    // With the rounding flag set, 0.455 becomes 45.5 and then 46.
    EXPECT_EQ(FormatFieldValue(afAggPartWeightRight, false, 0.45675), "45.68");
    EXPECT_EQ(FormatFieldValue(afAggPartWeightRight, true, 0.455), "46");
    // Counts and averages are not scaled, and a whole count takes no decimals.
    EXPECT_EQ(FormatFieldValue(afAggCountTotal, false, 12), "12");
    // The double nearest to 1.005 lies slightly below it, so rounding the exact binary value would
    // give -1.00. The result has to follow the decimal value as written.
    EXPECT_EQ(FormatFieldValue(afAggWeightAverage, false, -1.005), "-1.01");
}

TEST_F(ArcCatalogTest, AggregatesCountOnlyAnswersGiven)
{
    std::vector<const ToxArcItem*> work;
    for (const auto& i : c.Items)
        if (i->WorkID == 101)
            work.push_back(i.get());
    // Of the six answers of work 101 one was not given: it counts in the totals but not in the
    // done figures. The parts add up to 1 + 0.5 + 0 + 1 + 0.25 = 2.75.
    const TQuestionAggregate a = AggregateAnswers(work);
    EXPECT_EQ(a.CountTotal, 6);
    EXPECT_EQ(a.CountDone, 5);
    EXPECT_DOUBLE_EQ(a.CountRight, 2.75);
    EXPECT_EQ(a.WeightTotal, 7);
    EXPECT_EQ(a.WeightDone, 6);
    EXPECT_DOUBLE_EQ(a.WeightRight, 3.5);
    // The squared deviations are divided by the five answers given, not by four, and the weights
    // play no role: 2.3125 / 5 - 0.3025 = 0.16.
    EXPECT_NEAR(a.StdDeviation, 0.4, 1e-12);  // parts 1, .5, 0, 1, .25: mean .55, variance .16
    const auto row = Aggregate(work);
    // Wrong is done less right, so 5 - 2.75 = 2.25 and, by weight, 6 - 3.5 = 2.5; the answer not
    // given is neither. Shares are taken of the total, not of the done: 5 / 6 gives 83.33 and 2.5
    // / 7 gives 35.71. The average weight, 7 / 6, likewise covers the answer not given.
    const struct {
        int Field;
        const char* Text;
        double Value;
    } cases[] = {
        {afAggCountTotal, "6 ", 6},
        {afAggCountDone, "5 ", 5},
        {afAggCountRight, "2.75 ", 2.75},
        {afAggCountWrong, "2.25 ", 2.25},
        {afAggPartCountDone, "83.33 ", 500.0f / 6},
        {afAggPartCountRight, "45.83 ", 100 * static_cast<double>(2.75f / 6)},
        {afAggWeightTotal, "7 ", 7},
        {afAggWeightRight, "3.50 ", 3.5},
        {afAggWeightWrong, "2.50 ", 2.5},
        {afAggPartWeightDone, "85.71 ", 100 * static_cast<double>(6.0f / 7)},
        {afAggPartWeightRight, "50.00 ", 50},
        {afAggPartWeightWrong, "35.71 ", 100 * static_cast<double>(2.5f / 7)},
        {afAggWeightAverage, "1.17 ", static_cast<double>(7.0f / 6)},
        {afAggStdDeviation, "40.00 ", 40},
    };
    for (const auto& t : cases) {
        EXPECT_EQ(ArcFieldAsString(*row, t.Field), t.Text) << t.Field;
        // Some expected shares are quotients in single precision, hence a tolerance instead of
        // equality.
        EXPECT_NEAR(ArcFieldAsFloat(*row, t.Field), t.Value, 1e-4) << t.Field;
    }
}

TEST_F(ArcCatalogTest, AggregateEdgeCases)
{
    // Two answers 0 and 1: deviation 0.5, shown 50.00.
    ToxArcItem zero, one;
    zero.PartRight = 0;
    one.PartRight = 1;
    // Division by the count of two gives 0.5; the sample formula, dividing by one, would give
    // about 0.71.
    EXPECT_DOUBLE_EQ(AggregateAnswers(std::vector<const ToxArcItem*>{&zero, &one}).StdDeviation,
                     0.5);
    // One answer: no deviation.
    EXPECT_EQ(AggregateAnswers(std::vector<const ToxArcItem*>{&one}).StdDeviation, 0);
    // None given (-1 or NaN): nothing done, every ratio 0.
    ToxArcItem notGiven, nan;
    // The part is left at its default, which has to mean not given. The weight gives the weight
    // ratio a divisor, so its 0 below comes from nothing being done.
    notGiven.Weight = 3;
    nan.PartRight = NAN;
    const TQuestionAggregate a = AggregateAnswers(std::vector<const ToxArcItem*>{&notGiven, &nan});
    EXPECT_EQ(a.CountTotal, 2);
    EXPECT_EQ(a.CountDone, 0);
    EXPECT_EQ(a.CountRight, 0);
    EXPECT_EQ(a.GetPartCountRight(), 0);
    EXPECT_EQ(a.GetPartWeightDone(), 0);
    // Weights of 0: every weight ratio 0.
    one.Weight = 0;
    // A total weight of 0 would make 0 / 0; the ratio has to come out as 0, not NaN. The share by
    // count does not use weights and stays 1.
    const TQuestionAggregate w = AggregateAnswers(std::vector<const ToxArcItem*>{&one});
    EXPECT_EQ(w.WeightTotal, 0);
    EXPECT_EQ(w.GetPartWeightRight(), 0);
    EXPECT_EQ(w.GetPartCountRight(), 1);
}

TEST_F(ArcCatalogTest, NumbersOfFieldsAndTheirRefusals)
{
    const ToxArcItem& given = Answer(101, 1, 1);
    EXPECT_EQ(ArcFieldAsFloat(given, afOrdinal), 2);
    EXPECT_EQ(ArcFieldAsFloat(given, afWeight), 1);
    EXPECT_EQ(ArcFieldAsFloat(given, afPartRight), 50);
    // The number of an answer not given is its mark of -1 scaled to percent. A caller that sums or
    // draws these numbers has to sort it out himself, as only the text is blank.
    EXPECT_EQ(ArcFieldAsFloat(Answer(101, 1, 2), afPartRight), -100);
    // The message names the group of fields that refused: a text has no number, nor has a bar, and
    // a statistic of many answers cannot be asked of a single one.
    const struct {
        int Field;
        const char* Message;
    } refusals[] = {
        {afTitle, "GetDataFieldAsFloat: Unknown field 5."},
        {afDiagram, "GetDetailedStatFieldAsFloat: Unknown field 4."},
        {afAggCountTotal, "GetAggregatedStatFieldAsFloat: Unknown field 18."},
    };
    for (const auto& r : refusals) {
        try {
            ArcFieldAsFloat(given, r.Field);
            // ADD_FAILURE records the miss and lets the loop go on to the remaining fields; FAIL
            // would leave the test.
            ADD_FAILURE() << r.Field;
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), r.Message);
        }
    }
    // This row does carry an aggregate, so the refusal is due to the bar field itself.
    const auto row = Aggregate({&given});
    try {
        ArcFieldAsFloat(*row, afAggWeightDiagram);
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "GetAggregatedStatFieldAsFloat: Unknown field 33.");
    }
    try {
        // The index is refused even though both sides are the same answer, so there is no shortcut
        // for identical items ahead of the check.
        ArcCompareFields(given, given, 48);
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Bad field index in OnCompareFields (48).");
    }
}

TEST_F(ArcCatalogTest, OrdersWithTheirTies)
{
    const ToxArcItem& a1 = Answer(101, 1, 0);  // Иванов, work А
    const ToxArcItem& b1 = Answer(102, 1, 0);  // Иванов, work Б
    // The same answer as zero below: here it stands for another respondent, there for an answer
    // given and entirely wrong.
    const ToxArcItem& p = Answer(101, 2, 0);   // Петров
    const ToxArcItem& unanswered = Answer(101, 1, 2);
    const ToxArcItem& zero = Answer(101, 2, 0);
    // Not given sorts below every answer given, also 0.
    EXPECT_LT(ArcCompareFields(unanswered, zero, afPartRight), 0);
    // The bar can be sorted by, although ArcFieldAsFloat refuses to give its number.
    EXPECT_LT(ArcCompareFields(unanswered, zero, afDiagram), 0);
    // Names: text first, then the SID; the same SID in another work compares equal.
    EXPECT_LT(ArcCompareFields(a1, p, afShortName), 0);
    // SID 1 is on both sides. Adding the work ID to the tie-break would separate them.
    EXPECT_EQ(ArcCompareFields(a1, b1, afShortName), 0);
    // Work titles, then work IDs.
    EXPECT_LT(ArcCompareFields(a1, b1, afWorkTitle), 0);
    // Code: test ID, then tag (question 1 of b1 is base 1, tag 2).
    EXPECT_LT(ArcCompareFields(a1, b1, afCode), 0);
    // Addresses in dotted order: 10.0.0.1 before 10.0.0.2.
    EXPECT_LT(ArcCompareFields(a1, p, afRegIP), 0);
    // Registration date by whole days; times exactly.
    EXPECT_EQ(ArcCompareFields(a1, p, afRegDate), 0);
    // Both registered on the same day at different moments, so the date ties and the time does
    // not.
    EXPECT_LT(ArcCompareFields(a1, p, afRegTime), 0);
    // The empty column has no value to order by, so different answers tie.
    EXPECT_EQ(ArcCompareFields(a1, b1, afEmpty), 0);
    EXPECT_EQ(ArcCompareFields(a1, b1, afTestName), 0);
}

}  // namespace

namespace {

using namespace arc_fixture;

// The container's ranks order the texts as the texts themselves compare.
TEST(ArcCatalogRanksTest, RanksCompareAsTheTexts)
{
    // Passing the container as the last argument brings in its ranks; without it the texts
    // themselves are compared. The ten items are paired in both directions and with themselves,
    // which makes 100 pairs for each of the 11 fields. ASSERT_EQ compares the results, not just
    // their signs, so both ways must return the same values.
    ToxArcContainer c;
    Load(c);
    const int fields[] = {afShortName, afUserName,    afGroupName, afLastName,
                          afFirstName, afMiddleName,  afMark,      afTestName,
                          afWorkTitle, afSectionName, afTypeLabel};
    for (int f : fields)
        for (const auto& a : c.Items)
            for (const auto& b : c.Items)
                ASSERT_EQ(ArcCompareFields(*a, *b, f, &c), ArcCompareFields(*a, *b, f))
                    << f << " " << a->SID << "/" << a->Ordinal << " " << b->SID << "/"
                    << b->Ordinal;
    // An answer from elsewhere compares by its texts.
    ToxArcItem outside;
    // The copy keeps its link to the user, so its texts can still be read, but index 99 is beyond
    // the container's four users and must not be used to look up a rank.
    outside.Assign(*c.Items[0]);
    outside.UserIndex = 99;
    EXPECT_EQ(ArcCompareFields(outside, *c.Items[1], afWorkTitle, &c),
              ArcCompareFields(outside, *c.Items[1], afWorkTitle));
}

}  // namespace
