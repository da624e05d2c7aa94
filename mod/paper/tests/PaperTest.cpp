// Structure, change notification and text operations of papers.

#include <gtest/gtest.h>

#include "mod/paper/tests/PaperTestUtil.h"
#include "tech/core/Exceptions.h"

namespace {

// Counts both kinds of notification of one paper, so that a test can tell observers, which wait
// for the end of an update block, from OnChange, which does not.
class PaperNotifyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        paper.AddObserver(observer);
        // The handler also checks that the paper passes itself as the sender.
        paper.OnChange = [this](TObject& sender) {
            EXPECT_EQ(&sender, &paper);
            ++onChange;
        };
    }
    // Observer calls and OnChange calls since the last call.
    std::pair<int, int> Take()
    {
        std::pair<int, int> result{observer.Count, onChange};
        observer.Count = 0;
        onChange = 0;
        return result;
    }

    TPaper paper;
    TCountingObserver observer;
    int onChange = 0;
};

TEST_F(PaperNotifyTest, EachChangeRaisesVersionByOne)
{
    // A new paper starts at version 1, which the absolute version numbers in these tests rely on.
    EXPECT_EQ(paper.Version(), 1);
    paper.Changed();
    EXPECT_EQ(paper.Version(), 2);
    paper.AddObject(std::make_unique<TTPO>("a"));
    EXPECT_EQ(paper.Version(), 3);
    EXPECT_EQ(Take(), std::make_pair(2, 2));
}

TEST_F(PaperNotifyTest, UpdateBlockNotifiesObserversOnceAndOnChangeEveryTime)
{
    paper.BeginUpdate();
    paper.BeginUpdate();
    paper.Changed();
    paper.Changed();
    paper.EndUpdate();
    // One of the two nested blocks is still open here, so this change is held back from observers
    // as well.
    paper.Changed();
    // OnChange came at once for each of the three changes, while the observer has heard nothing
    // yet.
    EXPECT_EQ(Take(), std::make_pair(0, 3));
    // Closing the outermost block gives observers one call for all three changes and does not
    // repeat OnChange. The version counted each change: 1 + 3 = 4.
    paper.EndUpdate();
    EXPECT_EQ(Take(), std::make_pair(1, 0));
    EXPECT_EQ(paper.Version(), 4);

    paper.BeginUpdate();
    paper.EndUpdate();
    EXPECT_EQ(Take(), std::make_pair(0, 0));  // nothing changed in the block
    // An EndUpdate without a matching BeginUpdate is an assertion failure.
    EXPECT_THROW(paper.EndUpdate(), EAssertionFailed);
}

TEST_F(PaperNotifyTest, CompoundOperationsNotifyObserversOnce)
{
    // The operations run in this order on one paper, each on what the last one left. After the
    // replacement it is [a]|[x]|[y]|[cd], so merging at 0 meets a run and a break and changes
    // nothing, and removing object 1 then joins a and x.
    const std::function<void()> operations[] = {
        [&] { paper.SetText("a\rb\rc"); },
        [&] { paper.AppendText("d"); },
        [&] { paper.ReplaceText("b", "x\ry"); },
        [&] { paper.MergeTextObjects(0); },
        [&] { paper.RemoveAndMerge(&paper.GetObjects(1)); },
        [&] { paper.ClearSourceData(); },
        [&] { paper.Clear(); },
    };
    paper.AddObject(MakePicture());
    // Discards the notification from adding the picture, which would otherwise be counted for the
    // first operation.
    Take();
    for (const auto& operation : operations) {
        const int64_t before = paper.Version();
        operation();
        // An operation may raise the version several times but must reach observers once, and not
        // at all when it changed nothing.
        EXPECT_EQ(Take().first, paper.Version() != before ? 1 : 0);
    }
}

TEST_F(PaperNotifyTest, ClearOfEmptyPaperIsSilent)
{
    paper.Clear();
    EXPECT_EQ(Take(), std::make_pair(0, 0));
    EXPECT_EQ(paper.Version(), 1);
}

TEST_F(PaperNotifyTest, RemovedObserverIsNotCalled)
{
    TCountingObserver second;
    paper.AddObserver(second);
    paper.RemoveObserver(observer);
    paper.RemoveObserver(observer);  // absent: no effect
    paper.Changed();
    EXPECT_EQ(observer.Count, 0);
    EXPECT_EQ(second.Count, 1);
}

TEST_F(PaperNotifyTest, ObjectsTellTheirPaper)
{
    auto& run = static_cast<TTPO&>(paper.AddObject(std::make_unique<TTPO>("a")));
    // Clears the counts from adding the run, so that only SetText is measured.
    Take();
    run.SetText("a");  // same text: no change
    EXPECT_EQ(Take(), std::make_pair(0, 0));
    run.SetText("b");
    EXPECT_EQ(Take(), std::make_pair(1, 1));

    TTPO free("x");
    free.SetText("y");  // no paper, nothing to tell
    EXPECT_EQ(free.Paper(), nullptr);
}

TEST(PaperTest, InsertDeleteAndIndices)
{
    TPaper paper;
    BuildPaper(paper, "b|");
    TPaperObject& first = paper.Insert(std::make_unique<TTPO>("a"), 0);
    EXPECT_EQ(first.Paper(), &paper);
    EXPECT_EQ(DescribePaper(paper), "[a][b]|");
    EXPECT_EQ(paper.GetObjects(2).GetIndex(), 2);

    // Valid insert positions run from 0 to the object count, here 3, where the object is appended;
    // 4 is already outside.
    EXPECT_THROW(paper.Insert(std::make_unique<TLPO>(), 4), EAssertionFailed);
    EXPECT_THROW(paper.GetObjects(3), EAssertionFailed);
    EXPECT_THROW(paper.GetObjects(-1), EAssertionFailed);
    EXPECT_THROW(paper.Delete(3), EAssertionFailed);
    // The refused calls left the list as it was.
    EXPECT_EQ(paper.GetObjectCount(), 3);

    TLPO orphan;
    EXPECT_THROW(orphan.GetIndex(), EAssertionFailed);

    paper.Delete(1);
    EXPECT_EQ(DescribePaper(paper), "[a]|");
    TTPO stranger("z");
    // Remove ignores an object that is not in the paper, unlike Delete, which asserts on a bad
    // index.
    paper.Remove(&stranger);  // not in the list
    EXPECT_EQ(paper.GetObjectCount(), 2);
    paper.Remove(&paper.GetObjects(1));
    EXPECT_EQ(DescribePaper(paper), "[a]");
}

TEST(PaperTest, RemoveAndMergeJoinsNeighbouringRuns)
{
    struct Case {
        const char* paper;
        int remove;
        const char* expected;
    } const cases[] = {
        {"a|b", 1, "[ab]"}, {"a#b", 1, "[ab]"}, {"a|#b", 1, "[a]#[b]"},
        {"|a", 0, "[a]"},   {"a|", 1, "[a]"},
    };
    // Removing an object joins its neighbours only if both are text runs: in "a|#b" the run a then
    // stands beside a picture and stays apart. Removal at either end leaves one neighbour and
    // nothing to join.
    for (const Case& c : cases) {
        TPaper paper;
        BuildPaper(paper, c.paper);
        paper.RemoveAndMerge(&paper.GetObjects(c.remove));
        EXPECT_EQ(DescribePaper(paper), c.expected) << c.paper;
    }
}

TEST(PaperTest, MergeTextObjectsOnlyJoinsTwoRuns)
{
    TPaper paper;
    paper.AddObject(std::make_unique<TTPO>("a"));
    paper.AddObject(std::make_unique<TTPO>("b"));
    paper.AddObject(std::make_unique<TLPO>());
    const int64_t version = paper.Version();
    paper.MergeTextObjects(1);  // run and break
    paper.MergeTextObjects(2);  // last object
    paper.MergeTextObjects(-1);
    // Positions that cannot be merged are ignored without an error and without a change of
    // version.
    EXPECT_EQ(paper.Version(), version);
    paper.MergeTextObjects(0);
    EXPECT_EQ(DescribePaper(paper), "[ab]|");
}

TEST(PaperTest, LengthTextAndContentCountCharacters)
{
    TPaper paper;
    BuildPaper(paper, "Ёжик|#b");
    // Four letters, a break, a picture and one letter make 7. Letters count as characters, not
    // UTF-8 bytes, and a break or picture counts as one, shown as a space in the text.
    EXPECT_EQ(paper.GetLength(), 7);
    EXPECT_EQ(paper.GetText(), "Ёжик  b");
    EXPECT_TRUE(paper.HasContent());

    TPaper blank;
    EXPECT_TRUE(blank.IsEmpty());
    EXPECT_FALSE(blank.HasContent());
    // Spaces and line breaks alone are not content, although the paper is not empty.
    BuildPaper(blank, " |  ");
    EXPECT_FALSE(blank.HasContent());
    blank.AddObject(MakePicture());
    EXPECT_TRUE(blank.HasContent());
}

TEST(PaperTest, CloneAndAssignCopyObjects)
{
    TPaper paper;
    BuildPaper(paper, "a|#");
    std::unique_ptr<TPaperObject> copy = paper.GetObjects(0).Clone();
    // A clone belongs to no paper until it is added to one.
    EXPECT_EQ(copy->Paper(), nullptr);
    EXPECT_EQ(static_cast<TTPO&>(*copy).Text(), "a");

    TTPO run("x");
    // Assigning between different kinds of objects, here a break to a run, is asserted.
    EXPECT_THROW(run.Assign(paper.GetObjects(1)), EAssertionFailed);

    TPaper other;
    other.SetText("old");
    other.Assign(paper);
    EXPECT_EQ(DescribePaper(other), "[a]|#");
    EXPECT_TRUE(other.SameAs(paper));
    // Changing the copy makes the two differ, so Assign copied the objects and does not share
    // them.
    static_cast<TTPO&>(other.GetObjects(0)).SetText("b");
    EXPECT_FALSE(other.SameAs(paper));
}

TEST(PaperTextTest, SetTextBreaksLinesAtEveryLineEnd)
{
    // CR LF, LF (text pasted from other programs here) and CR each end one line.
    struct Case {
        const char* text;
        const char* expected;
    } const cases[] = {
        {"a\r\n\r\nb", "[a]||[b]"},
        {"first\nsecond", "[first]|[second]"},
        {"a\rb", "[a]|[b]"},
        {"a\n\nb", "[a]||[b]"},
        {"a\n\r\nb", "[a]||[b]"},
        {"a\r\rb", "[a]||[b]"},
        {"\n\r", "||"},
        {"", ""},
        {"\r", "|"},
        {"a\r", "[a]|"},
        {"a\n", "[a]|"},
        {"\ta\x01 b\r\nв", "[a b]|[в]"},
    };
    // Each line end gives one break and no empty run: "\n\r" is two line ends and so "||", while
    // in "a\n\r\nb" the CR LF pair counts once. Control characters such as the tab and \x01 are
    // dropped.
    for (const Case& c : cases) {
        TPaper paper;
        BuildPaper(paper, "old#");
        paper.SetText(c.text);
        EXPECT_EQ(DescribePaper(paper), c.expected) << c.text;
    }
}

TEST(PaperTextTest, AppendText)
{
    TPaper paper;
    // Even an empty text creates a run when the paper has none at its end; otherwise the text
    // joins the last run, as the next step shows.
    paper.AppendText("");
    EXPECT_EQ(DescribePaper(paper), "[]");
    paper.AppendText("a");
    EXPECT_EQ(DescribePaper(paper), "[a]");
    paper.AddObject(std::make_unique<TLPO>());
    paper.AppendText("");
    EXPECT_EQ(DescribePaper(paper), "[a]|[]");
}

TEST(PaperTextTest, PlainAndClipboardText)
{
    struct Case {
        const char* paper;
        const char* plain;
        const char* clipboard;
    } const cases[] = {
        {"||", " ", "\r\n\r\n"},    {"##", "...", ""},
        {"#|#", "... ...", "\r\n"}, {"a#b", "a...b", "a b"},
        {"a#", "a...", "a"},        {"#a", "...a", " a"},
        {"a|b", "a b", "a\r\nb"},   {"a##b|c", "a...b c", "a b\r\nc"},
    };
    // Plain text shows neighbouring pictures as one "..." and neighbouring breaks as one space.
    // Clipboard text keeps each break as CR LF and gives pictures a single space only where a run
    // follows, so "a##b|c" becomes "a b", CR LF, "c".
    for (const Case& c : cases) {
        TPaper paper;
        BuildPaper(paper, c.paper);
        EXPECT_EQ(paper.GetPlainText(), c.plain) << c.paper;
        EXPECT_EQ(paper.GetClipboardText(), c.clipboard) << c.paper;
    }
}

TEST(PaperTextTest, FindTextGivesCharacterPositions)
{
    struct Case {
        const char* paper;
        const char* search;
        std::vector<int> hits;
    } const cases[] = {
        {"aaaa", "aa", {0, 2}},   {"x#Ab", "ab", {2}},
        {"жЁЖ|ёж", "ЁЖ", {1, 4}},  // Cyrillic letters are one position each
        {"ab|cd", "bc", {}},       // never across runs
        {"abc", "", {}},          {"Яблоко яблоко", "ЯБЛОКО", {0, 7}},
    };
    // Positions count breaks and pictures as one character: in "x#Ab" the match starts at 2.
    // Letter case is ignored and matches do not overlap, so "aa" in "aaaa" is found at 0 and 2 but
    // not at 1.
    for (const Case& c : cases) {
        TPaper paper;
        BuildPaper(paper, c.paper);
        // The initial -1 must survive, which shows that FindText appends to the vector and does
        // not clear it.
        std::vector<int> hits{-1};
        paper.FindText(c.search, hits);
        std::vector<int> expected{-1};
        expected.insert(expected.end(), c.hits.begin(), c.hits.end());
        EXPECT_EQ(hits, expected) << c.paper << " / " << c.search;
    }
}

TEST(PaperTextTest, ReplaceText)
{
    struct Case {
        const char* paper;
        const char* oldText;
        const char* newText;
        int count;
        const char* expected;
    } const cases[] = {
        {"abc", "b", "\r\n", 1, "[a]|[c]"},
        {"abc", "abc", "", 1, ""},
        {"aXa|#A", "a", "бб", 3, "[ббXбб]|#[бб]"},
        {"abab", "b", "\n", 2, "[a]|[a]"},  // a final line end adds no line
        {"ab", "b", "\r\n\r\nc", 1, "[a]||[c]"},
        {"ab", "a", "\r", 1, "|[b]"},
        {"x|ab", "ab", "1\r2\n3", 1, "[x]|[1]|[2]|[3]"},
        {"abc", "z", "y", 0, "[abc]"},
    };
    // Line ends in the new text become breaks, and sides left without text get no empty run:
    // replacing a in "ab" by CR gives "|[b]", and replacing all of "abc" by nothing leaves no
    // object.
    for (const Case& c : cases) {
        TPaper paper;
        BuildPaper(paper, c.paper);
        EXPECT_EQ(paper.ReplaceText(c.oldText, c.newText), c.count) << c.paper;
        EXPECT_EQ(DescribePaper(paper), c.expected) << c.paper;
    }
}

TEST(PaperTextTest, ReplacingTheEmptyStringDoesNothing)
{
    TPaper paper;
    BuildPaper(paper, "abc|d");
    const int64_t version = paper.Version();
    // An empty search text matches nowhere, so the count is 0 and no change is reported.
    EXPECT_EQ(paper.ReplaceText("", "x"), 0);
    EXPECT_EQ(paper.Version(), version);
    EXPECT_EQ(DescribePaper(paper), "[abc]|[d]");
}

TEST(PaperTextTest, InsertedRunsAreNotSearchedAgain)
{
    TPaper paper;
    BuildPaper(paper, "a");
    // The new text contains the searched letter twice. Searching it again would find further
    // matches without end, so the count must stay at 1.
    EXPECT_EQ(paper.ReplaceText("a", "a\ra"), 1);
    EXPECT_EQ(DescribePaper(paper), "[a]|[a]");
}

}  // namespace
