/*
 * Checks a small tree of ToxSection objects through its public calls: the order of the flat
 * question list, refused indices and foreign objects, parent links, versions and listeners. Tests
 * that need a filled tree build their own SampleTree, whose raw pointers let them change a lower
 * section and then look at the root. FlatNames reduces a section to its question names, so one
 * comparison shows both order and content. GetVersion rises on content changes as well,
 * StructureController().Version() on structural ones alone.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mod/oxelBase/tests/SectionTestKinds.h"
#include "tech/bag/Bag.h"

using namespace sectiontest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// Root: A, B; S1: C; S11 (under S1): D; S2: E.
struct SampleTree {
    // Sections are filled before they are attached, and moving a unique_ptr leaves the section
    // itself where it is. So s11, taken while S1 still stands alone, remains valid once S1 hangs
    // under the root.
    SampleTree()
    {
        root = std::make_unique<ToxSection>();
        root->SetName("Корень");
        root->AddQuestion(MakeQuestion("A"));
        root->AddQuestion(MakeQuestion("B"));
        auto child1 = std::make_unique<ToxSection>();
        child1->SetName("S1");
        child1->AddQuestion(MakeQuestion("C"));
        auto child11 = std::make_unique<ToxSection>();
        child11->SetName("S11");
        child11->AddQuestion(MakeQuestion("D"));
        s11 = &child1->AddSection(std::move(child11));
        s1 = &root->AddSection(std::move(child1));
        auto child2 = std::make_unique<ToxSection>();
        child2->SetName("S2");
        child2->AddQuestion(MakeQuestion("E"));
        s2 = &root->AddSection(std::move(child2));
    }
    std::unique_ptr<ToxSection> root;
    // Non-owning: the root owns these sections through the tree. A pointer dangles once its
    // section is destroyed, so a test that does this must not use it again.
    ToxSection* s1;
    ToxSection* s11;
    ToxSection* s2;
};

struct RecordingListener : ISectionListener {
    void SectionAdded(ToxSection& section, ToxSection& parent) override
    {
        log.push_back("section " + section.GetName() + " in " + parent.GetName());
    }
    void QuestionAdded(TQuestion& question, ToxSection& section) override
    {
        log.push_back("question " + question.GetText() + " in " + section.GetName());
    }
    std::vector<std::string> log;
};

std::vector<std::string> SectionNames(const std::vector<ToxSection*>& list)
{
    std::vector<std::string> names;
    for (const ToxSection* s : list)
        names.push_back(s->GetName());
    return names;
}

TEST(SectionTree, FlatOrderIsOwnQuestionsThenEachChildAndFollowsMoves)
{
    SampleTree t;
    EXPECT_THAT(FlatNames(*t.root), ElementsAre("A", "B", "C", "D", "E"));
    EXPECT_THAT(FlatNames(*t.s1), ElementsAre("C", "D"));
    // D comes after A, B and C in the root's flat order, hence index 3. S2 does not hold D, so the
    // same lookup there gives -1.
    EXPECT_EQ(t.root->IndexOfFlatQuestion(&t.s11->GetQuestions(0)), 3);
    EXPECT_EQ(t.s2->IndexOfFlatQuestion(&t.s11->GetQuestions(0)), -1);

    t.root->MoveSection(1, 0);
    EXPECT_THAT(FlatNames(*t.root), ElementsAre("A", "B", "E", "C", "D"));
    EXPECT_EQ(t.root->IndexOfFlatQuestion(&t.s11->GetQuestions(0)), 4);
    t.root->MoveQuestion(1, 0);
    EXPECT_THAT(FlatNames(*t.root), ElementsAre("B", "A", "E", "C", "D"));
    // A move deep below reaches the root at once.
    t.s1->AddQuestion(MakeQuestion("F"));
    // F was appended after C. Moving it from 1 to 0 makes C the second question of S1, which is
    // flat index 4, behind B, A, E and F.
    t.s1->MoveQuestion(1, 0);
    EXPECT_THAT(FlatNames(*t.root), ElementsAre("B", "A", "E", "F", "C", "D"));
    EXPECT_EQ(t.root->IndexOfFlatQuestion(&t.s1->GetQuestions(1)), 4);
}

TEST(SectionTree, ChangesBelowReachTheRootWithoutAnyCallOnIt)
{
    SampleTree t;
    // Reading the flat list before the changes matters: a list kept from this read and not renewed
    // would fail the checks that follow.
    ASSERT_EQ(t.root->GetFlatQuestionCount(), 5);
    const uint64_t structure = t.root->StructureController().Version();
    const uint64_t content = t.root->GetVersion();

    TQuestion& g = t.s11->AddQuestion(MakeQuestion("G"));
    EXPECT_EQ(t.root->GetFlatQuestionCount(), 6);
    EXPECT_EQ(&t.root->GetFlatQuestions(4), &g);
    EXPECT_GT(t.root->StructureController().Version(), structure);
    EXPECT_GT(t.root->GetVersion(), content);

    // A content change marks the tree changed but is no structural change.
    const uint64_t structure2 = t.root->StructureController().Version();
    const uint64_t content2 = t.root->GetVersion();
    g.SetPoints(7);
    t.s2->GetModifiers().Add(std::make_unique<ToxmodSectionMark>("x"));
    EXPECT_GT(t.root->GetVersion(), content2);
    EXPECT_EQ(t.root->StructureController().Version(), structure2);

    // Even while the root holds its notifications back, its flat list follows at once.
    {
        TModifyBlock block(*t.root);
        t.s11->DeleteQuestion(0);
        EXPECT_THAT(FlatNames(*t.root), ElementsAre("A", "B", "C", "G", "E"));
        // The extracted unique_ptr is reset at once, which destroys S11 with G in it; t.s11
        // dangles from here on.
        t.s1->ExtractSection(*t.s11).reset();
        EXPECT_THAT(FlatNames(*t.root), ElementsAre("A", "B", "C", "E"));
    }
}

TEST(SectionTree, BadIndicesAreRefusedWithTheirMessages)
{
    SampleTree t;
    // The count in a message belongs to the section and the list that were asked: the root has 2
    // own questions, 2 direct sections and 5 flat questions, S1 has 1 section and S2 has 1 flat
    // question. In MoveQuestion(0, 2) the source is valid, so the message names the target.
    const struct {
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {[&] { t.root->GetQuestions(2); }, "Bad question index 2 (count=2)."},
        {[&] { t.root->DeleteQuestion(-1); }, "Bad question index -1 (count=2)."},
        {[&] { t.root->MoveQuestion(0, 2); }, "Bad question index 2 (count=2)."},
        {[&] { t.root->GetSections(2); }, "Bad section index 2 (count=2)."},
        {[&] { t.root->DeleteSection(5); }, "Bad section index 5 (count=2)."},
        {[&] { t.s1->MoveSection(0, 1); }, "Bad section index 1 (count=1)."},
        {[&] { t.root->GetFlatQuestions(5); }, "Bad flat question index 5 (count=5)."},
        {[&] { t.s2->GetFlatQuestions(-1); }, "Bad flat question index -1 (count=1)."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MessageOf(c.call), c.message);
    EXPECT_THAT(FlatNames(*t.root), ElementsAre("A", "B", "C", "D", "E"));
}

TEST(SectionTree, RefusesObjectsOwnedElsewhereAndLeavesTheTreeAlone)
{
    SampleTree t;
    TQuestion& c = t.s1->GetQuestions(0);
    // c gets a second unique_ptr here while S1 still owns it. The checks at the end use c again,
    // so they rely on the refused call not destroying what it was handed.
    EXPECT_EQ(MessageOf([&] { t.s2->AddQuestion(std::unique_ptr<TQuestion>(&c)); }),
              "Can't add question to section: this question is already contained in some "
              "section.");
    EXPECT_EQ(MessageOf([&] { t.root->AddSection(std::unique_ptr<ToxSection>(t.s11)); }),
              "Section already has parent.");
    // The root under its own grandchild would own itself.
    ToxSection* root = t.root.release();
    // The root was released first, otherwise t.root and the temporary would both own it. After the
    // refusal, reset gives it back to t.root for the rest of the test.
    EXPECT_EQ(MessageOf([&] { t.s11->AddSection(std::unique_ptr<ToxSection>(root)); }),
              "Can't add a section to itself or to a section below it.");
    t.root.reset(root);
    // S11 is both its own target and already a child of S1; the message shows that the parent
    // check answers first.
    EXPECT_EQ(MessageOf([&] { t.s11->AddSection(std::unique_ptr<ToxSection>(t.s11)); }),
              "Section already has parent.");

    auto loose = MakeQuestion("X");
    EXPECT_EQ(MessageOf([&] { t.root->ExtractQuestion(*loose); }),
              "Can't extract a question which is not contained in the given section.");
    // Extraction takes direct members only: C and S11 both belong to S1, so the root refuses them
    // although they lie below it.
    EXPECT_EQ(MessageOf([&] { t.root->ExtractQuestion(c); }),
              "Can't extract a question which is not contained in the given section.");
    EXPECT_EQ(MessageOf([&] { t.root->ExtractSection(*t.s11); }),
              "Can't extract a section which is not contained in the given section.");

    EXPECT_THAT(FlatNames(*t.root), ElementsAre("A", "B", "C", "D", "E"));
    EXPECT_EQ(c.GetSection(), t.s1);
    EXPECT_EQ(t.s11->Parent(), t.s1);
}

TEST(SectionTree, ExtractingUndoesEveryLink)
{
    SampleTree t;
    RecordingListener listener;
    // Registered before the extractions, so the empty log further down also shows that taking
    // things out is not reported.
    t.root->AddListener(listener);

    std::unique_ptr<TQuestion> c = t.s1->ExtractQuestion(t.s1->GetQuestions(0));
    EXPECT_EQ(c->GetSection(), nullptr);
    std::unique_ptr<ToxSection> s11 = t.s1->ExtractSection(*t.s11);
    EXPECT_EQ(s11->Parent(), nullptr);
    EXPECT_EQ(s11->GetQuestions(0).GetRootSection(), s11.get());
    EXPECT_THAT(FlatNames(*t.root), ElementsAre("A", "B", "E"));

    const uint64_t version = t.root->GetVersion();
    c->SetPoints(5);
    s11->SetName("gone");
    s11->AddQuestion(MakeQuestion("Z"));
    EXPECT_EQ(t.root->GetVersion(), version);
    EXPECT_THAT(listener.log, IsEmpty());

    // Both can be put back elsewhere.
    t.s2->AddQuestion(std::move(c));
    t.s2->AddSection(std::move(s11));
    EXPECT_THAT(FlatNames(*t.root), ElementsAre("A", "B", "E", "C", "D", "Z"));
    // A filled section gives one report for itself; its questions D and Z are not reported one by
    // one.
    EXPECT_THAT(listener.log, ElementsAre("question C in S2", "section gone in S2"));
    // The listener is declared after the tree and so is destroyed first; it has to be unregistered
    // while both still exist.
    t.root->RemoveListener(listener);
}

TEST(SectionTree, RemoveNotifiesOnlyWhenSomethingWasRemoved)
{
    SampleTree t;
    auto loose = MakeQuestion("X");
    uint64_t version = t.root->GetVersion();
    // X is in no section, so nothing is removed and the version stays. Unlike ExtractQuestion,
    // this call does not throw.
    t.root->RemoveQuestion(*loose);
    EXPECT_EQ(t.root->GetVersion(), version);
    t.root->RemoveQuestion(t.root->GetQuestions(0));
    EXPECT_GT(t.root->GetVersion(), version);
    EXPECT_THAT(FlatNames(*t.root), ElementsAre("B", "C", "D", "E"));

    ToxSection other;
    version = t.root->GetVersion();
    t.root->RemoveSection(other);  // always notifies
    EXPECT_GT(t.root->GetVersion(), version);
    t.root->RemoveSection(*t.s1);
    // With S1 gone, S2 has moved up to index 0, so this removes E and leaves B alone.
    t.root->DeleteSection(0);
    EXPECT_THAT(FlatNames(*t.root), ElementsAre("B"));
    EXPECT_FALSE(t.root->IsEmpty());
    t.root->DeleteQuestion(0);
    EXPECT_TRUE(t.root->IsEmpty());
}

TEST(SectionTree, ListenersOfTheRootHearOfEveryAdditionBelow)
{
    SampleTree t;
    RecordingListener listener;
    t.root->AddListener(listener);
    t.s11->AddQuestion(MakeQuestion("G"));
    auto sub = std::make_unique<ToxSection>();
    sub->SetName("S12");
    sub->AddQuestion(MakeQuestion("H"));  // before it joins: nobody hears
    t.s1->AddSection(std::move(sub));
    t.root->RemoveListener(listener);
    t.root->AddQuestion(MakeQuestion("I"));
    EXPECT_THAT(listener.log, ElementsAre("question G in S11", "section S12 in S1"));
}

TEST(SectionTree, FindsQuestionsByTagAndCollects)
{
    SampleTree t;
    t.root->GetQuestions(1).SetTag(10);
    t.s11->GetQuestions(0).SetTag(20);
    t.s2->GetQuestions(0).SetTag(20);
    EXPECT_EQ(t.root->FindQuestionByTag(10, false), &t.root->GetQuestions(1));
    EXPECT_EQ(t.root->FindQuestionByTag(20, false), nullptr);
    // D and E both carry tag 20. The search goes in flat order, so D in S11 is found before E in
    // S2; with false, only the root's own questions are searched.
    EXPECT_EQ(t.root->FindQuestionByTag(20, true), &t.s11->GetQuestions(0));
    EXPECT_EQ(t.root->FindQuestionByTag(30, true), nullptr);

    // The null entry shows that collecting keeps what the list already held: it makes 3 together
    // with C and D, and is erased before the names are read.
    std::vector<TQuestion*> questions{nullptr};
    t.s1->CollectQuestions(questions);  // appends
    ASSERT_EQ(questions.size(), 3u);
    questions.erase(questions.begin());
    EXPECT_THAT(NamesOf(questions), ElementsAre("C", "D"));

    std::vector<ToxSection*> sections;
    // With true the section itself heads the list, with false it is left out. The sections below
    // come depth-first, S11 before S2.
    t.root->CollectSections(sections, true);
    EXPECT_THAT(SectionNames(sections), ElementsAre("Корень", "S1", "S11", "S2"));
    sections.clear();
    t.root->CollectSections(sections, false);
    EXPECT_THAT(SectionNames(sections), ElementsAre("S1", "S11", "S2"));
}

TEST(SectionTree, NamesNotifyOnChangeOnly)
{
    ToxSection s;
    uint64_t version = s.GetVersion();
    s.SetName("");
    EXPECT_EQ(s.GetVersion(), version);
    s.SetName("Глава");
    EXPECT_GT(s.GetVersion(), version);
    version = s.GetVersion();
    s.SetName("Глава");
    EXPECT_EQ(s.GetVersion(), version);
    EXPECT_EQ(ToxSection::GetFriendlyName(""), "<безымянный>");
    EXPECT_EQ(ToxSection::GetFriendlyName("Глава"), "Глава");
}

TEST(SectionTree, QuestionsSeeTheirSectionsAndRoot)
{
    SampleTree t;
    TQuestion& d = t.s11->GetQuestions(0);
    EXPECT_EQ(d.GetSection(), t.s11);
    EXPECT_EQ(d.GetRootSection(), t.root.get());
    EXPECT_EQ(&d.GetSectionLink()->GetSectionModifiers(), &t.s11->GetModifiers());
}

}  // namespace
