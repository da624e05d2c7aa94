/*
 * Builds two works in memory from fixed values and compares works field by field, for tests that
 * save, load and damage archives. MakeFullArchive fills the header and users first, then spawns
 * two items from the question of MakeSource between choicekit::Seed and Unseed, and adds a third
 * item by hand. ExpectSameArchive checks plain fields directly and turns nested storable parts
 * into bytes with BagOf. Indexes tie the parts together: items point into the question headers,
 * and these point into the sections.
 */
#include "mod/oxelBase/tests/ArchiveKit.h"

#include <gtest/gtest.h>

#include "mod/oxelBase/QuestionState.h"
#include "mod/oxelBase/tests/ChoiceKit.h"
#include "tech/bag/Bag.h"

namespace archivekit {

std::string BagOf(const TObject& obj)
{
    return WriteObjectToString(obj);
}

// The tag 11 is also that of the first question header in MakeFullArchive, which the spawned items
// name through BaseIndex 0. Change both together.
std::unique_ptr<TProbeQuestion> MakeSource()
{
    std::unique_ptr<TProbeQuestion> q = MakeProbeQuestion();
    q->SetPoints(3);
    q->SetTag(11);
    q->GetModifiers().Add(std::make_unique<ToxmodProbeLabel>("архив"));
    return q;
}

namespace {

// Some fields follow from sid, so that users differ: 5 gives group 905 and Finished, while 42
// gives group 942 and Banned. Exactly one of the two flags is set for each user.
std::unique_ptr<ToxArcUser> MakeUser(TSID sid, const std::string& lastName)
{
    auto u = std::make_unique<ToxArcUser>();
    u->SID = sid;
    u->LastName = lastName;
    u->FirstName = "Анна";
    u->MiddleName = "Петровна";
    u->GroupSID = 900 + sid;
    u->GroupName = "10-Б";
    u->Finished = sid % 2 == 1;
    u->Banned = sid % 2 == 0;
    u->RegIP = 0x0100007F;
    u->RegPort = 50123;
    // The fractions used for dates here are sums of powers of two, so a double holds them exactly
    // and they can be compared with EXPECT_EQ.
    u->RegDate = 46000.375;
    u->LastIP = 0x0A00A8C0;
    // The largest 16-bit port; it would come back as -1 through a signed 16-bit field.
    u->LastPort = 65535;
    u->LastDate = 46000.5;
    u->Deadline = 46000.625;
    u->QuestionOrdinal = 2;
    u->Color = 0x00FF8000;
    u->Comment = "опоздал";
    u->QuestionsTotal = 3;
    u->QuestionsDone = 2;
    u->WeightTotal = 7;
    u->WeightDone = 5;
    u->WeightRight = 3.25f;
    u->Mark = "4";
    return u;
}

}  // namespace

std::unique_ptr<ToxArcTest> MakeFullArchive()
{
    auto work = std::make_unique<ToxArcTest>();
    ToxArcHeader& h = work->Header();
    h.LaunchDate = 46000.25;
    h.ArchiveDate = 46001.75;
    h.TestID = 777;
    h.TestName = "Алгебра";
    // Parents are given by index and must come earlier in the list; -1 marks the root. Section 2
    // has no name and hangs under section 1, which exercises the placeholder in full names.
    h.SectionHeaders.push_back(std::make_unique<ToxArcSectionHeader>("Тест", -1));
    h.SectionHeaders.push_back(std::make_unique<ToxArcSectionHeader>("Глава 1", 0));
    h.SectionHeaders.push_back(std::make_unique<ToxArcSectionHeader>("", 1));
    h.SectionHeaders.push_back(std::make_unique<ToxArcSectionHeader>("Глава 2", 0));
    // The last argument is an index into the sections above, so 2 and 3 need all four of them to
    // be there.
    h.QuestionHeaders.push_back(std::make_unique<ToxArcQuestionHeader>(11, "ProbeQuestion", 2));
    h.QuestionHeaders.push_back(std::make_unique<ToxArcQuestionHeader>(-12, "LaxProbeQuestion", 3));
    ToxTestProfile& p = h.Profile();
    p.SetTitle("Итоговый");
    p.GetConfiguration().SetTimeLimitMinutes(30);
    p.GetConfiguration().SetQuestionsPerSection(2);
    p.GetConfiguration().ShuffleQuestions = true;
    p.GetModifierList().Add(std::make_unique<ToxmodProbeLabel>("профиль"));
    p.GetResultPolicy().ResultsAvailable = true;
    p.GetResultPolicy().TotalMarkAvailable = true;
    p.GetMarkScale().SetItems({{"2", 0.0f}, {"5", 0.8f}});
    // The last id does not fit into 32 bits, so a narrowing anywhere on the way to the bag and
    // back would show.
    h.Respondents = {5, 7, 1000000000000LL};
    h.Instructors = {1};

    work->Users.push_back(MakeUser(5, "Иванова"));
    work->Users.push_back(MakeUser(7, "Петрова"));

    std::unique_ptr<TProbeQuestion> source = MakeSource();
    // One seed serves both spawns, so the second draws on from where the first stopped. Adding or
    // reordering draws changes the stored alterants.
    choicekit::Seed(20);
    for (int i = 0; i < 2; ++i) {
        auto item = std::make_unique<ToxArcItem>();
        item->SID = 5;
        item->Ordinal = i;
        item->BaseIndex = 0;
        // The choices made go into the item's alterant list, while the spawned question itself
        // lives only until the end of this pass. Its points and text are therefore copied into the
        // item now.
        std::unique_ptr<TQuestion> spawned = source->CreateSpawned(item->Alterants());
        item->Weight = spawned->GetPoints();
        item->Title = spawned->GetText();
        // Item 1 keeps a null answer and the default PartRight of -1.
        if (i == 0) {
            auto answer = std::make_unique<TProbeQuestionState>();
            answer->SetMapping({0, 1, -1, 2});
            // Evaluate has to run before the move below, which leaves the pointer null.
            item->PartRight = spawned->Evaluate(*answer);
            item->SetAnswer(std::move(answer));
        }
        work->Items.push_back(std::move(item));
    }
    choicekit::Unseed();
    // Nothing is spawned for this item, so its alterant list stays empty. BaseIndex 1 is the
    // highest valid one with two question headers.
    auto other = std::make_unique<ToxArcItem>();
    other->SID = 7;
    other->Ordinal = 0;
    other->BaseIndex = 1;
    other->PartRight = 1.0f;
    other->Weight = 1;
    other->Title = "второй";
    auto answer = std::make_unique<TProbeQuestionState>();
    answer->SetMapping({2});
    other->SetAnswer(std::move(answer));
    work->Items.push_back(std::move(other));
    return work;
}

// Has one user, item, section and question header against two, three, four and two in the full
// work, so leftovers from an incomplete load fail the size checks.
std::unique_ptr<ToxArcTest> MakeOtherArchive()
{
    auto work = std::make_unique<ToxArcTest>();
    work->Header().TestName = "Другой";
    work->Header().SectionHeaders.push_back(std::make_unique<ToxArcSectionHeader>("Корень", -1));
    work->Header().QuestionHeaders.push_back(
        std::make_unique<ToxArcQuestionHeader>(1, "ProbeQuestion", 0));
    work->Users.push_back(MakeUser(42, "Сидоров"));
    auto item = std::make_unique<ToxArcItem>();
    item->SID = 42;
    item->Title = "один";
    work->Items.push_back(std::move(item));
    return work;
}

// The size assertions guard the indexing after them; a failed one leaves this function only, and
// the calling test goes on. Memory-only links such as WorkID are not compared, because they do not
// go into a bag.
void ExpectSameArchive(const ToxArcTest& actual, const ToxArcTest& expected)
{
    const ToxArcHeader& a = actual.Header();
    const ToxArcHeader& e = expected.Header();
    EXPECT_EQ(a.LaunchDate, e.LaunchDate);
    EXPECT_EQ(a.ArchiveDate, e.ArchiveDate);
    EXPECT_EQ(a.TestID, e.TestID);
    EXPECT_EQ(a.TestName, e.TestName);
    ASSERT_EQ(a.SectionHeaders.size(), e.SectionHeaders.size());
    for (size_t i = 0; i < a.SectionHeaders.size(); ++i) {
        SCOPED_TRACE("section " + std::to_string(i));
        EXPECT_EQ(a.SectionHeaders[i]->Name, e.SectionHeaders[i]->Name);
        EXPECT_EQ(a.SectionHeaders[i]->ParentSection, e.SectionHeaders[i]->ParentSection);
        EXPECT_EQ(a.GetSectionFullName(static_cast<int>(i)),
                  e.GetSectionFullName(static_cast<int>(i)));
    }
    ASSERT_EQ(a.QuestionHeaders.size(), e.QuestionHeaders.size());
    for (size_t i = 0; i < a.QuestionHeaders.size(); ++i) {
        SCOPED_TRACE("question " + std::to_string(i));
        EXPECT_EQ(a.QuestionHeaders[i]->Tag, e.QuestionHeaders[i]->Tag);
        EXPECT_EQ(a.QuestionHeaders[i]->QuestionClassName, e.QuestionHeaders[i]->QuestionClassName);
        EXPECT_EQ(a.QuestionHeaders[i]->SectionIndex, e.QuestionHeaders[i]->SectionIndex);
    }
    EXPECT_EQ(BagOf(a.Profile()), BagOf(e.Profile()));
    EXPECT_EQ(a.Respondents, e.Respondents);
    EXPECT_EQ(a.Instructors, e.Instructors);

    ASSERT_EQ(actual.Users.size(), expected.Users.size());
    for (size_t i = 0; i < actual.Users.size(); ++i) {
        SCOPED_TRACE("user " + std::to_string(i));
        const ToxArcUser& u = *actual.Users[i];
        const ToxArcUser& x = *expected.Users[i];
        EXPECT_EQ(u.SID, x.SID);
        EXPECT_EQ(u.LastName, x.LastName);
        EXPECT_EQ(u.FirstName, x.FirstName);
        EXPECT_EQ(u.MiddleName, x.MiddleName);
        EXPECT_EQ(u.GroupSID, x.GroupSID);
        EXPECT_EQ(u.GroupName, x.GroupName);
        EXPECT_EQ(u.Finished, x.Finished);
        EXPECT_EQ(u.Banned, x.Banned);
        EXPECT_EQ(u.RegIP, x.RegIP);
        EXPECT_EQ(u.RegPort, x.RegPort);
        EXPECT_EQ(u.RegDate, x.RegDate);
        EXPECT_EQ(u.LastIP, x.LastIP);
        EXPECT_EQ(u.LastPort, x.LastPort);
        EXPECT_EQ(u.LastDate, x.LastDate);
        EXPECT_EQ(u.Deadline, x.Deadline);
        EXPECT_EQ(u.QuestionOrdinal, x.QuestionOrdinal);
        EXPECT_EQ(u.Color, x.Color);
        EXPECT_EQ(u.Comment, x.Comment);
        EXPECT_EQ(u.QuestionsTotal, x.QuestionsTotal);
        EXPECT_EQ(u.QuestionsDone, x.QuestionsDone);
        EXPECT_EQ(u.WeightTotal, x.WeightTotal);
        EXPECT_EQ(u.WeightDone, x.WeightDone);
        EXPECT_EQ(u.WeightRight, x.WeightRight);
        EXPECT_EQ(u.Mark, x.Mark);
    }

    ASSERT_EQ(actual.Items.size(), expected.Items.size());
    for (size_t i = 0; i < actual.Items.size(); ++i) {
        SCOPED_TRACE("item " + std::to_string(i));
        const ToxArcItem& t = *actual.Items[i];
        const ToxArcItem& x = *expected.Items[i];
        EXPECT_EQ(t.SID, x.SID);
        EXPECT_EQ(t.Ordinal, x.Ordinal);
        EXPECT_EQ(t.BaseIndex, x.BaseIndex);
        EXPECT_EQ(t.Alterants().GetAlterantCount(), x.Alterants().GetAlterantCount());
        EXPECT_EQ(BagOf(t.Alterants()), BagOf(x.Alterants()));
        // Both answers must be present or both absent; otherwise the block below could dereference
        // a null expected answer.
        ASSERT_EQ(t.Answer() != nullptr, x.Answer() != nullptr);
        if (t.Answer()) {
            // Comparing addresses asks for the very same class descriptor, not merely one with
            // equal contents.
            EXPECT_EQ(&t.Answer()->ClassType(), &x.Answer()->ClassType());
            EXPECT_EQ(BagOf(*t.Answer()), BagOf(*x.Answer()));
        }
        EXPECT_EQ(t.PartRight, x.PartRight);
        EXPECT_EQ(t.Weight, x.Weight);
        EXPECT_EQ(t.Title, x.Title);
    }
}

}  // namespace archivekit
