/*
 * Pins down the byte form and the arithmetic of the session records: test stage, respondent,
 * question progress and work progress. Three byte arrays serve both as expected output and as
 * input, with Bytes and Load turning records into strings and back. FillStage and MakeRespondent
 * set the values found in those arrays, so an array and its builder must change together. Damaged
 * copies of the arrays show that a failed load leaves a record as it was. The other tests cover
 * lookup, merging, time left, session status, aggregates and the local stage made from a
 * configuration.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mod/oxelBase/SessionRecords.h"
#include "mod/oxelBase/WorkConfiguration.h"
#include "testing/ExceptionMessage.h"
#include "testing/MockClock.h"

using ::testing::HasSubstr;
using namespace std::string_literals;

namespace {

template <class T>
std::string Bytes(const T& record)
{
    TFastMemoryStream s;
    record.SaveToStream(s);
    return s.ToString();
}

template <class T>
void Load(T& record, const std::string& bytes)
{
    // The reader gets exactly the bytes of the record and must end with none remaining, so a field
    // that is left unread is noticed too.
    TFastStringStream s(bytes);
    TInputStream input(s, static_cast<int32_t>(bytes.size()));
    record.LoadFromStream(input);
    EXPECT_EQ(input.Remaining(), 0);
}

std::string Hex(const unsigned char* p, size_t n)
{
    // The result is raw bytes, not hexadecimal text. The length is passed because the data
    // contains zero bytes, which would end a C string early.
    return std::string(reinterpret_cast<const char*>(p), n);
}

// Stage: version 3, Int32 count, per info version 2, Int32 weight, Boolean answered, Single
// part right; then TDateTime remaining, Int32 ordinal, Boolean editable, TDateTime limit,
// Single part right, Boolean browsable (all little-endian).
const unsigned char kStage[] = {
    0x03, 0x00,                                      // version
    0x01, 0x00, 0x00, 0x00,                          // one info
    0x02, 0x00, 0x07, 0x00, 0x00, 0x00, 0x01,        // version, weight 7, answered
    0x00, 0x00, 0x00, 0x3F,                          // part right 0.5
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x3F,  // remaining 0.5
    0x02, 0x00, 0x00, 0x00,                          // ordinal 2
    0x01,                                            // editable
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0xBF,  // limit -1
    0x00, 0x00, 0x80, 0xBF,                          // part right -1
    0x00,                                            // not browsable
};

// Respondent: version 1, Int64 SID, sized last, first, middle name, Int64 group SID, sized
// group name, Boolean finished, Boolean banned, UInt32 IP, TDateTime reg, last, deadline,
// Int32 weight total, Int32 weight done, Single weight right, sized mark.
const unsigned char kRespondent[] = {
    0x01, 0x00,                                      // version
    0x05, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // SID 261
    0x01, 0x00, 0x00, 0x00, 'L',                     // last
    0x01, 0x00, 0x00, 0x00, 'F',                     // first
    0x00, 0x00, 0x00, 0x00,                          // middle
    0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // group 9
    0x01, 0x00, 0x00, 0x00, 'G',                     // group name
    0x01, 0x00,                                      // finished, not banned
    0x7F, 0x00, 0x00, 0x01,                          // 127.0.0.1
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F,  // reg 1.0
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40,  // last 2.0
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // no deadline
    0x0A, 0x00, 0x00, 0x00,                          // weight total 10
    0x06, 0x00, 0x00, 0x00,                          // weight done 6
    0x00, 0x00, 0x90, 0x40,                          // weight right 4.5
    0x01, 0x00, 0x00, 0x00, '5',                     // mark
};

// Question progress: version 2, Int32 count, per item version 1, Int64 SID, sized title,
// Int32 ordinal, Int32 source index, Int32 weight, Single part right; then Int64 test ID.
const unsigned char kQuestionProgress[] = {
    0x02, 0x00,                                      // version
    0x01, 0x00, 0x00, 0x00,                          // one item
    0x01, 0x00,                                      // item version
    0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // SID 3
    0x01, 0x00, 0x00, 0x00, 'Q',                     // title
    0x04, 0x00, 0x00, 0x00,                          // ordinal 4
    0x05, 0x00, 0x00, 0x00,                          // source index 5
    0x02, 0x00, 0x00, 0x00,                          // weight 2
    0x00, 0x00, 0x80, 0xBF,                          // not answered
    0x2A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // test 42
};

ToxTestStage& FillStage(ToxTestStage& stage)
{
    // These values mirror kStage. A TDateTime counts days, so 0.5 is twelve hours; -1 stands for
    // no limit and, in PartRight, for no result. The stage passed in is returned so that the call
    // fits inside an expression.
    auto info = std::make_unique<TQuestionInfo>();
    info->Weight = 7;
    info->Answered = true;
    info->PartRight = 0.5f;
    stage.AddQuestion(std::move(info));
    stage.TimeRemaining = 0.5;
    stage.QuestionOrdinal = 2;
    stage.EditableAnswers = true;
    stage.TimeLimit = -1;
    stage.PartRight = -1;
    stage.BrowsableQuestions = false;
    return stage;
}

std::unique_ptr<ToxRespondent> MakeRespondent(TSID sid)
{
    auto r = std::make_unique<ToxRespondent>();
    r->SID = sid;
    r->LastName = "L";
    r->FirstName = "F";
    r->GroupSID = 9;
    r->GroupName = "G";
    r->Finished = true;
    r->LastIP = 0x0100007F;
    r->RegDate = 1;
    r->LastDate = 2;
    r->WeightTotal = 10;
    r->WeightDone = 6;
    r->WeightRight = 4.5f;
    r->Mark = "5";
    return r;
}

}  // namespace

TEST(SessionRecords, WriteTheDocumentedStreamForms)
{
    ToxTestStage stage;
    EXPECT_EQ(Bytes(FillStage(stage)), Hex(kStage, sizeof kStage));
    // SID 261 is 0x105, so it starts with the bytes 05 01; as the two differ, a wrong byte order
    // would show.
    EXPECT_EQ(Bytes(*MakeRespondent(261)), Hex(kRespondent, sizeof kRespondent));

    TQuestionProgress progress;
    auto item = std::make_unique<TQuestionProgressItem>();
    item->SID = 3;
    item->Title = "Q";
    item->QuestionOrdinal = 4;
    item->SourceIndex = 5;
    item->Weight = 2;
    progress.AddItem(std::move(item));
    progress.TestID = 42;
    EXPECT_EQ(Bytes(progress), Hex(kQuestionProgress, sizeof kQuestionProgress));

    // Work progress: version 1, TDateTime server time, Int32 count, the respondents.
    ToxWorkProgress work;
    work.ServerTime = 2;
    work.AddRespondent(MakeRespondent(261));
    // The s suffix gives strings that keep their zero bytes. The eight bytes ending in 0x40 are
    // ServerTime as the double 2.0, followed by the count 1.
    EXPECT_EQ(Bytes(work), "\x01\x00"s + "\0\0\0\0\0\0\0\x40"s + "\x01\0\0\0"s +
                               Hex(kRespondent, sizeof kRespondent));
}

TEST(SessionRecords, ReadTheDocumentedStreamForms)
{
    ToxTestStage stage;
    Load(stage, Hex(kStage, sizeof kStage));
    ASSERT_EQ(stage.GetQuestionCount(), 1);
    EXPECT_EQ(stage.GetQuestions(0).Weight, 7);
    EXPECT_TRUE(stage.GetQuestions(0).Answered);
    EXPECT_EQ(stage.GetQuestions(0).PartRight, 0.5f);
    EXPECT_EQ(stage.TimeRemaining, 0.5);
    EXPECT_EQ(stage.QuestionOrdinal, 2);
    EXPECT_TRUE(stage.EditableAnswers);
    EXPECT_EQ(stage.TimeLimit, -1);
    EXPECT_EQ(stage.PartRight, -1);

    ToxRespondent r;
    Load(r, Hex(kRespondent, sizeof kRespondent));
    // Writing the record back covers all stored fields at once, as the test above compares the
    // writer with the same array.
    EXPECT_EQ(Bytes(r), Hex(kRespondent, sizeof kRespondent));
    EXPECT_EQ(r.LastIP, 0x0100007Fu);

    TQuestionProgress progress;
    Load(progress, Hex(kQuestionProgress, sizeof kQuestionProgress));
    ASSERT_EQ(progress.GetItemCount(), 1);
    EXPECT_EQ(progress.TestID, 42);
    EXPECT_EQ(progress.GetItems(0).Title, "Q");
    // An item is found by ordinal and SID together: the stored pair is 4 and 3, so 4 with SID 2
    // gives -1.
    EXPECT_EQ(progress.IndexOfItem(4, 3), 0);
    EXPECT_EQ(progress.IndexOfItem(4, 2), -1);

    TQuestionSummary summary;
    Load(summary, Hex(kQuestionProgress, sizeof kQuestionProgress));
    ASSERT_EQ(summary.GetItemCount(), 1);
    // A summary reads the same stream form as the progress. The aggregate is not part of it and
    // starts at zero.
    EXPECT_EQ(summary.GetItems(0).Aggregate().CountTotal, 0);
    EXPECT_EQ(summary.GetItems(0).SourceIndex, 5);
}

TEST(SessionRecords, AnEmptyStageWithoutLimitsReadsBack)
{
    ToxTestStage stage;
    ToxTestStage loaded;
    // Filled first, so that reading the empty stage has to remove the old question and overwrite
    // the old times.
    FillStage(loaded);
    Load(loaded, Bytes(stage));
    EXPECT_EQ(loaded.GetQuestionCount(), 0);
    EXPECT_EQ(loaded.TimeRemaining, -1);
    EXPECT_EQ(loaded.TimeLimit, -1);
}

// Each damaged stream is refused with its message and the receiving record keeps what it held.
TEST(SessionRecords, RefuseDamagedStreamsAndKeepWhatTheyHeld)
{
    // A patch overwrites bytes at an offset and keeps the length. In kStage the count is at 2,
    // behind the version, and the info version at 6. In kRespondent the size of the last name is
    // at 10, behind 2 bytes of version and 8 of SID. The truncated case has an empty patch and is
    // made by a size one byte short.
    const struct {
        const char* name;
        const unsigned char* bytes;
        size_t size;
        size_t offset;
        // A std::string built with the s suffix, since the patch 00 00 00 40 begins with a zero
        // byte and would be empty if taken from a plain literal.
        std::string patch;
        const char* message;
    } cases[] = {
        {"stage version", kStage, sizeof kStage, 0, "\x02"s, "Неизвестный формат данных"},
        {"info version", kStage, sizeof kStage, 6, "\x03"s, "Неизвестный формат данных"},
        {"negative info count", kStage, sizeof kStage, 2, "\xFF\xFF\xFF\xFF"s,
         "Bad question info count -1."},
        {"huge info count", kStage, sizeof kStage, 2, "\xFF\xFF\xFF\x7F"s,
         "Bad question info count 2147483647."},
        {"truncated stage", kStage, sizeof kStage - 1, 0, ""s, "Insufficient data"},
        {"respondent version", kRespondent, sizeof kRespondent, 0, "\x02"s,
         "Неизвестный формат данных"},
        {"respondent name size", kRespondent, sizeof kRespondent, 10, "\x00\x00\x00\x40"s,
         "Insufficient data"},
        {"progress version", kQuestionProgress, sizeof kQuestionProgress, 0, "\x01"s,
         "Неизвестный формат данных"},
        {"item version", kQuestionProgress, sizeof kQuestionProgress, 6, "\x02"s,
         "Неизвестный формат данных"},
        {"item count", kQuestionProgress, sizeof kQuestionProgress, 2, "\x02"s,
         "Bad question progress item count 2."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = Hex(c.bytes, c.size);
        bytes.replace(c.offset, c.patch.size(), c.patch);
        TFastStringStream s(bytes);
        TInputStream input(s, static_cast<int32_t>(bytes.size()));
        std::string message;
        // The address of the array tells which record type to read. Each record first gets content
        // of its own, which must survive the failure.
        if (c.bytes == kStage) {
            ToxTestStage stage;
            stage.AddQuestion(std::make_unique<TQuestionInfo>());
            stage.TimeLimit = 3;
            message = MessageOf([&] { stage.LoadFromStream(input); });
            EXPECT_EQ(stage.GetQuestionCount(), 1);
            EXPECT_EQ(stage.TimeLimit, 3);
        } else if (c.bytes == kRespondent) {
            ToxRespondent r;
            r.LastName = "before";
            message = MessageOf([&] { r.LoadFromStream(input); });
            EXPECT_EQ(r.LastName, "before");
        } else {
            TQuestionProgress p;
            p.TestID = 7;
            p.AddItem(std::make_unique<TQuestionProgressItem>());
            message = MessageOf([&] { p.LoadFromStream(input); });
            EXPECT_EQ(p.GetItemCount(), 1);
            EXPECT_EQ(p.TestID, 7);
        }
        EXPECT_THAT(message, HasSubstr(c.message));
    }

    // A work progress whose second respondent is damaged keeps its own list and time.
    ToxWorkProgress two;
    two.ServerTime = 5;
    two.AddRespondent(MakeRespondent(1));
    two.AddRespondent(MakeRespondent(2));
    std::string bytes = Bytes(two);
    // Skips 2 bytes of version, 8 of server time, 4 of count and the first respondent. That one is
    // as long as kRespondent, because it differs only in its SID, which has a fixed size.
    bytes[2 + 8 + 4 + sizeof kRespondent] = 9;  // second respondent's version
    ToxWorkProgress work;
    work.ServerTime = 1;
    work.AddRespondent(MakeRespondent(7));
    TFastStringStream s(bytes);
    TInputStream input(s, static_cast<int32_t>(bytes.size()));
    EXPECT_THAT(MessageOf([&] { work.LoadFromStream(input); }),
                HasSubstr("Неизвестный формат данных"));
    // The first respondent in the stream was intact, yet neither it nor the server time 5 may show
    // up in the record.
    EXPECT_EQ(work.ServerTime, 1);
    ASSERT_EQ(work.GetRespondentCount(), 1);
    EXPECT_EQ(work.GetRespondents(0).SID, 7);
}

TEST(SessionRecords, IndexAndLookupMessages)
{
    ToxTestStage stage;
    EXPECT_EQ(MessageOf([&] { stage.GetQuestions(0); }), "Bad question info index 0 (count=0).");
    ToxWorkProgress work;
    work.AddRespondent(MakeRespondent(5));
    EXPECT_EQ(MessageOf([&] { work.GetRespondents(-1); }), "Bad respondent index -1 (count = 1).");
    // The two lookups differ on an unknown SID: GetRespondentBySID throws, FindRespondent returns
    // null.
    EXPECT_EQ(MessageOf([&] { work.GetRespondentBySID(6); }), "Respondent 6 not found.");
    EXPECT_EQ(work.FindRespondent(6), nullptr);
    EXPECT_EQ(work.IndexOfRespondent(5), 0);
    TQuestionProgress progress;
    EXPECT_EQ(MessageOf([&] { progress.GetItems(1); }),
              "Bad question progress item index 1 (count = 0).");
}

TEST(SessionRecords, RespondentPartsAndNames)
{
    std::unique_ptr<ToxRespondent> r = MakeRespondent(1);
    // With total 10, done 6 and right 4.5, the parts are 6 / 10 and 4.5 / 10. Wrong is what was
    // done but not right: (6 - 4.5) / 10 = 0.15.
    EXPECT_FLOAT_EQ(r->GetPartDone(), 0.6f);
    EXPECT_FLOAT_EQ(r->GetPartRight(), 0.45f);
    EXPECT_FLOAT_EQ(r->GetPartWrong(), 0.15f);
    r->WeightTotal = 0;
    EXPECT_EQ(r->GetPartDone(), 0);
    EXPECT_EQ(r->GetPartRight(), 0);
    EXPECT_EQ(r->GetPartWrong(), 0);
    r->LastName = "Иванов";
    r->FirstName = "Пётр";
    r->MiddleName = "Ильич";
    EXPECT_EQ(r->GetFullName(), "Иванов Пётр Ильич");
    std::unique_ptr<ToxRespondent> copy = r->Clone();
    EXPECT_EQ(Bytes(*copy), Bytes(*r));
}

TEST(SessionRecords, MergeUpdatesInPlaceAndAppendsNewRespondents)
{
    ToxWorkProgress mine;
    for (TSID sid : {1, 2, 3})
        mine.AddRespondent(MakeRespondent(sid));
    // Taken before the merge to show that a known respondent is updated in place: the reference
    // stays valid and sees the new WeightDone.
    ToxRespondent& second = mine.GetRespondents(1);
    ToxWorkProgress changes;
    changes.AddRespondent(MakeRespondent(2));
    changes.GetRespondents(0).WeightDone = 9;
    changes.AddRespondent(MakeRespondent(4));
    mine.Merge(changes);
    ASSERT_EQ(mine.GetRespondentCount(), 4);
    EXPECT_EQ(&mine.GetRespondents(1), &second);
    EXPECT_EQ(second.WeightDone, 9);
    EXPECT_EQ(mine.GetRespondents(3).SID, 4);
    // The appended respondent is an object of its own, so each list can be changed or destroyed
    // without the other.
    EXPECT_NE(&mine.GetRespondents(3), &changes.GetRespondents(1));
}

TEST(SessionRecords, TimeRemainingUsesTheServerTime)
{
    ToxWorkProgress work;
    work.ServerTime = 45000.5;
    ToxRespondent r;
    // Without a deadline the result is -1, while a deadline that has passed gives 0, so a caller
    // must tell the two apart.
    EXPECT_EQ(work.GetTimeRemaining(r), -1);
    // A day has 1440 minutes, so this is ten minutes ahead. Adding and subtracting near 45000
    // loses digits, hence the tolerance in the check.
    r.Deadline = work.ServerTime + 10.0 / 1440;
    EXPECT_NEAR(work.GetTimeRemaining(r), 10.0 / 1440, 1e-9);
    r.Deadline = work.ServerTime - 1;
    EXPECT_EQ(work.GetTimeRemaining(r), 0);
}

TEST(SessionRecords, ALocalSessionTimerRunsOnTheInjectedClock)
{
    TMockClock clock(1000);
    ToxSessionTimer none(-1);
    ToxSessionTimer timer(30.0 / 1440);
    EXPECT_EQ(timer.GetTimeRemaining(), 30.0 / 1440);
    // Advance counts milliseconds. Ten minutes off 30 leave 20, and 40 more go past the end, where
    // the result stops at 0 instead of turning negative. The timer made with -1 has no limit and
    // still gives -1.
    clock.Advance(10 * 60 * 1000);
    EXPECT_NEAR(timer.GetTimeRemaining(), 20.0 / 1440, 1e-12);
    clock.Advance(40 * 60 * 1000);
    EXPECT_EQ(timer.GetTimeRemaining(), 0);
    EXPECT_EQ(none.GetTimeRemaining(), -1);
}

TEST(SessionRecords, StatusCodesAndTheServersOrder)
{
    // Codes 0 to 4 pass through unchanged; their neighbours 5 and -1 are refused.
    for (int code = 0; code <= 4; ++code)
        EXPECT_EQ(CheckTestSessionStatus(code), code);
    EXPECT_EQ(MessageOf([] { CheckTestSessionStatus(5); }), "Bad test session status code: 5.");
    EXPECT_EQ(MessageOf([] { CheckTestSessionStatus(-1); }), "Bad test session status code: -1.");

    const TDateTime now = 100;
    // The rows fix the precedence: banned beats finished, and finished beats a passed deadline. A
    // deadline of 0 means none; with now at 100, a deadline of 101 is still open and one of 99 has
    // timed out.
    const struct {
        bool finished, banned;
        TDateTime deadline;
        TTestSessionStatus status;
    } cases[] = {
        {false, false, 0, tssOpen},     {false, false, 101, tssOpen},
        {false, false, 99, tssTimeOut}, {true, false, 99, tssFinished},
        {true, true, 99, tssBanned},    {false, true, 0, tssBanned},
    };
    EXPECT_EQ(DecideTestSessionStatus(nullptr, now), tssNotRegistered);
    for (const auto& c : cases) {
        ToxRespondent r;
        r.Finished = c.finished;
        r.Banned = c.banned;
        r.Deadline = c.deadline;
        EXPECT_EQ(DecideTestSessionStatus(&r, now), c.status)
            << c.finished << c.banned << c.deadline;
    }
}

TEST(SessionRecords, AggregateRatiosAreZeroWithoutADivisor)
{
    TQuestionAggregate a;
    // A new aggregate has zero totals, so these ratios lack a divisor and must give 0.
    EXPECT_EQ(a.GetPartCountDone(), 0);
    EXPECT_EQ(a.GetWeightAverage(), 0);
    EXPECT_EQ(a.GetPartWeightWrong(), 0);
    a.CountTotal = 4;
    a.CountDone = 3;
    // A fractional count: wrong is 3 - 1.5 = 1.5, and 1.5 / 4 = 0.375 is both the right and the
    // wrong part. For the weights, the average is 8 / 4 = 2 and the wrong part (6 - 2) / 8 = 0.5.
    a.CountRight = 1.5;
    a.WeightTotal = 8;
    a.WeightDone = 6;
    a.WeightRight = 2;
    EXPECT_FLOAT_EQ(a.GetPartCountDone(), 0.75f);
    EXPECT_FLOAT_EQ(a.GetPartCountRight(), 0.375f);
    EXPECT_FLOAT_EQ(a.GetPartCountWrong(), 0.375f);
    EXPECT_FLOAT_EQ(a.GetWeightAverage(), 2.0f);
    EXPECT_FLOAT_EQ(a.GetPartWeightDone(), 0.75f);
    EXPECT_FLOAT_EQ(a.GetPartWeightRight(), 0.25f);
    EXPECT_FLOAT_EQ(a.GetPartWeightWrong(), 0.5f);
    EXPECT_EQ(a.GetCountWrong(), 1.5);
    EXPECT_EQ(a.GetWeightWrong(), 4);
}

TEST(SessionRecords, ALocalStageFollowsTheConfiguration)
{
    // In the first row the weights 3 and 5 are used, 90 minutes become 90 / 1440 = 0.0625 day, and
    // the overall part right starts at 0. In the second, each question weighs 1, 0 minutes mean no
    // limit (-1), and the part right is -1 because no percentage is given out.
    const struct {
        bool weights, percent;
        int32_t minutes;
        std::vector<int32_t> expectWeights;
        TDateTime limit;
        float partRight;
    } cases[] = {
        {true, true, 90, {3, 5}, 90.0 / 1440, 0.0f},
        {false, false, 0, {1, 1}, -1, -1.0f},
    };
    for (const auto& c : cases) {
        ToxWorkConfiguration config;
        config.WeightsAvailable = c.weights;
        config.InstantOverallPercent = c.percent;
        config.EditableAnswers = true;
        config.SetTimeLimitMinutes(c.minutes);
        std::unique_ptr<ToxTestStage> stage = ToxTestStage::CreateLocal(config, {3, 5});
        ASSERT_EQ(stage->GetQuestionCount(), 2);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(stage->GetQuestions(i).Weight, c.expectWeights[static_cast<size_t>(i)]);
            EXPECT_FALSE(stage->GetQuestions(i).Answered);
            // -1 marks a question without a result; 0 would read as a wrong answer.
            EXPECT_EQ(stage->GetQuestions(i).PartRight, -1);
        }
        EXPECT_EQ(stage->TimeLimit, c.limit);
        // No time is used up at the start, so the time left equals the limit, also when that is
        // -1.
        EXPECT_EQ(stage->TimeRemaining, c.limit);
        EXPECT_EQ(stage->QuestionOrdinal, 0);
        EXPECT_TRUE(stage->EditableAnswers);
        EXPECT_FALSE(stage->BrowsableQuestions);
        EXPECT_EQ(stage->PartRight, c.partRight);
    }
}
