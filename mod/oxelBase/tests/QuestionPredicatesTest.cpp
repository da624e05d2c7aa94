// Predicates as objects (registry, bags, trees) and the plain conditions on one question:
// weight, kind, modifiers, code, disabled flag, labels and AND/OR trees with their markers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mod/oxelBase/GeneralModifiers.h"
#include "mod/oxelBase/LabelExpressions.h"
#include "mod/oxelBase/QuestionPredicates.h"
#include "mod/oxelBase/SimpleQuestion.h"
#include "mod/oxelBase/TestModifiers.h"
#include "mod/oxelBase/tests/ChoiceKit.h"
#include "tech/bag/Bag.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/Streams.h"
#include "testing/StackThread.h"

using namespace choicekit;
using ::testing::ElementsAre;

namespace {

std::unique_ptr<TTextQuestionPredicate> Text(const std::string& text)
{
    auto p = std::make_unique<TTextQuestionPredicate>();
    p->SetText(text);
    return p;
}

// Sets both bounds explicitly, so the values that Initialize() would give play no part.
std::unique_ptr<TWeightQuestionPredicate> Weight(int32_t minWeight, int32_t maxWeight)
{
    auto p = std::make_unique<TWeightQuestionPredicate>();
    p->SetMinWeight(minWeight);
    p->SetMaxWeight(maxWeight);
    return p;
}

// Initialize() is not called, so the tree starts with no children; Initialize() would put a text
// predicate in it.
std::unique_ptr<TAndOrQuestionPredicate> Tree(bool isAnd)
{
    auto p = std::make_unique<TAndOrQuestionPredicate>();
    p->SetIsAnd(isAnd);
    return p;
}

// Lists the markers' C++ class names, leading T included, in list order. Registry names, as used
// in the tables here, go without the T.
std::vector<std::string> ClassesOf(const TQuestionMarkerList& markers)
{
    std::vector<std::string> names;
    for (const auto& m : markers)
        names.push_back(m->ClassName());
    return names;
}

// ---- registry

TEST(QuestionPredicates, AreRegisteredWithTheirTitles)
{
    // Rows with a title in angle brackets and an empty editor are predicates that have neither a
    // title nor an editor of their own; their class name stands in for the title.
    const struct {
        const char* name;
        const char* title;
        const char* editor;
    } rows[] = {
        {"TextQuestionPredicate", "Содержит текст", "TextQuestionPredicateEditorForm"},
        {"LabelQuestionPredicate", "Содержит метки", "LabelQuestionPredicateEditorForm"},
        {"DisabledQuestionPredicate", "Запрещено использование",
         "PlainQuestionPredicateEditorForm"},
        {"EnabledQuestionPredicate", "Разрешено использование", "PlainQuestionPredicateEditorForm"},
        {"ModifierQuestionPredicate", "Содержит модификатор",
         "ModifierQuestionPredicateEditorForm"},
        {"WeightQuestionPredicate", "Вес от [...] до [...]", "WeightQuestionPredicateEditorForm"},
        {"TypeQuestionPredicate", "Тип = [...]", "TypeQuestionPredicateEditorForm"},
        {"TagQuestionPredicate", "Код = [...]", "TagQuestionPredicateEditorForm"},
        {"AndOrQuestionPredicate", "<AndOrQuestionPredicate>", ""},
        {"ProblemQuestionPredicate", "<ProblemQuestionPredicate>", ""},
        {"TrueQuestionPredicate", "<TrueQuestionPredicate>", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The object is made from its registered name alone, and the checks after it go from the
        // object back to the same name.
        std::unique_ptr<TQuestionPredicate> p = TQuestionPredicate::CreateInstanceOf(row.name);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(NiceClassName(p->ClassType()), row.name);
        EXPECT_EQ(p->GetTitle(), row.title);
        const TClassDescriptor& d = ClassRegistry().GetDescriptor(row.name);
        EXPECT_EQ(d.FindCategory(kQuestionPredicateCategory).ValueOf("EditorClass"), row.editor);
    }
    // A class of another family is refused before anything is made.
    EXPECT_EQ(MessageOf([] { TQuestionPredicate::CreateInstanceOf("TestQuestion"); }),
              "Can't convert class \"TestQuestion\" to \"QuestionPredicate\".");
}

TEST(QuestionPredicates, InitializeGivesTheDefaultsOfANewPredicate)
{
    TWeightQuestionPredicate weight;
    // Construction alone leaves the bounds at zero; the range 1 to 1000 comes from Initialize().
    EXPECT_EQ(weight.GetMinWeight(), 0);
    weight.Initialize();
    EXPECT_EQ(weight.GetMinWeight(), 1);
    EXPECT_EQ(weight.GetMaxWeight(), 1000);

    TAndOrQuestionPredicate tree;
    // A new tree is an AND with one text predicate already in it.
    tree.Initialize();
    EXPECT_TRUE(tree.GetIsAnd());
    ASSERT_EQ(tree.GetPredicateCount(), 1);
    EXPECT_TRUE(tree.ContainsClass(TTextQuestionPredicate::StaticClass()));
    EXPECT_FALSE(tree.ContainsClass(TQuestionPredicate::StaticClass()));  // exactly that class
}

TEST(QuestionPredicates, NegativeValuesAndBadIndicesAreInternalErrors)
{
    TWeightQuestionPredicate weight;
    // Setters treat a negative value as a programming error and assert. Negative values found in a
    // bag are reported as an ordinary exception instead, as BadBagsAreRefusedWithTheirMessages
    // checks.
    EXPECT_EQ(MessageOrAssertionOf([&] { weight.SetMinWeight(-1); }), "<assertion>");
    EXPECT_EQ(MessageOrAssertionOf([&] { weight.SetMaxWeight(-1); }), "<assertion>");
    TTagQuestionPredicate tag;
    EXPECT_EQ(MessageOrAssertionOf([&] { tag.SetTag(-5); }), "<assertion>");
    // The refused -5 must not have been stored before the assertion.
    EXPECT_EQ(tag.GetTag(), 0);

    TAndOrQuestionPredicate tree;
    tree.Add(Text("a"));
    tree.Add(Weight(1, 2));
    // With two children the valid indices are 0 and 1, so 2 is the first one past the end.
    EXPECT_EQ(MessageOrAssertionOf([&] { tree.GetPredicates(2); }), "<assertion>");
    EXPECT_EQ(MessageOrAssertionOf([&] { tree.Delete(-1); }), "<assertion>");
    // Leaves the weight predicate as the only child. The count of 1 also shows that the refused
    // Delete(-1) removed nothing.
    tree.Delete(0);
    ASSERT_EQ(tree.GetPredicateCount(), 1);
    EXPECT_TRUE(tree.ContainsClass(TWeightQuestionPredicate::StaticClass()));
    tree.Clear();
    EXPECT_EQ(tree.GetPredicateCount(), 0);

    TQuestionMarker marker("x");
    EXPECT_EQ(MessageOrAssertionOf([&] { marker.SetMatchStart(-1); }), "<assertion>");
    TSpotQuestionMarker spot;
    EXPECT_EQ(MessageOrAssertionOf([&] { spot.SetSpotLength(-1); }), "<assertion>");
}

// ---- bags

TEST(QuestionPredicateBags, ATreeOfEveryPredicateSurvivesItsBag)
{
    // Values here differ from those of a freshly made predicate, so a field lost on the way
    // through the bag cannot pass for one that was kept.
    auto tree = Tree(false);
    tree->Add(Text("Ёлка"));
    tree->Add(Weight(3, 7));
    auto type = std::make_unique<TTypeQuestionPredicate>();
    type->SetQuestionClassName("SimpleQuestion");
    tree->Add(std::move(type));
    auto modifier = std::make_unique<TModifierQuestionPredicate>();
    modifier->SetModifierClassName("oxmodShuffle");
    tree->Add(std::move(modifier));
    auto tag = std::make_unique<TTagQuestionPredicate>();
    // A value above 32 bits: cut to 32 bits, 1 << 40 would come back as 0.
    tag->SetTag(int64_t{1} << 40);
    tree->Add(std::move(tag));
    auto labels = std::make_unique<TLabelQuestionPredicate>();
    labels->GetExpression().SetText("алгебра -сложные");
    tree->Add(std::move(labels));
    // The inner tree is an AND inside an OR, so mixing up the two levels' flags would show.
    auto inner = Tree(true);
    inner->Add(std::make_unique<TEnabledQuestionPredicate>());
    inner->Add(std::make_unique<TDisabledQuestionPredicate>());
    inner->Add(std::make_unique<TProblemQuestionPredicate>());
    inner->Add(std::make_unique<TTrueQuestionPredicate>());
    tree->Add(std::move(inner));

    std::unique_ptr<TQuestionPredicate> copy = tree->Clone();
    EXPECT_TRUE(SameStorableObjects(*tree, *copy));
    // A cast to a reference throws when the class is wrong, so these casts also check that each
    // child came back as its own class, in its old place.
    auto& read = dynamic_cast<TAndOrQuestionPredicate&>(*copy);
    EXPECT_FALSE(read.GetIsAnd());
    ASSERT_EQ(read.GetPredicateCount(), 7);
    EXPECT_EQ(dynamic_cast<TTextQuestionPredicate&>(read.GetPredicates(0)).GetText(), "Ёлка");
    auto& w = dynamic_cast<TWeightQuestionPredicate&>(read.GetPredicates(1));
    EXPECT_EQ(w.GetMinWeight(), 3);
    EXPECT_EQ(w.GetMaxWeight(), 7);
    EXPECT_EQ(dynamic_cast<TTypeQuestionPredicate&>(read.GetPredicates(2)).GetQuestionClassName(),
              "SimpleQuestion");
    EXPECT_EQ(
        dynamic_cast<TModifierQuestionPredicate&>(read.GetPredicates(3)).GetModifierClassName(),
        "oxmodShuffle");
    EXPECT_EQ(dynamic_cast<TTagQuestionPredicate&>(read.GetPredicates(4)).GetTag(),
              int64_t{1} << 40);
    EXPECT_EQ(
        dynamic_cast<TLabelQuestionPredicate&>(read.GetPredicates(5)).GetExpression().GetText(),
        "алгебра -сложные");
    auto& readInner = dynamic_cast<TAndOrQuestionPredicate&>(read.GetPredicates(6));
    EXPECT_TRUE(readInner.GetIsAnd());
    EXPECT_EQ(readInner.GetPredicateCount(), 4);
}

TEST(QuestionPredicateBags, TheLayoutIsOneFormatPerLevel)
{
    // The bag is written by hand to pin the stored order: the base level has only a format number,
    // the composite level has its format, the count and the children, and the and/or level comes
    // last with its format and flag. Moving a level would make existing bags unreadable.
    TFastMemoryStream s;
    {
        TBagWriter w(s, "AndOrQuestionPredicate");
        w.WriteFormat(1);  // predicate
        w.WriteFormat(1);  // composite
        w.WriteInteger(1, "PredicateCount");
        {
            // The child gets a writer of its own, which is committed before the parent writes
            // anything more.
            std::unique_ptr<TBagWriter> child =
                w.WriteObject("WeightQuestionPredicate", "Predicates[0]");
            // Two format numbers in a row: the first is for the base predicate level, which has no
            // fields, the second for the weight level that holds the bounds.
            child->WriteFormat(1);
            child->WriteFormat(1);
            child->WriteInteger(2, "MinWeight");
            child->WriteInteger(9, "MaxWeight");
            child->Commit();
        }
        w.WriteFormat(1);  // and/or
        w.WriteBoolean(true, "IsAnd");
        w.Commit();
    }
    TAndOrQuestionPredicate read;
    ReadObjectFromString(s.ToString(), read);
    EXPECT_TRUE(read.GetIsAnd());
    ASSERT_EQ(read.GetPredicateCount(), 1);
    EXPECT_EQ(dynamic_cast<TWeightQuestionPredicate&>(read.GetPredicates(0)).GetMaxWeight(), 9);
    // Writing the object again must give the same bytes, which ties the writer to this layout as
    // well as the reader.
    EXPECT_EQ(WriteObjectToString(read), s.ToString());
}

// Each level refuses a newer format and stored values a setter would refuse; the predicate
// read into keeps what it held.
TEST(QuestionPredicateBags, BadBagsAreRefusedWithTheirMessages)
{
    // One bad bag. write puts the contents between the opening and the commit. An empty message
    // means that any exception text will do, as long as it is not an assertion.
    struct Row {
        const char* name;
        std::function<void(TBagWriter&)> write;
        std::string message;
    };
    const std::vector<Row> rows = {
        {"newer base level", [](TBagWriter& w) { w.WriteFormat(2); }, kNewerFormat},
        {"newer own level",
         [](TBagWriter& w) {
             // The base level is acceptable here, so the refusal must come from the weight level's
             // own format check.
             w.WriteFormat(1);
             w.WriteFormat(2);
         },
         kNewerFormat},
        {"negative weight",
         [](TBagWriter& w) {
             // Both formats are good and only the stored value is bad; the message names the field
             // and its value.
             w.WriteFormat(1);
             w.WriteFormat(1);
             w.WriteInteger(-1, "MinWeight");
             w.WriteInteger(5, "MaxWeight");
         },
         "QuestionPredicate: Invalid MinWeight: -1."},
        {"short", [](TBagWriter& w) { w.WriteFormat(1); }, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TFastMemoryStream s;
        {
            TBagWriter w(s, "WeightQuestionPredicate");
            row.write(w);
            w.Commit();
        }
        // The bounds 4 and 8 appear in none of the bags, so a value assigned before the refusal
        // would be noticed below.
        auto kept = Weight(4, 8);
        const std::string message =
            MessageOrAssertionOf([&] { ReadObjectFromString(s.ToString(), *kept); });
        EXPECT_NE(message, "<no exception>");
        // Bad stored data has to end in an exception that a caller can handle, not in an
        // assertion, which is kept for programming errors.
        EXPECT_NE(message, "<assertion>");
        if (!row.message.empty()) {
            EXPECT_EQ(message, row.message);
        }
        EXPECT_EQ(kept->GetMinWeight(), 4);
        EXPECT_EQ(kept->GetMaxWeight(), 8);
    }
}

TEST(QuestionPredicateBags, ATreeRefusesChildrenThatAreNotPredicates)
{
    TFastMemoryStream s;
    {
        TBagWriter w(s, "AndOrQuestionPredicate");
        w.WriteFormat(1);
        w.WriteFormat(1);
        w.WriteInteger(1, "PredicateCount");
        // The question is a properly stored object, and only its class is wrong for a child, so
        // the class check alone can refuse it.
        TTestQuestion question;
        w.WriteStorable(question, "Predicates[0]");
        w.WriteFormat(1);
        w.WriteBoolean(true, "IsAnd");
        w.Commit();
    }
    auto tree = Tree(false);
    tree->Add(Text("keep"));
    EXPECT_EQ(MessageOf([&] { ReadObjectFromString(s.ToString(), *tree); }),
              "Can't convert class \"TestQuestion\" to \"QuestionPredicate\".");
    // A reader that emptied the tree before loading would leave 0 here, so the new children must
    // not replace the old ones until reading has succeeded.
    ASSERT_EQ(tree->GetPredicateCount(), 1);
    EXPECT_FALSE(tree->GetIsAnd());
}

TEST(QuestionPredicateBags, ATreeCutShortAfterItsChildrenKeepsWhatItHeld)
{
    // The children are all there; the and/or level is missing.
    TFastMemoryStream s;
    {
        TBagWriter w(s, "AndOrQuestionPredicate");
        w.WriteFormat(1);
        w.WriteFormat(1);
        w.WriteInteger(1, "PredicateCount");
        // The temporary predicate lives until the end of the full expression, so it outlasts the
        // call that writes it.
        w.WriteStorable(*Text("новый"), "Predicates[0]");
        w.Commit();
    }
    auto tree = Tree(false);
    // Two children against one in the bag: had the reader taken over the children before finding
    // the last level absent, the count would be 1.
    tree->Add(Weight(1, 2));
    tree->Add(Text("старый"));
    const std::string message =
        MessageOrAssertionOf([&] { ReadObjectFromString(s.ToString(), *tree); });
    EXPECT_NE(message, "<no exception>");
    EXPECT_NE(message, "<assertion>");
    ASSERT_EQ(tree->GetPredicateCount(), 2);
    EXPECT_EQ(dynamic_cast<TTextQuestionPredicate&>(tree->GetPredicates(1)).GetText(), "старый");
    EXPECT_FALSE(tree->GetIsAnd());
}

TEST(QuestionPredicateBags, RunawayNestingIsRefused)
{
    // Builds 100000 trees, each inside the one before, to go past the reader's nesting limit.
    constexpr int kDepth = 100000;
    TFastMemoryStream stream;
    {
        TBagWriter top(stream, "AndOrQuestionPredicate", pfNoPocket);
        // Owns the open child writers. They live on the heap, so current stays valid when the
        // vector grows and moves its pointers.
        std::vector<std::unique_ptr<TBagWriter>> chain;
        TBagWriter* current = &top;
        // Going down, each tree writes only what comes before its child. Its and/or level must
        // follow the child, so it has to wait for the way back up.
        for (int i = 0; i < kDepth; ++i) {
            current->WriteFormat(1);
            current->WriteFormat(1);
            current->WriteInteger(1, "PredicateCount");
            chain.push_back(current->WriteObject("AndOrQuestionPredicate", "Predicates[0]"));
            current = chain.back().get();
        }
        // The innermost tree has no children and can be written in one go; the first round of the
        // next loop commits it.
        current->WriteFormat(1);
        current->WriteFormat(1);
        current->WriteInteger(0, "PredicateCount");
        current->WriteFormat(1);
        current->WriteBoolean(true, "IsAnd");
        // Going up from the innermost writer, each child is committed before its parent writes its
        // and/or level, the same order as in the hand-written single-child bag.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            (*it)->Commit();
            // The outermost child has no neighbour left in the chain; its parent is top, which the
            // vector does not own.
            TBagWriter* parent = it + 1 != chain.rend() ? (it + 1)->get() : &top;
            parent->WriteFormat(1);
            parent->WriteBoolean(true, "IsAnd");
        }
        top.Commit();
    }
    TAndOrQuestionPredicate read;
    const std::string bag = stream.ToString();
    // The reader must stop at its depth limit with this message rather than follow the nesting to
    // its end. The check is inside the lambda because the read happens there.
    RunOnWorkerStack([&] {
        EXPECT_EQ(MessageOrAssertionOf([&] { ReadObjectFromString(bag, read); }),
                  "Превышена допустимая глубина вложенности.");
    });
    // A refused read leaves the tree empty, as it was; no partly loaded levels stay behind.
    EXPECT_EQ(read.GetPredicateCount(), 0);
}

// ---- the plain conditions

class PlainPredicates : public ::testing::Test {
protected:
    // Prepares a question that meets one condition of each plain kind: weight 10, code 77, two
    // labels, one modifier and not disabled. The rows below rely on these exact values.
    void SetUp() override
    {
        question_ = MakeChoice("Вопрос", {{"а", true}, {"б"}});
        question_->SetPoints(10);
        question_->SetTag(77);
        question_->AddLabel("алгебра");
        question_->AddLabel("простые");
        question_->GetModifiers().Add(std::make_unique<ToxmodShuffle>());
    }

    // For predicates that leave no markers; a text predicate that finds something would fail the
    // check inside. It uses EXPECT because ASSERT returns without a value and will not compile in
    // a function that returns bool.
    bool Holds(const TQuestionPredicate& p)
    {
        TQuestionMarkerList markers;
        const bool result = p.Matches(*question_, markers);
        EXPECT_TRUE(markers.empty()) << p.ClassName();
        return result;
    }

    // GoogleTest makes a new fixture object for each test, so changes to the question do not carry
    // over.
    std::unique_ptr<TTestQuestion> question_;
};

TEST_F(PlainPredicates, DecideOnTheQuestionAloneWithoutMarkers)
{
    auto type = [](const char* name) {
        auto p = std::make_unique<TTypeQuestionPredicate>();
        p->SetQuestionClassName(name);
        return p;
    };
    auto modifier = [](const char* name) {
        auto p = std::make_unique<TModifierQuestionPredicate>();
        p->SetModifierClassName(name);
        return p;
    };
    auto tag = [](int64_t value) {
        auto p = std::make_unique<TTagQuestionPredicate>();
        p->SetTag(value);
        return p;
    };
    auto labels = [](const char* text) {
        auto p = std::make_unique<TLabelQuestionPredicate>();
        p->GetExpression().SetText(text);
        return p;
    };
    // A plain array, since its rows can be built in place from unique_ptr values; a vector's
    // initializer list would have to copy them. Weight bounds are inclusive, so 10 lies in 10..10
    // but not in 1..9 or 11..1000. Class names are compared without case and must match exactly,
    // not through an ancestor, and an empty modifier name accepts any modifier.
    const struct {
        const char* name;
        std::unique_ptr<TQuestionPredicate> predicate;
        bool holds;
    } rows[] = {
        {"true", std::make_unique<TTrueQuestionPredicate>(), true},
        {"weight inside", Weight(10, 10), true},
        {"weight below", Weight(1, 9), false},
        {"weight above", Weight(11, 1000), false},
        {"kind", type("TestQuestion"), true},
        {"kind without case", type("testquestion"), true},
        {"ancestor is not the kind", type("PaperQuestion"), false},
        {"other kind", type("SimpleQuestion"), false},
        {"any modifier", modifier(""), true},
        {"named modifier", modifier("OXMODSHUFFLE"), true},
        {"absent modifier", modifier("oxmodNoCorrectAnswer"), false},
        {"code", tag(77), true},
        {"other code", tag(78), false},
        {"enabled", std::make_unique<TEnabledQuestionPredicate>(), true},
        {"disabled", std::make_unique<TDisabledQuestionPredicate>(), false},
        {"labels", labels("алгебра прост*"), true},
        {"labels negated", labels("-алгебра"), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Holds(*row.predicate), row.holds);
    }
    // Turns the earlier answers round: the disabled and enabled predicates swap results, and the
    // empty modifier name fails once there is no modifier to accept.
    question_->SetDisabled(true);
    question_->GetModifiers().Clear();
    EXPECT_TRUE(Holds(TDisabledQuestionPredicate()));
    EXPECT_FALSE(Holds(TEnabledQuestionPredicate()));
    EXPECT_FALSE(Holds(*modifier("")));
}

// ---- AND / OR

TEST_F(PlainPredicates, EmptyTreesMatchNothing)
{
    // An AND without children does not count as true, unlike the usual logical convention, so an
    // empty tree selects nothing whichever way its flag is set.
    EXPECT_FALSE(Holds(*Tree(true)));
    EXPECT_FALSE(Holds(*Tree(false)));
}

TEST_F(PlainPredicates, AFailingAndDropsTheMarkersOfItsChildren)
{
    // The text has x in two places, so a text predicate for x yields two markers.
    question_->GetQuestion().SetText("Найдите x, если x > 2");
    auto tree = Tree(true);
    tree->Add(Text("x"));
    // The question weighs 10, so this child fails after the first one has already found its two
    // places. The AND must then hand none of them to the caller.
    tree->Add(Weight(1, 5));
    TQuestionMarkerList markers;
    EXPECT_FALSE(tree->Matches(*question_, markers));
    EXPECT_TRUE(markers.empty());

    // The same children under OR: the text child alone is enough, and its two markers now come
    // through.
    tree->SetIsAnd(false);
    EXPECT_TRUE(tree->Matches(*question_, markers));
    EXPECT_THAT(ClassesOf(markers),
                ElementsAre("TContentPaperQuestionMarker", "TContentPaperQuestionMarker"));

    // Both children hold: AND keeps the markers too, in the children's order.
    markers.clear();
    // All three children hold, since 10 is still inside 1..10, but only the text child has places
    // to mark, hence two markers in all.
    auto both = Tree(true);
    both->Add(Weight(1, 10));
    both->Add(Text("x"));
    both->Add(std::make_unique<TTrueQuestionPredicate>());
    EXPECT_TRUE(both->Matches(*question_, markers));
    EXPECT_EQ(markers.size(), 2u);
}

TEST_F(PlainPredicates, OrCollectsTheMarkersOfEveryChildThatHolds)
{
    question_->GetQuestion().SetText("альфа бета");
    auto tree = Tree(false);
    // The word that comes later in the text is searched first, so the order of the markers shows
    // whether they follow the children or the text.
    tree->Add(Text("бета"));
    tree->Add(Weight(1, 2));  // fails: no markers from it
    tree->Add(Text("альфа"));
    TQuestionMarkerList markers;
    ASSERT_TRUE(tree->Matches(*question_, markers));
    ASSERT_EQ(markers.size(), 2u);
    // Positions count characters from zero: five letters and a space come before the second word,
    // which gives 6, where UTF-8 bytes would give 11. The unchecked cast relies on text predicates
    // leaving spot markers.
    EXPECT_EQ(static_cast<TSpotQuestionMarker&>(*markers[0]).GetSpotStart(), 6);
    EXPECT_EQ(static_cast<TSpotQuestionMarker&>(*markers[1]).GetSpotStart(), 0);
}

TEST_F(PlainPredicates, NestedTreesCombine)
{
    // (weight 10..20 AND (code 1 OR labels алгебра)) AND NOT-disabled
    auto inner = Tree(false);
    auto tag = std::make_unique<TTagQuestionPredicate>();
    // The question's code is 77, so at first this branch fails and the label branch alone carries
    // the inner OR.
    tag->SetTag(1);
    inner->Add(std::move(tag));
    auto labels = std::make_unique<TLabelQuestionPredicate>();
    labels->GetExpression().SetText("алгебра");
    inner->Add(std::move(labels));
    auto outer = Tree(true);
    outer->Add(Weight(10, 20));
    outer->Add(std::move(inner));
    outer->Add(std::make_unique<TEnabledQuestionPredicate>());
    // Weight 10 lies in 10..20, the label is present and the question is enabled, so all three
    // parts of the outer AND hold.
    EXPECT_TRUE(Holds(*outer));
    // Without labels both branches of the inner OR fail, and that is enough to fail the outer AND.
    question_->ClearLabels();
    EXPECT_FALSE(Holds(*outer));
    // Now the code branch holds while the label branch still fails, so either one can satisfy the
    // OR.
    question_->SetTag(1);
    EXPECT_TRUE(Holds(*outer));
}

// A predicate with no verifier for the question's kind simply does not hold.
TEST(QuestionPredicateVerifiers, AreAskedForTheQuestionsClassAndItsAncestors)
{
    // Ties each verifier to one predicate class and one question class. The plain conditions and
    // the trees are registered once for the base Question, while the text and problem predicates
    // have a verifier for each kind of question listed.
    const struct {
        const char* verifier;
        const char* predicate;
        const char* question;
    } rows[] = {
        {"TruePredicateVerifierForQuestion", "TrueQuestionPredicate", "Question"},
        {"AndOrPredicateVerifierForQuestion", "AndOrQuestionPredicate", "Question"},
        {"WeightPredicateVerifierForQuestion", "WeightQuestionPredicate", "Question"},
        {"TypePredicateVerifierForQuestion", "TypeQuestionPredicate", "Question"},
        {"ModifierPredicateVerifierForQuestion", "ModifierQuestionPredicate", "Question"},
        {"TagPredicateVerifierForQuestion", "TagQuestionPredicate", "Question"},
        {"EnabledPredicateVerifierForQuestion", "EnabledQuestionPredicate", "Question"},
        {"DisabledPredicateVerifierForQuestion", "DisabledQuestionPredicate", "Question"},
        {"LabelPredicateVerifierForQuestion", "LabelQuestionPredicate", "Question"},
        {"TextPredicateVerifierForPaperQuestion", "TextQuestionPredicate", "PaperQuestion"},
        {"TextPredicateVerifierForTestQuestion", "TextQuestionPredicate", "TestQuestion"},
        {"TextPredicateVerifierForArrangeQuestion", "TextQuestionPredicate", "ArrangeQuestion"},
        {"TextPredicateVerifierForBindQuestion", "TextQuestionPredicate", "BindQuestion"},
        {"TextPredicateVerifierForSequenceQuestion", "TextQuestionPredicate", "SequenceQuestion"},
        {"TextPredicateVerifierForSimpleQuestion", "TextQuestionPredicate", "SimpleQuestion"},
        {"ProblemPredicateVerifierForPaperQuestion", "ProblemQuestionPredicate", "PaperQuestion"},
        {"ProblemPredicateVerifierForTestQuestion", "ProblemQuestionPredicate", "TestQuestion"},
        {"ProblemPredicateVerifierForArrangeQuestion", "ProblemQuestionPredicate",
         "ArrangeQuestion"},
        {"ProblemPredicateVerifierForBindQuestion", "ProblemQuestionPredicate", "BindQuestion"},
        {"ProblemPredicateVerifierForSequenceQuestion", "ProblemQuestionPredicate",
         "SequenceQuestion"},
        {"ProblemPredicateVerifierForSimpleQuestion", "ProblemQuestionPredicate", "SimpleQuestion"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.verifier);
        const TClassDescriptor& d = ClassRegistry().GetDescriptor(row.verifier);
        // The pairing is read from the registry's category values; the inheritance check after it
        // makes sure that the registered class really is a verifier.
        const TCategoryDescriptor& c = d.FindCategory(kQuestionPredicateVerifierCategory);
        EXPECT_EQ(c.ValueOf("PredicateClass"), row.predicate);
        EXPECT_EQ(c.ValueOf("QuestionClass"), row.question);
        EXPECT_TRUE(ClassRegistry()
                        .QueryClass(row.verifier)
                        .InheritsFrom(TQuestionPredicateVerifier::StaticClass()));
    }
    // The free-answer question's text is searched through its paper too.
    TSimpleQuestion simple;
    simple.GetQuestion().SetText("Столица России?");
    TQuestionMarkerList markers;
    // The search ignores case, Cyrillic included: the lower-case word finds the capitalised one.
    // The single marker is of the paper class, although the question is a TSimpleQuestion.
    EXPECT_TRUE(Text("россии")->Matches(simple, markers));
    EXPECT_THAT(ClassesOf(markers), ElementsAre("TContentPaperQuestionMarker"));
}

}  // namespace
