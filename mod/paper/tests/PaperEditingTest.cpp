// Edits, caret and selection of the editing core on the fixed-metrics font of the layout tests.

#include <gtest/gtest.h>

#include "mod/paper/PaperEditing.h"
#include "mod/paper/tests/PaperTestUtil.h"
#include "tech/core/Exceptions.h"

namespace {

class TMonoMetrics : public IPaperMetrics {
public:
    int TextWidth(std::u32string_view text) const override
    {
        return 10 * static_cast<int>(text.size());
    }
    int TextHeight(std::u32string_view) const override { return 12; }
    bool PictureSize(const TGPO&, int& width, int& height) const override
    {
        width = 20;
        height = 30;
        return true;
    }
};

class PaperEditingTest : public ::testing::Test {
protected:
    void Load(const std::string& description, int width = 1000)
    {
        BuildPaper(paper, description);
        core.SetGeometry(width, 2, 2);
    }
    std::string Text() const { return DescribePaper(paper); }

    TPaper paper;
    TMonoMetrics metrics;
    TPaperEditCore core{paper, metrics};
};

}  // namespace

TEST_F(PaperEditingTest, TypingIntoEmptyPaperCreatesOneRun)
{
    Load("");
    core.TypeChar(U'п');
    core.TypeChar(U'р');
    core.TypeChar(U'\t');  // control characters are ignored
    EXPECT_EQ(Text(), "[пр]");
    EXPECT_EQ(core.Caret(), 2);
}

TEST_F(PaperEditingTest, TypingPlacesTheCharacter)
{
    const struct {
        const char* paper;
        int caret;
        const char* result;
    } cases[] = {
        {"ab", 1, "[axb]"},     {"ab", 2, "[abx]"},
        {"ab#", 2, "[abx]#"},    // on a picture after a run: appended to the run
        {"#ab", 0, "[x]#[ab]"},  // a picture with nothing before: a new run
        {"a|#", 2, "[a]|[x]#"}, {"a|", 2, "[a]|[x]"},  // at the end after a break: a new run
        {"a b", 2, "[a xb]"},                          // second block's start index counts
    };
    for (const auto& c : cases) {
        TPaper p;
        BuildPaper(p, c.paper);
        TPaperEditCore e(p, metrics);
        e.SetCaretPosition(c.caret);
        e.TypeChar(U'x');
        EXPECT_EQ(DescribePaper(p), c.result) << c.paper << " at " << c.caret;
        EXPECT_EQ(e.Caret(), c.caret + 1) << c.paper << " at " << c.caret;
    }
}

TEST_F(PaperEditingTest, DeleteRangeKeepsHeadAndTailAndMerges)
{
    const struct {
        const char* paper;
        int start, count;
        const char* result;
    } cases[] = {
        {"abcdef", 2, 2, "[abef]"},
        {"abc#def", 3, 1, "[abcdef]"},    // a picture between runs: merged
        {"ab|cd|ef", 3, 3, "[ab]|[ef]"},  // a whole run between runs
        {"abc#def", 1, 4, "[aef]"},       // middle of one run to middle of another
        {"abc#def", 0, 7, ""},
        {"abc#def", 0, 4, "[def]"},
        {"abc#def", 3, 4, "[abc]"},
        {"ab", 1, 99, "[a]"},  // clamped
        {"ab", 5, 1, "[ab]"},
        {"ab", -2, 3, ""},        // start clamped to 0, count to what follows
        {"ab cd", 1, 3, "[ad]"},  // across two blocks of one run
    };
    for (const auto& c : cases) {
        TPaper p;
        BuildPaper(p, c.paper);
        TPaperEditCore e(p, metrics);
        e.DeleteRange(c.start, c.count);
        EXPECT_EQ(DescribePaper(p), c.result) << c.paper << " " << c.start << "+" << c.count;
    }
}

TEST_F(PaperEditingTest, MultiObjectDeleteNotifiesObserversOnce)
{
    Load("ab|cd|ef#gh");
    TCountingObserver observer;
    paper.AddObserver(observer);
    core.DeleteRange(1, 8);
    EXPECT_EQ(Text(), "[agh]");
    EXPECT_EQ(observer.Count, 1);
    paper.RemoveObserver(observer);
}

TEST_F(PaperEditingTest, CopyRangeToPaper)
{
    const struct {
        const char* paper;
        int start, count;
        const char* result;
    } cases[] = {
        {"abcdef", 2, 3, "[cde]"}, {"abc#", 1, 3, "[bc]#"}, {"ab|cd", 1, 3, "[b]|[c]"},
        {"ab", 0, 0, ""},          {"ab", 1, 50, "[b]"},
    };
    for (const auto& c : cases) {
        TPaper p;
        BuildPaper(p, c.paper);
        TPaperEditCore e(p, metrics);
        TPaper dest;
        BuildPaper(dest, "old");
        e.CopyRangeToPaper(c.start, c.count, dest);
        EXPECT_EQ(DescribePaper(dest), c.result) << c.paper << " " << c.start << "+" << c.count;
        EXPECT_EQ(DescribePaper(p), [&] {
            TPaper q;
            BuildPaper(q, c.paper);
            return DescribePaper(q);
        }()) << "source unchanged";
    }
}

TEST_F(PaperEditingTest, InsertPaperJoinsTextAround)
{
    const struct {
        const char* paper;
        const char* inserted;
        int position;
        const char* result;
        int caret;
    } cases[] = {
        {"abcd", "XY", 2, "[abXYcd]", 4}, {"abcd", "X|Y", 2, "[abX]|[Ycd]", 5},
        {"abcd", "#", 0, "#[abcd]", 1},   {"abcd", "X", 4, "[abcdX]", 5},
        {"a#b", "X", 1, "[aX]#[b]", 2},   {"ab", "", 1, "[ab]", 1},
    };
    for (const auto& c : cases) {
        TPaper p;
        BuildPaper(p, c.paper);
        TPaper ins;
        BuildPaper(ins, c.inserted);
        TPaperEditCore e(p, metrics);
        e.SetCaretPosition(c.position);
        e.InsertPaper(ins);
        EXPECT_EQ(DescribePaper(p), c.result) << c.paper << " + " << c.inserted;
        EXPECT_EQ(e.Caret(), c.caret) << c.paper << " + " << c.inserted;
    }
}

TEST_F(PaperEditingTest, SelectionAndCaretMovement)
{
    Load("abcdef");
    core.SetSelection(2, 10);
    EXPECT_EQ(core.SelStart(), 2);
    EXPECT_EQ(core.SelLength(), 4);
    EXPECT_EQ(core.Caret(), 6);  // unclamped start + length, clamped as a caret

    core.MoveCaret(false, 3);
    EXPECT_EQ(core.SelLength(), 0);
    core.MoveCaret(true, 5);
    EXPECT_EQ(core.SelStart(), 3);
    EXPECT_EQ(core.SelLength(), 2);
    // The caret sits on the end: that end moves, across the anchor.
    core.MoveCaret(true, 1);
    EXPECT_EQ(core.SelStart(), 1);
    EXPECT_EQ(core.SelLength(), 2);
    EXPECT_EQ(core.Caret(), 1);

    // A change of the paper empties the selection.
    core.SelectAll();
    EXPECT_EQ(core.SelLength(), 6);
    paper.AppendText("g");
    EXPECT_EQ(core.SelLength(), 0);
    EXPECT_EQ(core.SelStart(), 0);
}

TEST_F(PaperEditingTest, DeleteSelectionAndLineBreak)
{
    Load("abcdef");
    core.SetSelection(1, 2);
    core.InsertLineBreak();
    EXPECT_EQ(Text(), "[a]|[def]");
    EXPECT_EQ(core.Caret(), 2);
}

TEST_F(PaperEditingTest, KeyTargetsOnLines)
{
    // Width 51: "ab " / "cd" + break / "ef".
    Load("ab cd|ef", 51);
    ASSERT_EQ(core.Layout().Lines().size(), 3u);
    core.SetCaretPosition(1);
    EXPECT_EQ(core.LineEnd(), 2);
    EXPECT_EQ(core.LineStart(), 0);
    core.SetCaretPosition(4);
    EXPECT_EQ(core.LineEnd(), 5);  // stops before the break
    EXPECT_EQ(core.LineStart(), 3);
    EXPECT_EQ(core.PreviousBlockStart(), 3);
    EXPECT_EQ(core.NextBlockStart(), 5);
    core.SetCaretPosition(3);
    EXPECT_EQ(core.PreviousBlockStart(), 0);
    core.SetCaretPosition(7);
    EXPECT_EQ(core.LineEnd(), 8);  // last line without a break: content end
    // Up keeps the desired x.
    core.SetCaretPosition(7);
    EXPECT_EQ(core.LineUpDown(-1), 4);
    core.SetCaretPosition(8);
    EXPECT_EQ(core.PreviousBlockStart(), 6);
}

TEST_F(PaperEditingTest, SelectedPictureOnlyWhenAlone)
{
    Load("a#b");
    core.SetSelection(1, 1);
    EXPECT_NE(core.GetSelectedPicture(), nullptr);
    core.SetSelection(0, 2);
    EXPECT_EQ(core.GetSelectedPicture(), nullptr);
    core.SetSelection(0, 1);
    EXPECT_EQ(core.GetSelectedPicture(), nullptr);
}

namespace {

// Metrics that ask for the layout while it is being built.
class TReenteringMetrics : public TMonoMetrics {
public:
    int TextWidth(std::u32string_view text) const override
    {
        if (Core && !entered_) {
            entered_ = true;
            Core->Layout();
        }
        return TMonoMetrics::TextWidth(text);
    }
    TPaperEditCore* Core = nullptr;

private:
    mutable bool entered_ = false;
};

}  // namespace

TEST(PaperEditCoreTest, ReenteredLayoutAndNegativeMarginsAreProgrammingErrors)
{
    TPaper paper;
    BuildPaper(paper, "ab cd");
    TReenteringMetrics metrics;
    TPaperEditCore core(paper, metrics);
    metrics.Core = &core;
    EXPECT_THROW(core.Layout(), EAssertionFailed);
    // The guard is released: the next layout runs.
    metrics.Core = nullptr;
    EXPECT_EQ(core.Layout().Blocks().size(), 2u);
    EXPECT_THROW(core.SetGeometry(100, -1, 2), EAssertionFailed);
    EXPECT_THROW(core.SetGeometry(100, 2, -1), EAssertionFailed);
}
