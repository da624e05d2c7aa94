// The test editor's decisions without a screen: section moves across levels keeping codes, the
// row selected after a delete, the common labels and their edits, weights, row and status
// texts, the kinds' and commands' order.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBaseEditors/TestEditorRules.h"
#include "testing/ExceptionMessage.h"

namespace {

using V = std::vector<std::string>;

// A section named name with count questions of the multiple-choice kind.
std::unique_ptr<ToxSection> MakeSection(const std::string& name, int count = 0)
{
    // Built outside a test. The codes that the cases count on are handed out once the section
    // joins a test's tree.
    auto s = std::make_unique<ToxSection>();
    s->SetName(name);
    for (int i = 0; i < count; ++i)
        s->AddQuestion(TQuestion::CreateInstanceOf("TestQuestion"));
    return s;
}

// The tree as text: "name(child,child(grandchild))".
std::string Shape(const ToxSection& s)
{
    // Recursive: a section without children gives its bare name, so B with the child B1 gives
    // B(B1). Child order is kept, which lets one string comparison check a whole move.
    std::string out = s.GetName();
    if (s.GetSectionCount() == 0)
        return out;
    out += "(";
    for (int i = 0; i < s.GetSectionCount(); ++i)
        out += (i ? "," : "") + Shape(s.GetSections(i));
    return out + ")";
}

ToxSection& Find(ToxSection& root, const std::string& name)
{
    // Returns the first match, so names in a tree should be distinct. A missing name throws, which
    // makes a mistyped case fail with that name in the message.
    std::vector<ToxSection*> all;
    root.CollectSections(all, true);
    for (ToxSection* s : all)
        if (s->GetName() == name)
            return *s;
    throw std::runtime_error("no section " + name);
}

std::vector<int64_t> Tags(const ToxSection& root)
{
    // The codes come in the tree's current flat order, so the result changes when a section moves
    // even though no code does.
    std::vector<TQuestion*> list;
    root.CollectQuestions(list);
    std::vector<int64_t> tags;
    for (TQuestion* q : list)
        tags.push_back(q->GetTag());
    return tags;
}

// Тест(A(A1,A2),B(B1),C), each section with a question, codes 1..6 in flat order.
std::unique_ptr<ToxTest> MakeTest()
{
    auto test = std::make_unique<ToxTest>();
    ToxSection& root = test->GetSection();
    // AddSection returns the section in its new place, so the children are added to a tree that
    // already belongs to the test. In this order the codes come out as A 1, A1 2, A2 3, B 4, B1 5,
    // C 6. The root's name is not set here but comes with a new ToxTest.
    ToxSection& a = root.AddSection(MakeSection("A", 1));
    a.AddSection(MakeSection("A1", 1));
    a.AddSection(MakeSection("A2", 1));
    ToxSection& b = root.AddSection(MakeSection("B", 1));
    b.AddSection(MakeSection("B1", 1));
    root.AddSection(MakeSection("C", 1));
    return test;
}

TEST(SectionMoveTest, UpAndDownWalkTheTreeAcrossLevels)
{
    struct TCase {
        const char* Section;
        bool Up;
        const char* Shape;
    };
    const TCase cases[] = {
        // Up with a previous sibling: last child of that sibling.
        {"B", true, "Тест(A(A1,A2,B(B1)),C)"},
        // Up as a first child: right before its parent.
        {"A1", true, "Тест(A1,A(A2),B(B1),C)"},
        {"B1", true, "Тест(A(A1,A2),B1,B,C)"},
        // Down with a next sibling: first child of that sibling.
        {"A", false, "Тест(B(A(A1,A2),B1),C)"},
        {"A1", false, "Тест(A(A2(A1)),B(B1),C)"},
        // Down as a last child: right after its parent.
        {"A2", false, "Тест(A(A1),A2,B(B1),C)"},
        {"B1", false, "Тест(A(A1,A2),B,B1,C)"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Section) + (c.Up ? " up" : " down"));
        // A new tree for each case, as every move changes it.
        auto test = MakeTest();
        const std::vector<int64_t> before = Tags(test->GetSection());
        ToxSection& s = Find(test->GetSection(), c.Section);
        if (c.Up)
            MoveSectionUp(*test, s);
        else
            MoveSectionDown(*test, s);
        EXPECT_EQ(Shape(test->GetSection()), c.Shape);
        // The questions keep their codes and no code is handed out.
        std::vector<int64_t> after = Tags(test->GetSection());
        // A move may change the flat order: A moved down into B gives 4, 1, 2, 3, 5, 6. Sorting
        // leaves the set of codes to compare with the original 1 to 6.
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, before);
        // Still 6, so taking a section out and putting it back did not count as adding new
        // questions.
        EXPECT_EQ(test->GetLastUsedQuestionTag(), 6);
    }
}

TEST(SectionMoveTest, TheRootAndTheRootsEndsStay)
{
    auto test = MakeTest();
    ToxSection& root = test->GetSection();
    EXPECT_FALSE(CanMoveSectionUp(root));
    EXPECT_FALSE(CanMoveSectionDown(root));
    // A is a first child, so moving up would place it before its parent. That parent is the root,
    // and nothing can stand beside the root. C has the same limit going down.
    EXPECT_FALSE(CanMoveSectionUp(Find(root, "A")));
    EXPECT_TRUE(CanMoveSectionDown(Find(root, "A")));
    EXPECT_TRUE(CanMoveSectionUp(Find(root, "C")));
    EXPECT_FALSE(CanMoveSectionDown(Find(root, "C")));
    // Also a first child, but its parent A lies inside the root, so there is a place right before
    // it.
    EXPECT_TRUE(CanMoveSectionUp(Find(root, "A1")));
    EXPECT_TRUE(CanMoveSectionDown(Find(root, "A2")));
    // A move that the Can function rules out throws and leaves the tree as it was, so callers have
    // to ask first.
    EXPECT_THROW(MoveSectionUp(*test, Find(root, "A")), EAssertionFailed);
    EXPECT_EQ(Shape(root), "Тест(A(A1,A2),B(B1),C)");
}

TEST(SectionMoveTest, OneMoveNotifiesTheTestOnce)
{
    auto test = MakeTest();
    struct TCounter : IOnNotify {
        int Count = 0;
        void OnNotify(TObject&) override { ++Count; }
    } counter;
    // Attached after the tree is built, so the count covers the move alone. The move changes two
    // sections' child lists, yet observers must see a single change.
    test->AddObserver(counter);
    MoveSectionUp(*test, Find(test->GetSection(), "A1"));
    // The counter is declared after the test and so destroyed before it. Detaching it keeps the
    // test from holding a reference to a dead observer.
    test->RemoveObserver(counter);
    EXPECT_EQ(counter.Count, 1);
}

TEST(RowAfterDeleteTest, TheSingleRowStaysInPlaceSeveralLeaveNone)
{
    // Selected is the row before the delete, or -1 when several were selected. CountAfter is the
    // number of rows left.
    struct TCase {
        int Selected;
        int CountAfter;
        int Expected;
    };
    // The row stays unless it lies past the new end: row 4 with four rows left becomes 3, the last
    // valid index, and with no rows left the result is -1.
    const TCase cases[] = {
        {2, 4, 2},    // row 3 of 5: the new row 3
        {4, 4, 3},    // the last row: the new last row
        {0, 0, -1},   // the only row: nothing left
        {-1, 3, -1},  // several rows were selected
        {0, 2, 0},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(RowAfterDelete(c.Selected, c.CountAfter), c.Expected)
            << c.Selected << " of " << c.CountAfter;
}

std::vector<std::unique_ptr<TQuestion>> MakeLabelled(const std::vector<V>& labelSets)
{
    // The returned list owns the questions. The pointers made from it by the next helper are valid
    // only while it lives.
    std::vector<std::unique_ptr<TQuestion>> list;
    for (const V& labels : labelSets) {
        list.push_back(TQuestion::CreateInstanceOf("TestQuestion"));
        list.back()->SetLabels(labels);
    }
    return list;
}

std::vector<TQuestion*> Pointers(const std::vector<std::unique_ptr<TQuestion>>& list)
{
    std::vector<TQuestion*> out;
    for (const auto& q : list)
        out.push_back(q.get());
    return out;
}

TEST(CommonLabelsTest, LabelsEverySelectedQuestionHasAndWhetherTheyDiffer)
{
    struct TCase {
        std::vector<V> Sets;
        V Common;
        bool Mixed;
    };
    // Spelling and order come from the first question: the second set of row two is in another
    // order and case, yet the result reads as the first set does. Mixed is set when some question
    // has a label beyond the common ones, as a and c are beside b in the last row.
    const TCase cases[] = {
        {{{"алгебра", "ЕГЭ"}}, {"алгебра", "ЕГЭ"}, false},
        {{{"алгебра", "ЕГЭ"}, {"егэ", "Алгебра"}}, {"алгебра", "ЕГЭ"}, false},  // case-blind
        {{{"алгебра", "ЕГЭ"}, {"ЕГЭ"}}, {"ЕГЭ"}, true},
        {{{"ЕГЭ"}, {"ЕГЭ", "алгебра"}}, {"ЕГЭ"}, true},  // a count that differs alone
        {{{"a"}, {"b"}, {"a"}}, {}, true},
        {{{}, {}}, {}, false},
        {{{"a", "b"}, {"b", "c"}, {"b"}}, {"b"}, true},
    };
    for (const TCase& c : cases) {
        auto questions = MakeLabelled(c.Sets);
        const TCommonLabels common = ComputeCommonLabels(Pointers(questions));
        EXPECT_EQ(common.Labels, c.Common);
        EXPECT_EQ(common.Mixed, c.Mixed);
    }
    // An empty selection is allowed and gives no labels, so the computation must not assume a
    // first question.
    EXPECT_TRUE(ComputeCommonLabels({}).Labels.empty());
}

TEST(CommonLabelsTest, ARefusedLabelChangesNoQuestion)
{
    auto questions = MakeLabelled({{"геометрия", "B"}, {"a"}});
    // Both rounds use the same questions, so the second also depends on the first having changed
    // nothing.
    for (TLabelEditChoice choice : {TLabelEditChoice::Add, TLabelEditChoice::Replace})
        EXPECT_EQ(MessageOf([&] {
                      // The valid label stands before the refused one on purpose. If labels were
                      // applied as they were checked, the second question would already have
                      // gained the first label when the error came.
                      ApplyLabels(Pointers(questions), {"Геометрия", "а-2"}, choice);
                  }),
                  "Недопустимая метка вопроса: \"а-2\".");
    EXPECT_EQ(questions[0]->GetLabelList(), (V{"геометрия", "B"}));
    EXPECT_EQ(questions[1]->GetLabelList(), (V{"a"}));
}

TEST(CommonLabelsTest, EditsApplyToEveryQuestion)
{
    auto questions = MakeLabelled({{"геометрия", "B"}, {"a"}});
    ApplyLabels(Pointers(questions), {"Геометрия", "a"}, TLabelEditChoice::Add);
    // Adding compares without case and keeps the spelling already there, so no second form of the
    // label appears. The result is sorted without regard to case, with a ahead of B.
    EXPECT_EQ(questions[0]->GetLabelList(), (V{"a", "B", "геометрия"}));
    EXPECT_EQ(questions[1]->GetLabelList(), (V{"a", "Геометрия"}));
    // Removal ignores case too, so A takes away a. The other label is on neither question and is
    // passed over without an error.
    ApplyLabels(Pointers(questions), {"A", "нет"}, TLabelEditChoice::Remove);
    EXPECT_EQ(questions[0]->GetLabelList(), (V{"B", "геометрия"}));
    EXPECT_EQ(questions[1]->GetLabelList(), (V{"Геометрия"}));
    // Replacing drops whatever each question had, so both end up with the same list.
    ApplyLabels(Pointers(questions), {"x"}, TLabelEditChoice::Replace);
    EXPECT_EQ(questions[0]->GetLabelList(), (V{"x"}));
    EXPECT_EQ(questions[1]->GetLabelList(), (V{"x"}));
}

TEST(WeightTest, CommonWeightAndTheInputRule)
{
    auto questions = MakeLabelled({{}, {}});
    // A new question weighs 1, so two untouched ones agree.
    EXPECT_EQ(CommonWeight(Pointers(questions)), 1);
    questions[1]->SetPoints(5);
    // Differing weights and an empty selection both give no value, so a caller cannot tell the two
    // apart by the result.
    EXPECT_EQ(CommonWeight(Pointers(questions)), std::nullopt);
    EXPECT_EQ(CommonWeight({}), std::nullopt);
    // Whole numbers from 1 to 1000 pass. Spaces around the number and leading zeros are accepted.
    for (const char* good : {"1", "1000", " 42 ", "007"})
        EXPECT_TRUE(IsValidWeightText(good)) << good;
    // Both neighbours of the range, 0 and 1001, are refused, and so is a space between digits.
    for (const char* bad : {"", "0", "1001", "-1", "1.5", "abc", "1 2"})
        EXPECT_FALSE(IsValidWeightText(bad)) << bad;
}

TEST(RowTextTest, TextsOfRowsAndStatus)
{
    auto q = TQuestion::CreateInstanceOf("TestQuestion");
    // A question without labels still needs a readable row, so a placeholder stands in.
    EXPECT_EQ(QuestionRowText(*q), "<безымянный>");
    EXPECT_EQ(QuestionCountStatus(0, 7), "Вопросов: 7");
    // One selected row is the usual state of the list, so the text stays the plain total. With 3
    // of 7 selected both numbers are shown.
    EXPECT_EQ(QuestionCountStatus(1, 7), "Вопросов: 7");
    EXPECT_EQ(QuestionCountStatus(3, 7), "Выбрано вопросов: 3 из 7");
    // The kind's title is put inside a sentence, so its first letter becomes lower case, which has
    // to work for Cyrillic as well.
    EXPECT_EQ(AddQuestionCaption("Вопрос с выбором ответа"), "Добавить вопрос с выбором ответа");
}

TEST(KindsTest, KindsAndCommandsComeInPriorityOrder)
{
    V kinds;
    for (const TQuestionKind& k : LoadQuestionKinds())
        kinds.push_back(k.Title);
    // The whole list is compared, so registering another kind in this test program, or changing a
    // priority, calls for an update here.
    EXPECT_EQ(kinds,
              (V{"Вопрос с выбором ответа", "Вопрос с вводом ответа", "Вопрос на соответствие",
                 "Вопрос на упорядочение", "Вопрос на классификацию", "Вопрос без редактора",
                 "Вопрос с чужим редактором"}));
    V commands;
    for (const TTestEditorCommandInfo& c : LoadTestEditorCommands())
        commands.push_back(c.Title + (c.SeparatorBefore ? "|" : ""));
    EXPECT_EQ(commands, (V{"Назначить", "Редактировать профили", "Выполнить|", "Напечатать"}));
}

}  // namespace
