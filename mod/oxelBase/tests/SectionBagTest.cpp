/*
 * Saves and loads section trees and checks names, links, modifiers, notifications and the handling
 * of unknown classes and formats. MakeTree supplies an ordinary tree, while old, faulty and very
 * deep bags are written by hand. The deep cases run on threads with a chosen stack size, so that
 * recursion without a limit would exhaust the stack instead of passing unnoticed. Loading and
 * walking must both end in the same depth error, kept in kDepthMessage.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "mod/oxelBase/CommonTestInfo.h"
#include "mod/oxelBase/tests/SectionTestKinds.h"
#include "tech/bag/Bag.h"
#include "testing/HeapUsage.h"
#include "testing/StackThread.h"

using namespace sectiontest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

constexpr char kDepthMessage[] = "Превышена допустимая глубина вложенности.";

// The root holds A, a chapter and an empty section. The chapter holds B, a modifier and an unnamed
// section with C, so the flat order is A, B, C and each kind of content appears at least once.
std::unique_ptr<ToxSection> MakeTree()
{
    auto root = std::make_unique<ToxSection>();
    root->SetName("Корень");
    root->AddQuestion(MakeQuestion("A")).SetTag(11);
    auto child = std::make_unique<ToxSection>();
    child->SetName("Глава");
    child->AddQuestion(MakeQuestion("B")).SetPoints(3);
    child->GetModifiers().Add(std::make_unique<ToxmodSectionMark>("глава"));
    auto grandchild = std::make_unique<ToxSection>();
    grandchild->AddQuestion(MakeQuestion("C"));
    child->AddSection(std::move(grandchild));
    root->AddSection(std::move(child));
    root->AddSection(std::make_unique<ToxSection>());
    return root;
}

// A section bag written by hand: the format-1 layout has no modifier list.
std::string FormatOneBag()
{
    TFastMemoryStream s;
    TBagWriter w(s, "oxSection");
    w.WriteFormat(1);
    w.WriteString("Старый", "Name");
    w.WriteInteger(0, "SectionCount");
    w.WriteInteger(1, "QuestionCount");
    auto q = MakeQuestion("Q");
    w.WriteStorable(*q, "Questions[0]");  // named after its class, as the loader expects
    w.Commit();
    return s.ToString();
}

// Sections nested depth deep, each holding the next as its only child.
std::string DeepSectionBag(int depth)
{
    TFastMemoryStream s;
    ToxModifierList noModifiers;
    // Keeps the writers of all open levels, outermost first. A vector takes the place of
    // recursion, so writing 100000 levels needs no deep call stack.
    std::vector<std::unique_ptr<TBagWriter>> chain;
    chain.push_back(std::make_unique<TBagWriter>(s, "oxSection", pfNoPocket));
    for (int i = 0; i < depth; ++i) {
        TBagWriter& w = *chain.back();
        w.WriteFormat(2);
        w.WriteString("", "Name");
        // Every level but the last announces one child: a depth of 3 gives the counts 1, 1, 0.
        w.WriteInteger(i + 1 < depth ? 1 : 0, "SectionCount");
        if (i + 1 < depth)
            chain.push_back(w.WriteObject("oxSection", "Sections[0]"));
    }
    // Questions and modifiers follow the child sections in the layout, so a parent can write its
    // own only after its child is complete. Closing therefore runs from the innermost level
    // outwards.
    while (!chain.empty()) {
        TBagWriter& w = *chain.back();
        w.WriteInteger(0, "QuestionCount");
        w.WriteStorable(noModifiers, "Modifiers");
        w.Commit();
        chain.pop_back();
    }
    return s.ToString();
}

// A small stack makes deep recursion show quickly.
void RunOnSmallStack(const std::function<void()>& f)
{
    RunOnStack(256 * 1024, f);
}

TEST(SectionBag, SavesAndLoadsTheWholeTree)
{
    std::unique_ptr<ToxSection> tree = MakeTree();
    const std::string bag = WriteObjectToString(*tree);
    EXPECT_EQ(TBagReader::PeekFormatOfString(bag), "oxSection");

    ToxSection loaded;
    // The section starts with a question, a child and a modifier of its own, so anything that
    // loading fails to clear shows up in the checks below.
    loaded.AddQuestion(MakeQuestion("old"));
    loaded.AddSection(std::make_unique<ToxSection>());
    loaded.GetModifiers().Add(std::make_unique<ToxmodSectionMark>("old"));
    ReadObjectFromString(bag, loaded);

    EXPECT_EQ(loaded.GetName(), "Корень");
    EXPECT_THAT(FlatNames(loaded), ElementsAre("A", "B", "C"));
    ASSERT_EQ(loaded.GetSectionCount(), 2);
    const ToxSection& child = loaded.GetSections(0);
    EXPECT_EQ(child.GetName(), "Глава");
    // The links from child to parent and from question to section must point into the loaded tree,
    // so loading has to set them anew.
    EXPECT_EQ(child.Parent(), &loaded);
    EXPECT_EQ(loaded.GetQuestions(0).GetTag(), 11);
    EXPECT_EQ(child.GetQuestions(0).GetPoints(), 3);
    EXPECT_EQ(child.GetQuestions(0).GetSection(), &child);
    ASSERT_EQ(child.GetModifiers().GetModifierCount(), 1);
    EXPECT_EQ(dynamic_cast<const ToxmodSectionMark&>(child.GetModifiers().GetModifiers(0)).Mark,
              "глава");
    EXPECT_EQ(loaded.GetModifiers().GetModifierCount(), 0);
    EXPECT_TRUE(loaded.GetSections(1).IsEmpty());
    EXPECT_EQ(WriteObjectToString(loaded), bag);

    // Changes in the loaded tree travel up as in a built one.
    const uint64_t version = loaded.GetVersion();
    // The question C lies two levels below the root, so the change has to pass through both
    // sections between them.
    child.GetSections(0).GetQuestions(0).SetPoints(9);
    EXPECT_GT(loaded.GetVersion(), version);
}

TEST(SectionBag, LoadingNotifiesOnce)
{
    const std::string bag = WriteObjectToString(*MakeTree());
    ToxSection loaded;
    // One counter listens to content and the other to structure. The bag brings in several
    // sections and questions, yet each counter may rise by just one.
    struct Counter : IOnNotify {
        void OnNotify(TObject&) override { ++count; }
        int count = 0;
    } content, structure;
    loaded.AddObserver(content);
    loaded.StructureController().AddObserver(structure);
    ReadObjectFromString(bag, loaded);
    EXPECT_EQ(content.count, 1);
    EXPECT_EQ(structure.count, 1);
    loaded.RemoveObserver(content);
    loaded.StructureController().RemoveObserver(structure);
}

TEST(SectionBag, FormatOneHasNoModifiers)
{
    ToxSection s;
    // Format 1 says nothing about modifiers, and loading it must still remove the one already
    // there.
    s.GetModifiers().Add(std::make_unique<ToxmodSectionMark>());
    ReadObjectFromString(FormatOneBag(), s);
    EXPECT_EQ(s.GetName(), "Старый");
    EXPECT_THAT(FlatNames(s), ElementsAre("Q"));
    EXPECT_EQ(s.GetModifiers().GetModifierCount(), 0);
}

TEST(SectionBag, RefusesANewerFormat)
{
    TFastMemoryStream s;
    {
        TBagWriter w(s, "oxSection");
        // Format 2 is accepted by the other tests here, so 3 is the first number to be refused.
        w.WriteFormat(3);
        w.Commit();
    }
    ToxSection section;
    EXPECT_THAT(MessageOf([&] { ReadObjectFromString(s.ToString(), section); }),
                HasSubstr("Неизвестный формат данных"));
}

// Loading a section is not all or nothing: questions read before the error stay in it, whereas a
// refused Repository bag changes nothing.
TEST(SectionBag, AnUnknownQuestionClassKeepsWhatWasReadBefore)
{
    TFastMemoryStream s;
    {
        TBagWriter w(s, "oxSection");
        w.WriteFormat(2);
        w.WriteString("S", "Name");
        w.WriteInteger(0, "SectionCount");
        w.WriteInteger(2, "QuestionCount");
        auto q = MakeQuestion("first");
        w.WriteStorable(*q, "Questions[0]");
        std::unique_ptr<TBagWriter> bad = w.WriteObject("NoSuchQuestionKind", "Questions[1]");
        // The body is that of a real question, so the unknown class name is the sole reason for
        // the failure.
        q->SaveData(*bad);
        bad->Commit();
        ToxModifierList none;
        w.WriteStorable(none, "Modifiers");
        w.Commit();
    }
    ToxSection section;
    EXPECT_EQ(MessageOf([&] { ReadObjectFromString(s.ToString(), section); }),
              "Can't find class \"NoSuchQuestionKind\".");
    EXPECT_THAT(FlatNames(section), ElementsAre("first"));
}

TEST(SectionBag, AHostileDeepBagIsAnErrorNotACrash)
{
    const std::string bag = DeepSectionBag(100000);
    ToxSection section;
    RunOnWorkerStack(
        [&] { EXPECT_EQ(MessageOf([&] { ReadObjectFromString(bag, section); }), kDepthMessage); });
    // The depth error must not leave part of the tree behind.
    EXPECT_TRUE(section.IsEmpty());

    // A shallow one of the same making loads.
    ReadObjectFromString(DeepSectionBag(50), section);
    int depth = 0;
    // Follows the first child down and counts steps, not sections, so 50 nested sections give 49.
    for (const ToxSection* s = &section; s->GetSectionCount() > 0; s = &s->GetSections(0))
        ++depth;
    EXPECT_EQ(depth, 49);
}

// A deep tree must also give its summary (the server builds one for every client that asks)
// without memory growing with the square of its depth.
TEST(SectionBag, TheSummaryOfADeepTreeTakesMemoryInProportionToItsDepth)
{
    constexpr int kDepth = 20000;
    // Room for the recursion of the summary, sanitizer frames included.
    RunOnStack(size_t{64} << 20, [&] {
        // Built from the bottom up, so nothing walks the tree while it grows.
        auto tree = std::make_unique<ToxSection>();
        tree->SetName("a");
        for (int i = 1; i < kDepth; ++i) {
            auto parent = std::make_unique<ToxSection>();
            parent->SetName("a");
            parent->AddSection(std::move(tree));
            tree = std::move(parent);
        }
        // Measured once the tree is built, so the difference covers the summary alone.
        const int64_t before = HeapBytesInUse();
        std::unique_ptr<TCommonTestInfo> info = tree->CreateCommonTestInfo();
        // A few hundred bytes a section at most; the full names alone would take some 800 MB.
        EXPECT_LT(HeapBytesInUse() - before, int64_t{kDepth} * 256);
        ASSERT_EQ(info->GetSectionCount(), kDepth);
        // In a chain listed parent first, entry i has the parent i - 1, so the last entry, 19999,
        // points to 19998.
        EXPECT_EQ(info->GetSections(kDepth - 1).ParentIndex, kDepth - 2);
        EXPECT_EQ(info->GetFullName(1), "a - a");
        // The deepest full name joins 20000 names of one character with 19999 separators of three:
        // 20000 + 59997 = 79997, which is 4 * 20000 - 3.
        EXPECT_EQ(info->GetFullName(kDepth - 1).size(), size_t{4 * kDepth - 3});
    });
}

TEST(SectionBag, EveryWalkOfADeepTreeStopsWithTheDepthError)
{
    RunOnSmallStack([] {
        // Built from the bottom up, so nothing walks the tree while it grows.
        auto tree = std::make_unique<ToxSection>();
        // The loop below moves ownership of the sections but not the objects themselves, so this
        // reference stays valid while the tree grows above it.
        TQuestion& bottom = tree->AddQuestion(MakeQuestion("deep"));
        for (int i = 0; i < 20000; ++i) {
            auto parent = std::make_unique<ToxSection>();
            parent->AddSection(std::move(tree));
            tree = std::move(parent);
        }
        std::vector<TQuestion*> questions;
        std::vector<ToxSection*> sections;
        // The first seven walks go down from the root. The last two start at the bottom and go up
        // through the parents, so the limit must hold in both directions.
        const std::function<void()> walks[] = {
            [&] { tree->GetFlatQuestionCount(); },
            [&] { WriteObjectToString(*tree); },
            [&] { tree->CollectQuestions(questions); },
            [&] { tree->CollectSections(sections, true); },
            [&] { tree->FindQuestionByTag(1234, true); },
            [&] { tree->ClearSourceData(); },
            [&] { tree->CreateCommonTestInfo(); },
            [&] { bottom.SetPoints(2); },  // the change travels up
            [&] { bottom.GetSection()->AddQuestion(MakeQuestion("more")); },
        };
        // The walks share one tree, so each must fail with an exception that leaves it usable for
        // the next.
        for (size_t i = 0; i < std::size(walks); ++i)
            EXPECT_EQ(MessageOf(walks[i]), kDepthMessage) << "walk " << i;
        tree.reset();  // freeing is no walk: it must not exhaust the stack either
    });
}

}  // namespace
