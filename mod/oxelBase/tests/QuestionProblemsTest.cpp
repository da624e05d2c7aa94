// The authoring check: a table of faulty questions, each showing one problem (or the listed
// ones, in the order they are reported), and well-formed questions of every kind that show
// none.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "mod/oxelBase/ArrangeQuestion.h"
#include "mod/oxelBase/BindQuestion.h"
#include "mod/oxelBase/QuestionPredicates.h"
#include "mod/oxelBase/SequenceQuestion.h"
#include "mod/oxelBase/SimpleQuestion.h"
#include "mod/oxelBase/tests/ChoiceKit.h"
#include "mod/oxelBase/tests/ListKit.h"
#include "mod/oxelBase/tests/SearchKit.h"

using namespace choicekit;
using listkit::Fill;

namespace {

using namespace searchkit;

// These texts are compared whole with what the predicate reports, so a change of wording there has
// to be repeated here. The item text message serves classification, matching and ordering; the one
// about too few items serves matching and ordering.
const char kNoQuestionText[] = "Не задан текст вопроса.";
const char kNoItemText[] = "Не задан текст элемента.";
const char kTooFewItems[] = "Недостаточное количество элементов.";
const char kNoPatterns[] = "Не указаны эталоны ответов.";
const char kNoFullPattern[] = "Отсутствует эталон ответа со степенью корректности 100%.";

// A marker described as "plain" must be exactly a TQuestionMarker. Without this check, a marker of
// a derived class that came out as "plain" would pass for one that concerns the whole question.
std::string Place(const TQuestionMarker& m)
{
    const std::string place = MarkerPlace(m);
    if (place == "plain") {
        EXPECT_EQ(m.ClassName(), "TQuestionMarker");
    }
    return place;
}

// "message | place" per problem, in the order found.
std::vector<std::string> Problems(const TQuestion& q)
{
    // The predicate answers twice, by its return value and by the markers it fills in, and the two
    // must agree. Each marker must also have an empty match range, since a problem points to a
    // place and not to a stretch of found text.
    TProblemQuestionPredicate p;
    TQuestionMarkerList markers;
    const bool found = p.Matches(q, markers);
    EXPECT_EQ(found, !markers.empty());
    std::vector<std::string> problems;
    for (const auto& m : markers) {
        EXPECT_EQ(m->GetMatchStart(), 0);
        EXPECT_EQ(m->GetMatchLength(), 0);
        problems.push_back(m->GetText() + " | " + Place(*m));
    }
    return problems;
}

// Has to build the same "message | place" form as Problems, separator included, because the rows
// are compared with its output as plain strings.
std::string At(const char* message, const std::string& place)
{
    return std::string(message) + " | " + place;
}

// ---- well-formed questions of each kind, which the rows then spoil

std::unique_ptr<TTestQuestion> GoodChoice()
{
    return MakeChoice("Сколько будет 2 + 2?", {{"3"}, {"4", true}, {"5"}});
}

// Each title yields one category with one item, numbered on across the categories: "элемент 0",
// "элемент 1". An item that a row adds to a category is therefore at index 1 there. Passing an
// empty title is how rows make a category without one.
std::unique_ptr<TArrangeQuestion> GoodArrange(std::initializer_list<const char*> titles = {"Звери",
                                                                                           "Птицы"})
{
    auto q = std::make_unique<TArrangeQuestion>();
    q->GetQuestion().SetText("Разделите");
    int n = 0;
    for (const char* title : titles) {
        auto category = std::make_unique<TArrangeCategory>();
        category->Title().Content().SetText(title);
        category->Data().Add(listkit::Item("элемент " + std::to_string(n++)));
        q->AddCategory(std::move(category));
    }
    return q;
}

// The lists pair up by index, and right items beyond the number of left ones are extras. With two
// on the left and three on the right, right item 2 is the extra.
std::unique_ptr<TBindQuestion> GoodBind(std::initializer_list<std::string> left = {"1", "2"},
                                        std::initializer_list<std::string> right = {"один", "два"})
{
    auto q = std::make_unique<TBindQuestion>();
    q->GetQuestion().SetText("Соедините");
    Fill(q->GetLeft(), left);
    Fill(q->GetRight(), right);
    return q;
}

// The distractors are a list of their own, empty by default, with their own numbering from 0.
std::unique_ptr<TSequenceQuestion> GoodSequence(std::initializer_list<std::string> items = {"а",
                                                                                            "б"},
                                                std::initializer_list<std::string> trash = {})
{
    auto q = std::make_unique<TSequenceQuestion>();
    q->GetQuestion().SetText("Упорядочите");
    Fill(q->GetSequence(), items);
    Fill(q->GetTrash(), trash);
    return q;
}

std::unique_ptr<TSimpleQuestion> GoodSimple(std::vector<std::unique_ptr<TTextPattern>> patterns)
{
    auto q = std::make_unique<TSimpleQuestion>();
    q->GetQuestion().SetText("Столица России?");
    for (auto& p : patterns)
        q->GetRightAnswer().Add(std::move(p));
    return q;
}

// Takes the patterns as a pack because unique_ptrs cannot be copied out of an initializer list,
// and because their classes may differ. The comma fold runs from left to right, so argument order
// becomes pattern order, which the expected "pattern 1" places depend on. An empty pack gives a
// question without patterns.
template <class... P>
std::unique_ptr<TSimpleQuestion> Simple(P... patterns)
{
    std::vector<std::unique_ptr<TTextPattern>> list;
    (list.push_back(std::move(patterns)), ...);
    return GoodSimple(std::move(list));
}

TEST(QuestionProblems, WellFormedQuestionsOfEveryKindShowNone)
{
    std::vector<std::unique_ptr<TQuestion>> questions;
    questions.push_back(GoodChoice());
    questions.push_back(MakeChoice("Какие верны?", {{"а", true}, {"б", true}, {"в"}}));
    questions.push_back(GoodArrange());
    questions.push_back(GoodBind());
    // One left item is enough here because an extra on the right leaves something to choose
    // between; the table holds the same case without the extra as a fault.
    questions.push_back(GoodBind({"1"}, {"один", "лишний"}));
    questions.push_back(GoodSequence());
    // Likewise, a single sequence item is accepted once there is a distractor beside it.
    questions.push_back(GoodSequence({"только"}, {"лишний"}));
    // The qualities fall from full to 0.5, which satisfies both the order check and the demand for
    // a full answer.
    questions.push_back(Simple(Basic("Москва"), RegExp("г\\.?\\s*Москва", 0.5f)));
    for (const auto& q : questions) {
        SCOPED_TRACE(q->ClassName());
        EXPECT_TRUE(Problems(*q).empty()) << ::testing::PrintToString(Problems(*q));
    }
}

// A row stores a function instead of a finished question: filling the vector from a braced list
// copies the rows, and a unique_ptr member could not be copied. The problems are the complete
// expected list in order, so an empty list marks a borderline question that must show none.
struct FaultyQuestion {
    const char* name;
    std::function<std::unique_ptr<TQuestion>()> make;
    std::vector<std::string> problems;
};

TEST(QuestionProblems, EachFaultIsFoundInTheOrderOfTheChecks)
{
    const std::vector<FaultyQuestion> rows = {
        // ---- the question text (every paper-based kind), reported before the kind's own
        {"no question text",
         [] {
             auto q = GoodChoice();
             // Spaces and a carriage return alone count as no text.
             q->GetQuestion().SetText(" \r ");
             return q;
         },
         {At(kNoQuestionText, "content")}},
        {"no question text and one option",
         [] {
             // Two faults at once show the order: the question text is reported before the number
             // of options.
             return MakeChoice("", {{"да", true}});
         },
         {At(kNoQuestionText, "content"), At("Количество вариантов ответов менее 2.", "plain")}},
        // ---- multiple choice
        {"one option",
         [] {
             return MakeChoice("?", {{"да", true}});
         },
         {At("Количество вариантов ответов менее 2.", "plain")}},
        {"no options",
         [] { return MakeChoice("?", {}); },
         {At("Количество вариантов ответов менее 2.", "plain")}},
        {"empty option",
         [] {
             // Places count from 0, so the empty middle option is answer 1.
             return MakeChoice("?", {{"а", true}, {""}, {"в"}});
         },
         {At("Не задан текст варианта ответа.", "answer 1")}},
        {"no right option",
         [] {
             return MakeChoice("?", {{"а"}, {"б"}});
         },
         {At("Не указан правильный вариант ответа.", "plain")}},
        {"every option right",
         [] {
             return MakeChoice("?", {{"а", true}, {"б", true}});
         },
         {At("Все варианты ответов отмечены как правильные.", "plain")}},
        {"no-correct-answer option right with others",
         [] {
             // Options 2 and 3 are both negative and right beside the ordinary right option 0, yet
             // only the first of them is reported. Option 1 is left wrong, so that the report
             // about every option being right does not join in.
             return MakeChoice("?", {{"а", true},
                                     {"б"},
                                     {"нет верного", true, tafNegative | tafFixed},
                                     {"и тут нет", true, tafNegative}});
         },
         {At("Вариант \"Верных ответов нет\" отмечен как правильный совместно с другими "
             "вариантами.",
             "answer 2")}},
        {"no-correct-answer option right alone",
         [] {
             // The same flag is no fault when the negative option is the only right one.
             return MakeChoice("?", {{"а"}, {"нет верного", true, tafNegative}});
         },
         {}},
        {"empty option and no right option",
         [] {
             return MakeChoice("?", {{"a"}, {""}});
         },
         {At("Не задан текст варианта ответа.", "answer 1"),
          At("Не указан правильный вариант ответа.", "plain")}},
        // ---- classification
        {"category without title",
         [] {
             // The second number of the place is the item within the category, and -1 there stands
             // for the title.
             return GoodArrange({"Звери", ""});
         },
         {At("Не задано название категории.", "item 1 -1")}},
        {"empty item",
         [] {
             auto q = GoodArrange();
             q->GetCategories(0).Data().Add(listkit::Item(""));
             return q;
         },
         {At(kNoItemText, "item 0 1")}},
        {"one category",
         [] { return GoodArrange({"Звери"}); },
         {At("Количество категорий менее 2.", "plain")}},
        {"no items",
         [] {
             // Both categories are emptied, yet the expected result is a single report for the
             // whole question.
             auto q = GoodArrange();
             q->GetCategories(0).Data().Clear();
             q->GetCategories(1).Data().Clear();
             return q;
         },
         {At("Не заданы элементы.", "plain")}},
        {"title and items per category, then the counts",
         [] {
             // Category 0 has a blank title, a filled item 0 and a blank item 1, and it is the
             // only category. The title comes first, then the item, and the count of categories
             // last.
             auto q = GoodArrange({""});
             q->GetCategories(0).Data().Add(listkit::Item(" "));
             return q;
         },
         {At("Не задано название категории.", "item 0 -1"), At(kNoItemText, "item 0 1"),
          At("Количество категорий менее 2.", "plain")}},
        // ---- matching
        {"empty left item",
         [] {
             return GoodBind({"1", ""}, {"один", "два"});
         },
         {At(kNoItemText, "left 1")}},
        {"empty right extra",
         [] {
             return GoodBind({"1", "2"}, {"один", "два", ""});
         },
         {At(kNoItemText, "right 2")}},
        {"empty items pair by pair",
         [] {
             // Left 1 and right 1 are filled, so only pair 0 and the extra at right 2 are
             // reported, with the left side of the pair first.
             return GoodBind({"", "2"}, {"", "два", ""});
         },
         {At(kNoItemText, "left 0"), At(kNoItemText, "right 0"), At(kNoItemText, "right 2")}},
        {"no left items",
         [] {
             // Two right items do not make up for an empty left list.
             return GoodBind({}, {"один", "два"});
         },
         {At(kTooFewItems, "plain")}},
        {"one pair and nothing else",
         [] { return GoodBind({"1"}, {"один"}); },
         {At(kTooFewItems, "plain")}},
        {"one left item shown without extras",
         [] {
             auto q = GoodBind({"1", "2"}, {"один", "два", "три"});
             q->SetLeftItemsUsed(1);
             // This setting is all that separates the row from the next one. Two left items are
             // stored, but with one used and the extra left out the question counts as too small.
             q->SetRightExtraItemsUsed(-1);
             return q;
         },
         {At(kTooFewItems, "plain")}},
        {"one left item shown with all extras",
         [] {
             auto q = GoodBind({"1", "2"}, {"один", "два", "три"});
             // The extras keep their default here, so "три" is shown beside the single pair, and
             // that is enough.
             q->SetLeftItemsUsed(1);
             return q;
         },
         {}},
        // ---- ordering
        {"empty sequence item",
         [] {
             return GoodSequence({"а", ""});
         },
         {At(kNoItemText, "sequence 1")}},
        {"empty distractor",
         [] {
             // The place is counted within the distractors, so this is trash 0 even though two
             // sequence items come before it.
             return GoodSequence({"а", "б"}, {"", "в"});
         },
         {At(kNoItemText, "trash 0")}},
        {"no sequence items",
         [] {
             // Distractors alone are no sequence, however many there are.
             return GoodSequence({}, {"в", "г"});
         },
         {At(kTooFewItems, "plain")}},
        {"one item alone", [] { return GoodSequence({"а"}); }, {At(kTooFewItems, "plain")}},
        {"one of three shown, no distractors",
         [] {
             auto q = GoodSequence({"а", "б", "в"});
             // Three items are stored, but the check goes by how many are shown: one, with no
             // distractor, is too few.
             q->SetSequenceItemsUsed(1);
             return q;
         },
         {At(kTooFewItems, "plain")}},
        {"items before distractors before the count",
         [] { return GoodSequence({""}, {""}); },
         {At(kNoItemText, "sequence 0"), At(kNoItemText, "trash 0")}},
        // ---- free answer
        {"no reference answers",
         [] { return Simple(); },
         {At(kNoPatterns, "plain"), At(kNoFullPattern, "plain")}},
        {"blank reference answer",
         [] { return Simple(Basic("Москва"), Basic(" \t ", 0.5f)); },
         {At("Не задан текст эталона ответа.", "pattern 1")}},
        {"qualities rising",
         [] { return Simple(Basic("а", 0.5f), Basic("б", 1)); },
         {At("Эталоны ответов расположены не в порядке убывания степени корректности.",
             "pattern 1")}},
        {"qualities rising twice, reported once",
         [] { return Simple(Basic("а"), Basic("б", 0.2f), RegExp("в", 0.5f), Basic("г", 0.7f)); },
         {At("Эталоны ответов расположены не в порядке убывания степени корректности.",
             "pattern 2")}},
        {"no full answer", [] { return Simple(Basic("а", 0.5f)); }, {At(kNoFullPattern, "plain")}},
        {"a pattern of another class counts as full",
         [] {
             // The composite holds only a 0.3 pattern and follows one of 0.5. Still neither the
             // missing full answer nor a rise in quality is expected, so its parts do not count
             // for these checks.
             auto composite = std::make_unique<TCompositeTextPattern>();
             composite->Add(Basic("x", 0.3f));
             return Simple(Basic("а", 0.5f), std::move(composite));
         },
         {}},
        // The check the editor adds: an expression that does not compile.
        {"broken regular expression",
         [] { return Simple(Basic("Москва"), RegExp("(Моск", 0.5f)); },
         {At("Ошибка обработки регулярного выражения: Ошибка расстановки скобок (позиция 5)",
             "pattern 1")}},
        {"unsupported back reference",
         [] { return Simple(RegExp("(а)\\9")); },
         {At("Ошибка обработки регулярного выражения: Ссылка \"\\9\" не поддерживается.",
             "pattern 0")}},
        {"broken expression inside a composite",
         [] {
             // The fault lies in a nested pattern, but the expected place is that of the composite
             // in the question, pattern 1. The position 6 in the message equals the length of the
             // expression in characters, with "я" counted as one.
             auto composite = std::make_unique<TCompositeTextPattern>();
             composite->Add(RegExp("я{2,1}"));
             return Simple(Basic("а"), std::move(composite));
         },
         {At("Ошибка обработки регулярного выражения: В повторителе {n,m} n не должно "
             "превосходить m (позиция 6)",
             "pattern 1")}},
        {"blank expression reported once",
         [] { return Simple(Basic("а"), RegExp("", 0.5f)); },
         {At("Не задан текст эталона ответа.", "pattern 1")}},
        {"every check in order",
         [] { return Simple(Basic("", 0.5f), RegExp("+", 0.7f)); },
         {At("Не задан текст эталона ответа.", "pattern 0"),
          At("Ошибка обработки регулярного выражения: Отсутствует аргумент повторителя "
             "(позиция 1)",
             "pattern 1"),
          At("Эталоны ответов расположены не в порядке убывания степени корректности.",
             "pattern 1"),
          At(kNoFullPattern, "plain")}},
    };
    for (const FaultyQuestion& row : rows) {
        // Names the row in any failure below. The question is built after this line, so a failure
        // while building it is traced to its row as well.
        SCOPED_TRACE(row.name);
        const std::unique_ptr<TQuestion> q = row.make();
        // Comparing whole vectors checks the texts, the places, the order and that nothing more
        // was reported.
        EXPECT_EQ(Problems(*q), row.problems);
    }
}

// A broken expression is found again after it was mended, and a mended one is kept compiled.
TEST(QuestionProblems, TheExpressionCheckFollowsTheAuthorsEdits)
{
    auto q = Simple(RegExp("Моск(ва"));
    EXPECT_EQ(Problems(*q).size(), 1u);
    // Refers to the pattern inside the question, so the edit below changes what the next check
    // sees. The cast throws if the pattern is of another class.
    auto& pattern = dynamic_cast<TRegExpTextPattern&>(q->GetRightAnswer().GetPatterns(0));
    EXPECT_FALSE(pattern.IsCompiled());
    // Closes the bracket and makes the group optional, so the expression compiles. Without a new
    // check after the edit, the earlier fault would still be reported.
    pattern.SetRegExp("Моск(ва)?");
    EXPECT_TRUE(Problems(*q).empty());
    EXPECT_TRUE(pattern.IsCompiled());
    // The capital "М" of the expression matches the small one in the answer, so case does not
    // matter here, and the match earns the full value of 1.
    EXPECT_EQ(pattern.GetValue("москва"), 1);
}

}  // namespace
