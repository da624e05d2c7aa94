// Layout geometry on a fixed-metrics font: every character 10 pixels wide, text 12 high;
// a picture is 20 x 30 unless its bytes are not a PNG file.

#include <gtest/gtest.h>

#include <functional>

#include "mod/paper/PaperLayout.h"
#include "mod/paper/tests/PaperTestUtil.h"
#include "tech/core/Utf8.h"

namespace {

class TFixedMetrics : public IPaperMetrics {
public:
    int TextWidth(std::u32string_view text) const override
    {
        return 10 * static_cast<int>(text.size());
    }
    int TextHeight(std::u32string_view) const override { return 12; }
    bool PictureSize(const TGPO& picture, int& width, int& height) const override
    {
        TFastMemoryStream bytes;
        std::string className;
        picture.GetGraphic(className, bytes);
        if (bytes.ToString().rfind("\x89PNG", 0) != 0)
            return false;
        width = 20;
        height = 30;
        return true;
    }
};

struct TLaidOut {
    TPaper Paper;
    TFixedMetrics Metrics;
    TPaperLayout Layout{Metrics};

    TLaidOut(const std::string& description, int width, int margin = 2, int spacing = 2)
    {
        BuildPaper(Paper, description);
        Layout.Build(Paper, width, margin, spacing);
    }

    // Lines as the text of their blocks: "ab |cd" with "/" between lines, "\n" a break,
    // "#" a picture.
    std::string Describe() const
    {
        std::string out;
        for (const TPaperLine& line : Layout.Lines()) {
            if (line.Index > 0)
                out += "/";
            for (int i = line.FirstBlock; i < line.FirstBlock + line.BlockCount; ++i) {
                const TPaperBlock& b = Layout.Blocks()[static_cast<size_t>(i)];
                if (i > line.FirstBlock)
                    out += ".";
                if (b.Kind == TPaperBlockKind::Text)
                    out += U32ToUtf8(b.Text);
                else if (b.Kind == TPaperBlockKind::LineFeed)
                    out += "\\n";
                else
                    out += "#";
            }
        }
        return out;
    }
};

}  // namespace

TEST(PaperLayoutTest, RunsAreCutAtWordStarts)
{
    const struct {
        const char* text;
        std::vector<std::string> pieces;
    } cases[] = {
        {"ab cd", {"ab ", "cd"}},         {"  ab", {"  ", "ab"}}, {"ab  ", {"ab  "}},
        {"a b  c ", {"a ", "b  ", "c "}}, {"   ", {"   "}},       {"", {}},
        {"при вет", {"при ", "вет"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const auto& p : SplitRunIntoPieces(Utf8ToU32(c.text)))
            got.push_back(U32ToUtf8(p));
        EXPECT_EQ(got, c.pieces) << "text \"" << c.text << "\"";
    }
}

TEST(PaperLayoutTest, WrappingRules)
{
    // Width is the available width; blocks start at the margin 2.
    const struct {
        const char* paper;
        int width;
        const char* lines;
    } cases[] = {
        {"ab cd", 100, "ab .cd"},
        // "ab " + "cd": x = 2 + 30, cd ends at 52 > 51 -> wraps; the blank stays on line 1.
        {"ab cd", 51, "ab /cd"},
        {"ab  cd", 52, "ab  /cd"},
        // The blank alone never wraps: "ab" ends at 22 <= 22 although its advance is 30.
        {"ab ", 22, "ab "},
        {"  ab", 100, "  .ab"},
        // A word wider than the line stands alone and is not broken.
        {"abcdefgh xy", 30, "abcdefgh /xy"},
        {"x abcdefgh", 30, "x /abcdefgh"},
        {"a|b", 100, "a.\\n/b"},
        {"a|", 100, "a.\\n"},
        {"||", 100, "\\n/\\n"},
        // Line breaks never wrap although the line is full.
        {"abc|", 32, "abc.\\n"},
        {"a#b", 100, "a.#.b"},
        {"abc#", 40, "abc/#"},
        {"прив ет", 60, "прив /ет"},
        {"", 100, ""},
    };
    for (const auto& c : cases) {
        TLaidOut l(c.paper, c.width);
        EXPECT_EQ(l.Describe(), c.lines) << "paper \"" << c.paper << "\" width " << c.width;
    }
}

TEST(PaperLayoutTest, LinesPositionsAndVerticalCentring)
{
    TLaidOut l("ab cd#|x", 52, 3, 4);
    // Lines: "ab " / "cd" + picture + break / "x".
    ASSERT_EQ(l.Describe(), "ab /cd.#.\\n/x");
    const auto& lines = l.Layout.Lines();
    EXPECT_EQ(lines[0].Top, 3);
    EXPECT_EQ(lines[0].Height, 12);
    EXPECT_EQ(lines[0].Position, 0);
    EXPECT_EQ(lines[0].Length, 3);
    EXPECT_EQ(lines[1].Top, 3 + 12 + 4);
    EXPECT_EQ(lines[1].Height, 30);
    EXPECT_EQ(lines[1].Position, 3);
    EXPECT_EQ(lines[1].Length, 4);
    EXPECT_EQ(lines[2].Top, 19 + 30 + 4);
    EXPECT_EQ(lines[2].Position, 7);
    const auto& blocks = l.Layout.Blocks();
    // "cd" is centred on the 30-pixel line: 19 + 15 - 6.
    EXPECT_EQ(blocks[1].Top, 28);
    EXPECT_EQ(blocks[2].Top, 19);
    EXPECT_EQ(blocks[2].Left, 3 + 20);
    EXPECT_EQ(blocks[2].Width, 24);
    EXPECT_EQ(blocks[3].Left, 3 + 20 + 24);
    EXPECT_EQ(l.Layout.GetContentLength(), 8);
    EXPECT_EQ(l.Layout.LaidOutHeight(), 53 + 12 + 3);
    EXPECT_EQ(l.Layout.GetContentHeight(), 68);
}

TEST(PaperLayoutTest, EmptyPaperAndTrailingLineBreak)
{
    TLaidOut empty("", 100, 2, 2);
    EXPECT_EQ(empty.Layout.GetContentHeight(), 4);
    EXPECT_EQ(empty.Layout.GetContentLength(), 0);
    EXPECT_EQ(empty.Layout.PointFromPosition(0), (TPaperPoint{2, 0}));
    EXPECT_EQ(empty.Layout.PositionFromPoint(50, 0), 0);

    TLaidOut l("ab|", 100, 2, 2);
    // The empty last line counts: bar height and spacing added.
    EXPECT_EQ(l.Layout.LaidOutHeight(), 2 + 12 + 2);
    EXPECT_EQ(l.Layout.GetContentHeight(), 16 + 12 + 2);
    EXPECT_EQ(l.Layout.PointFromPosition(3), (TPaperPoint{2, 1}));
    EXPECT_EQ(l.Layout.PositionFromPoint(5, 1), 3);
    // Right of the text on a line ending with a break: the break's position.
    EXPECT_EQ(l.Layout.PositionFromPoint(90, 0), 2);
}

TEST(PaperLayoutTest, PositionsMapToPointsAndBack)
{
    // "ab cd" / "ef" on two lines with a picture; margin 2.
    TLaidOut l("ab cd|e#", 100);
    const struct {
        int x, line, position;
    } fromPoint[] = {
        {0, 0, 5},  // left of the margin: no block, the line's last position
        {2, 0, 0},  {6, 0, 0},  {7, 0, 1},   // right half of "a" moves past it
        {13, 0, 1}, {17, 0, 2},              // right half of "b"
        {22, 0, 2},                          // the blank: last char of its block stays
        {31, 0, 2}, {32, 0, 3}, {47, 0, 4},  // last char of the last word stays, no next index
        {90, 0, 5},                          // beyond the text: the line break
        {2, 1, 6},  {20, 1, 7},              // on the picture: its position
        {90, 1, 8},                          // last line, no trailing break: content end
        {2, 7, 6},                           // line index clamped
        {2, -3, 0},
    };
    for (const auto& c : fromPoint)
        EXPECT_EQ(l.Layout.PositionFromPoint(c.x, c.line), c.position)
            << "x " << c.x << " line " << c.line;

    const struct {
        int position;
        TPaperPoint point;
    } toPoint[] = {
        {0, {2, 0}},  {1, {12, 0}}, {2, {22, 0}}, {3, {32, 0}},      {4, {42, 0}},
        {5, {52, 0}}, {6, {2, 1}},  {7, {12, 1}}, {8, {12 + 24, 1}},
    };
    for (const auto& c : toPoint)
        EXPECT_EQ(l.Layout.PointFromPosition(c.position), c.point) << "position " << c.position;
    // Every position survives the round trip.
    for (int p = 0; p <= l.Layout.GetContentLength(); ++p) {
        const TPaperPoint pt = l.Layout.PointFromPosition(p);
        EXPECT_EQ(l.Layout.PositionFromPoint(pt.X, pt.Line), p) << "position " << p;
    }
}

TEST(PaperLayoutTest, HitTestingLines)
{
    TLaidOut l("ab|cd", 100, 2, 4);
    const struct {
        int y, line;
        TLineHit hit;
    } cases[] = {
        {0, -1, TLineHit::Above},  {1, -1, TLineHit::Above},  {2, 0, TLineHit::OnLine},
        {13, 0, TLineHit::OnLine}, {14, 1, TLineHit::OnLine},  // spacing belongs to the next
        {29, 1, TLineHit::OnLine}, {30, -1, TLineHit::Below}, {500, -1, TLineHit::Below},
    };
    for (const auto& c : cases) {
        TLineHit hit{};
        EXPECT_EQ(l.Layout.LineAtY(c.y, hit), c.line) << "y " << c.y;
        EXPECT_EQ(hit, c.hit) << "y " << c.y;
    }
    EXPECT_EQ(l.Layout.BlockAtX(0, 1), -1);
    EXPECT_EQ(l.Layout.BlockAtX(0, 2), 0);
    EXPECT_EQ(l.Layout.BlockAtX(0, 21), 0);
    EXPECT_EQ(l.Layout.BlockAtX(0, 22), -1);  // the break has no width
    EXPECT_EQ(l.Layout.LineAtPosition(2), 0);
    EXPECT_EQ(l.Layout.LineAtPosition(3), 1);
    EXPECT_EQ(l.Layout.LineAtPosition(5), -1);
}

TEST(PaperLayoutTest, UndecodablePictureIsAGreyBoxOf64)
{
    TPaper paper;
    paper.AddObject(MakePicture("not a picture"));
    TFixedMetrics metrics;
    TPaperLayout layout(metrics);
    layout.Build(paper, 300, 2, 2);
    ASSERT_EQ(layout.Blocks().size(), 1u);
    const TPaperBlock& b = layout.Blocks()[0];
    EXPECT_FALSE(b.PictureLoaded);
    EXPECT_EQ(b.Width, 68);
    EXPECT_EQ(b.Height, 64);
}

TEST(PaperLayoutTest, SelectionBands)
{
    const struct {
        int spacing, line, above, below;
    } cases[] = {
        {5, 1, 2, 2}, {3, 1, 1, 2}, {1, 1, 0, 0},
        {4, 1, 2, 2}, {5, 0, 0, 2},  // first line: nothing above
        {5, 2, 2, 0},                // last line: nothing below
    };
    for (const auto& c : cases) {
        TLaidOut l("a|b|c", 100, 2, c.spacing);
        int above = -1;
        int below = -1;
        l.Layout.LineSelectionBands(c.line, above, below);
        EXPECT_EQ(above, c.above) << "spacing " << c.spacing << " line " << c.line;
        EXPECT_EQ(below, c.below) << "spacing " << c.spacing << " line " << c.line;
    }
}

TEST(PaperLayoutTest, RelayoutAfterEditsEqualsAFreshLayout)
{
    // Each edit is followed by a relayout that keeps what it can; the result must be what a
    // layout from scratch gives.
    const std::vector<std::pair<const char*, std::function<void(TPaper&)>>> edits = {
        {"type at end", [](TPaper& p) { p.AppendText("z"); }},
        {"long word at end", [](TPaper& p) { p.AppendText("wwwwwwwwwwww"); }},
        {"break at end", [](TPaper& p) { p.AddObject(std::make_unique<TLPO>()); }},
        {"change first run",
         [](TPaper& p) { static_cast<TTPO&>(p.GetObjects(0)).SetText("q r s t u v"); }},
        {"delete middle", [](TPaper& p) { p.Delete(2); }},
        {"insert picture", [](TPaper& p) { p.Insert(MakePicture(), 3); }},
        {"shorten first run", [](TPaper& p) { static_cast<TTPO&>(p.GetObjects(0)).SetText("a"); }},
        {"clear", [](TPaper& p) { p.Clear(); }},
        {"refill", [](TPaper& p) { BuildPaper(p, "aa bb cc|dd#ee ff gg hh"); }},
    };
    TLaidOut l("ab cd ef|gh ij#kl mn op qr st", 80);
    for (const auto& [name, edit] : edits) {
        edit(l.Paper);
        l.Layout.Build(l.Paper, 80, 2, 2);
        TLaidOut fresh("", 80);
        fresh.Paper.Assign(l.Paper);
        fresh.Layout.Build(fresh.Paper, 80, 2, 2);
        EXPECT_EQ(l.Describe(), fresh.Describe()) << name;
        ASSERT_EQ(l.Layout.Lines().size(), fresh.Layout.Lines().size()) << name;
        for (size_t i = 0; i < l.Layout.Lines().size(); ++i) {
            EXPECT_EQ(l.Layout.Lines()[i].Top, fresh.Layout.Lines()[i].Top) << name;
            EXPECT_EQ(l.Layout.Lines()[i].Position, fresh.Layout.Lines()[i].Position) << name;
            EXPECT_EQ(l.Layout.Lines()[i].Height, fresh.Layout.Lines()[i].Height) << name;
        }
        for (size_t i = 0; i < l.Layout.Blocks().size(); ++i) {
            const auto& a = l.Layout.Blocks()[i];
            const auto& b = fresh.Layout.Blocks()[i];
            EXPECT_EQ(a.Left, b.Left) << name << " block " << i;
            EXPECT_EQ(a.Top, b.Top) << name << " block " << i;
            EXPECT_EQ(a.Position, b.Position) << name << " block " << i;
            EXPECT_EQ(a.ObjectIndex, b.ObjectIndex) << name << " block " << i;
            EXPECT_EQ(a.Object, &l.Paper.GetObjects(a.ObjectIndex)) << name << " block " << i;
        }
        EXPECT_EQ(l.Layout.GetContentHeight(), fresh.Layout.GetContentHeight()) << name;
    }
}

TEST(PaperLayoutTest, TypingAtTheEndPlacesOnlyTheLastLine)
{
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "word" + std::to_string(i) + (i % 10 == 9 ? "|" : " ");
    TLaidOut l(text, 300);
    ASSERT_GT(l.Layout.PlacedBlocks(), 200);
    l.Paper.AppendText("x");
    l.Layout.Build(l.Paper, 300, 2, 2);
    EXPECT_LE(l.Layout.PlacedBlocks(), 12);
    // A new width lays everything out again.
    l.Layout.Build(l.Paper, 200, 2, 2);
    EXPECT_GT(l.Layout.PlacedBlocks(), 200);
}

// Lines are 12 high with 2 of spacing after a margin of 2: tops 2, 16, 30, ...
TEST(PaperLayoutTest, ScrollBarLineSteps)
{
    const struct {
        const char* paper;
        int top;
        int up;
    } ups[] = {
        {"a|b|c|d|e", 0, 0},    // above the first line
        {"a|b|c|d|e", 2, 0},    // the first line starts at the edge
        {"a|b|c|d|e", 10, 0},   // inside the first line: to 0, not to its top
        {"a|b|c|d|e", 16, 0},   // the second line starts at the edge: the first one
        {"a|b|c|d|e", 20, 16},  // inside the second line: its top
        {"a|b|c|d|e", 29, 16},  // in the spacing before the third line
        {"a|b|c|d|e", 30, 16}, {"a|b|c|d|e", 31, 30},
        {"a|b|c|d|e", 69, 58}, {"a|b|c|d|e", 70, 70},  // below the content: nothing
    };
    for (const auto& c : ups) {
        TLaidOut l(c.paper, 200);
        EXPECT_EQ(l.Layout.LineUpTarget(c.top), c.up) << c.paper << " from " << c.top;
    }
    const struct {
        const char* paper;
        int client;
        int top;
        int down;
    } downs[] = {
        {"a|b|c|d|e", 30, 0, 12},   // the third line's bottom meets the client bottom
        {"a|b|c|d|e", 30, 12, 26},  // it already does: the fourth line's bottom
        {"a|b|c|d|e", 30, 13, 26},  // the bottom edge in the spacing before the fourth
        {"a|b|c|d|e", 30, 26, 40}, {"a|b|c|d|e", 30, 40, 43},  // the last line: 72 - 30 + 1
        {"a|b|c|d|e", 30, 41, 43},                             // past the last line
        {"#|a", 20, 0, 12},                                    // a picture taller than the client
        {"#|a", 20, 12, 26},       {"a|b|", 20, 0, 8},
        {"a|b|", 20, 8, 25},  // the empty line after a final break: 44 - 20 + 1
        {"a|b|", 20, 10, 25},      {"", 20, 0, -15},
    };
    for (const auto& c : downs) {
        TLaidOut l(c.paper, 200);
        EXPECT_EQ(l.Layout.LineDownTarget(c.top, c.client), c.down)
            << c.paper << " from " << c.top << " in " << c.client;
    }
}
