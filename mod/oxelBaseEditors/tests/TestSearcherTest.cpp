// The search engine without a screen: which questions an update examines again, how the kept
// results merge with the test by tag, and what a failing condition leaves behind.

#include <gtest/gtest.h>

#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/QuestionPredicates.h"
#include "mod/oxelBaseEditors/TestSearcher.h"
#include "mod/oxelBaseEditors/tests/SearchStubs.h"
#include "testing/ExceptionMessage.h"

namespace {

using searchtest::AddQuestion;
using TagList = std::vector<int64_t>;

// Starts with five questions tagged 1 to 5 in order. The labels decide what the counting predicate
// finds: "hit" gives one marker, "two" gives two and "miss" none, so tags 1, 3 and 5 match with 1
// + 2 + 1 = 4 markers.
class TestSearcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* label : {"hit", "miss", "two", "miss", "hit"})
            AddQuestion(test, "Вопрос", {label});
        // The counter is static and carries over from earlier tests, so it must be back at zero
        // before a searcher is built.
        TCountingQuestionPredicate::Examined() = 0;
    }
    // Takes a zero-based position, not a tag: Q(3) is tag 4 as long as nothing has been moved or
    // deleted.
    TQuestion& Q(int flat) { return test.GetSection().GetFlatQuestions(flat); }
    // Keeps the order of the searcher's entries. An entry without markers is a question that was
    // examined and did not match; matchingOnly leaves those out.
    static TagList Tags(const TTestSearcher& s, bool matchingOnly)
    {
        TagList tags;
        for (const auto& e : s.Results())
            if (!matchingOnly || !e->Markers.empty())
                tags.push_back(e->Tag);
        return tags;
    }

    ToxTest test;
    TCountingQuestionPredicate predicate;
};

TEST_F(TestSearcherTest, OnlyNewAndChangedQuestionsAreExamined)
{
    // The constructor already searches, so five examinations are counted before the first Update.
    TTestSearcher searcher(test, predicate);
    EXPECT_EQ(TCountingQuestionPredicate::Examined(), 5);
    EXPECT_EQ(Tags(searcher, true), (TagList{1, 3, 5}));
    EXPECT_EQ(searcher.MarkerCount(), 4);  // "two" has two markers

    EXPECT_FALSE(searcher.Update());
    EXPECT_EQ(TCountingQuestionPredicate::Examined(), 5);

    Q(1).SetPoints(7);  // a change that keeps it unmatched shows nothing new
    EXPECT_FALSE(searcher.Update());
    EXPECT_EQ(TCountingQuestionPredicate::Examined(), 6);

    Q(3).SetLabels({"hit"});
    AddQuestion(test, "Новый", {"two"});
    EXPECT_TRUE(searcher.Update());
    // One relabelled question and one new one are examined: 6 + 2 = 8.
    EXPECT_EQ(TCountingQuestionPredicate::Examined(), 8);
    EXPECT_EQ(Tags(searcher, true), (TagList{1, 3, 4, 5, 6}));
    // Tag 4 now adds one marker and tag 6 adds two: 4 + 1 + 2 = 7.
    EXPECT_EQ(searcher.MarkerCount(), 7);

    // Moving reorders without examining anything.
    test.GetSection().MoveQuestion(0, 4);
    // A move alone counts as a change, since the entries' flat indexes shift: by position the tags
    // are now 2, 3, 4, 5, 1, 6.
    EXPECT_TRUE(searcher.Update());
    EXPECT_EQ(TCountingQuestionPredicate::Examined(), 8);
    EXPECT_EQ(searcher.FindByTag(1)->FlatIndex, 4);
    EXPECT_EQ(searcher.FindByTag(2)->FlatIndex, 0);
}

TEST_F(TestSearcherTest, ResultsMergeWithTheTestByTag)
{
    struct TCase {
        const char* name;
        // Gets the searcher as well, because an exclusion is set there and not in the test.
        std::function<void(ToxTest&, TTestSearcher&)> edit;
        bool changed;
        TagList tags;      // examined questions
        TagList matching;  // those with markers
    };
    // The lists are in tag order, not position order, which is why "moved" still expects 1 to 5.
    // Adding or deleting an unmatched question reports a change too: in "new unmatched" only the
    // examined tags grow.
    const TCase cases[] = {
        {"nothing", [](ToxTest&, TTestSearcher&) {}, false, {1, 2, 3, 4, 5}, {1, 3, 5}},
        {"new matching",
         [](ToxTest& t, TTestSearcher&) { AddQuestion(t, "Н", {"hit"}); },
         true,
         {1, 2, 3, 4, 5, 6},
         {1, 3, 5, 6}},
        {"new unmatched",
         [](ToxTest& t, TTestSearcher&) { AddQuestion(t, "Н", {}); },
         true,
         {1, 2, 3, 4, 5, 6},
         {1, 3, 5}},
        {"changed to a match",
         [](ToxTest& t, TTestSearcher&) { t.GetSection().GetQuestions(1).SetLabels({"hit"}); },
         true,
         {1, 2, 3, 4, 5},
         {1, 2, 3, 5}},
        {"changed out of a match",
         [](ToxTest& t, TTestSearcher&) { t.GetSection().GetQuestions(0).SetLabels({}); },
         true,
         {1, 2, 3, 4, 5},
         {3, 5}},
        {"deleted first",
         [](ToxTest& t, TTestSearcher&) { t.GetSection().DeleteQuestion(0); },
         true,
         {2, 3, 4, 5},
         {3, 5}},
        {"deleted last",
         [](ToxTest& t, TTestSearcher&) { t.GetSection().DeleteQuestion(4); },
         true,
         {1, 2, 3, 4},
         {1, 3}},
        {"deleted unmatched in the middle",
         [](ToxTest& t, TTestSearcher&) { t.GetSection().DeleteQuestion(1); },
         true,
         {1, 3, 4, 5},
         {1, 3, 5}},
        {"moved",
         [](ToxTest& t, TTestSearcher&) { t.GetSection().MoveQuestion(4, 0); },
         true,
         {1, 2, 3, 4, 5},
         {1, 3, 5}},
        {"excluded",
         [](ToxTest&, TTestSearcher& s) { s.SetExcludedTag(3); },
         true,
         {1, 2, 4, 5},
         {1, 5}},
        {"excluded and new",
         [](ToxTest& t, TTestSearcher& s) {
             // The new question has tag 6 and is excluded before Update sees it, so nothing enters
             // the results and Update returns false.
             s.SetExcludedTag(AddQuestion(t, "Н", {"hit"}).GetTag());
         },
         false,
         {1, 2, 3, 4, 5},
         {1, 3, 5}},
    };
    for (const TCase& c : cases) {
        // A fresh test for each case keeps the edits apart and gives the same tags 1 to 5 to start
        // from.
        ToxTest t;
        for (const char* label : {"hit", "miss", "two", "miss", "hit"})
            AddQuestion(t, "Вопрос", {label});
        TTestSearcher searcher(t, predicate);
        c.edit(t, searcher);
        EXPECT_EQ(searcher.Update(), c.changed) << c.name;
        EXPECT_EQ(Tags(searcher, false), c.tags) << c.name;
        EXPECT_EQ(Tags(searcher, true), c.matching) << c.name;
        // Recounts from the entries, so a total that was not adjusted for a removed or changed
        // entry shows up. For "deleted first" the count falls from 4 to 3.
        int markers = 0;
        for (const auto& e : searcher.Results())
            markers += static_cast<int>(e->Markers.size());
        EXPECT_EQ(searcher.MarkerCount(), markers) << c.name;
    }
}

TEST_F(TestSearcherTest, ExclusionEndsWithTheNextUpdate)
{
    TTestSearcher searcher(test, predicate);
    searcher.SetExcludedTag(AddQuestion(test, "Н", {"hit"}).GetTag());
    EXPECT_FALSE(searcher.Update());
    EXPECT_EQ(searcher.FindByTag(6), nullptr);
    // No question has the tag -1, so this lifts the exclusion. The results follow only at the next
    // Update, which then reports tag 6 as new.
    searcher.SetExcludedTag(-1);
    EXPECT_TRUE(searcher.Update());
    ASSERT_NE(searcher.FindByTag(6), nullptr);
    EXPECT_EQ(searcher.FindByTag(6)->Markers.size(), 1u);
}

TEST_F(TestSearcherTest, MatchWithoutMarkersShowsTheQuestionText)
{
    test.GetSection().GetQuestions(0).SetLabels({});
    TTrueQuestionPredicate all;
    TTestSearcher searcher(test, all);
    ASSERT_EQ(searcher.Results().size(), 5u);
    for (const auto& e : searcher.Results()) {
        // A match that yields no marker of its own gets one with the question's text and length 0,
        // so code that tests Markers.empty() still sees it as a match.
        ASSERT_EQ(e->Markers.size(), 1u);
        EXPECT_EQ(e->Markers[0]->GetText(), "Вопрос");
        EXPECT_EQ(e->Markers[0]->GetMatchLength(), 0);
    }
    // The tags here run from 1 to 5; a tag below and one above that range both give null.
    EXPECT_EQ(searcher.FindByTag(0), nullptr);
    EXPECT_EQ(searcher.FindByTag(99), nullptr);
}

TEST_F(TestSearcherTest, FailingConditionEmptiesTheResults)
{
    TTestSearcher searcher(test, predicate);
    Q(2).SetLabels({"boom"});
    // The exception reaches the caller of Update, and the earlier matches for tags 1, 3 and 5 are
    // dropped as well, not left half updated.
    EXPECT_EQ(MessageOf([&] { searcher.Update(); }), "Сбой условия.");
    EXPECT_TRUE(searcher.Results().empty());
    EXPECT_EQ(searcher.MarkerCount(), 0);
    // Once the question is mended the next update finds everything again.
    Q(2).SetLabels({"hit"});
    EXPECT_TRUE(searcher.Update());
    EXPECT_EQ(Tags(searcher, true), (TagList{1, 3, 5}));

    Q(0).SetLabels({"boom"});
    // The constructor runs the search itself, so the same exception leaves it and no searcher
    // comes into being.
    EXPECT_EQ(MessageOf([&] { TTestSearcher failing(test, predicate); }), "Сбой условия.");
}

TEST_F(TestSearcherTest, TheSearcherKeepsItsOwnCopyOfTheCondition)
{
    TTextQuestionPredicate text;
    text.SetText("вопрос");
    TTestSearcher searcher(test, text);
    text.SetText("нет такого");
    // The edit makes the next Update examine tag 1 again. With the caller's new text it would drop
    // out; it stays because the text given at construction is still in use.
    Q(0).SetPoints(3);
    searcher.Update();
    EXPECT_EQ(Tags(searcher, true), (TagList{1, 2, 3, 4, 5}));
}

}  // namespace
