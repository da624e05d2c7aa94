// The mark scale editor on a scale: typing into the grid, dragging bounds on the bar, the
// commands and their enabled states, and whole scales through the clipboard.

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTest>
#include <QVBoxLayout>

#include "mod/oxelVisual/MarkScaleEditorForm.h"
#include "mod/oxelVisual/MarkScaleLogic.h"
#include "testing/ExceptionMessage.h"
#include "testing/UiTestEnvironment.h"
#include "testing/WindowChecks.h"
#include "tech/ui/Clipboard.h"

namespace {

// Opens one editor per test on a scale that the test owns. The editor writes its changes straight
// into that scale, so tests check both the grid and the scale.
class MarkScaleEditorTest : public TUiTest {
protected:
    void SetUp() override
    {
        TUiTest::SetUp();
        // The clipboard is shared by the whole process and decides whether pasting is enabled, so
        // a scale left by an earlier test would change the result.
        QApplication::clipboard()->clear();
    }

    // The editor in a window of the profile editor's size, showing scale.
    TMarkScaleEditorForm& Open(ToxMarkScale& scale, bool editable = true)
    {
        window_ = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window_.get());
        editor_ = new TMarkScaleEditorForm(window_.get());
        layout->addWidget(editor_);
        // The order matters: once a scale is set, SetEditable asserts, and so does a second
        // SetScale.
        editor_->SetEditable(editable);
        editor_->SetScale(scale);
        window_->resize(440, 360);
        window_->show();
        // An ASSERT returns from the function without a value, which is impossible in one
        // returning a reference, so the check is an EXPECT.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        return *editor_;
    }

    // Finds an action by its object name. Open must have been called, and the name must exist,
    // because the result is dereferenced at once.
    QAction& Action(const char* name) { return *editor_->findChild<QAction*>(name); }

    // Column 0 holds the mark and column 1 its lower bound in percent.
    std::string Cell(int row, int column) const
    {
        return editor_->Grid()->item(row, column)->text().toStdString();
    }

    // Types text into a cell as the grid's editor would leave it.
    void TypeCell(int row, int column, const char* text)
    {
        // The cell is made current first, as it would be when a user edits it; the editor's
        // current mark follows the grid's row.
        editor_->Grid()->setCurrentCell(row, column);
        editor_->Grid()->item(row, column)->setText(QString::fromUtf8(text));
    }

    // The bar's pixel of a part.
    QPoint At(float part) const
    {
        // Uses the editor's own conversion with the bar's present width, so presses land where the
        // bar draws the bound.
        return {MarkScalePartToPixel(part, editor_->Bar()->width()), editor_->Bar()->height() / 2};
    }

    std::unique_ptr<QWidget> window_;
    // Owned by window_ through its Qt parent, so it dangles once window_ is reset.
    TMarkScaleEditorForm* editor_ = nullptr;
};

void Fill(ToxMarkScale& scale, std::vector<TMarkScaleItem> items)
{
    scale.SetItems(items);
}

std::string Bounds(const ToxMarkScale& scale)
{
    std::string out;
    for (int i = 0; i < scale.GetItemCount(); ++i)
        out += scale.GetMarks(i) + "@" + MarkScalePercentText(scale.GetBounds(i)) + ";";
    return out;
}

}  // namespace

TEST_F(MarkScaleEditorTest, EmptyScaleShowsTheBarAloneAndF2AddsTheFirstMark)
{
    ToxMarkScale scale;
    TMarkScaleEditorForm& e = Open(scale);
    EXPECT_EQ(e.Current(), -1);
    EXPECT_FALSE(e.Grid()->isVisible());
    EXPECT_FALSE(Action("actDeleteItem").isEnabled());
    EXPECT_FALSE(Action("actClear").isEnabled());
    // Copying stays possible for an empty scale, while deleting and clearing need a mark and
    // pasting needs a scale on the clipboard.
    EXPECT_TRUE(Action("actCopy").isEnabled());
    EXPECT_FALSE(Action("actPaste").isEnabled());
    Action("actAddItem").trigger();
    // The first mark gets an empty text and the bound 0, because a scale has to start at 0 %.
    EXPECT_EQ(Bounds(scale), "@0.00;");
    EXPECT_TRUE(e.Grid()->isVisible());
    EXPECT_EQ(e.Grid()->currentRow(), 0);
    EXPECT_EQ(Cell(0, 1), "0.00");
    EXPECT_EQ(Action("actAddItem").shortcut(), QKeySequence(Qt::Key_F2));
}

// What is typed is normalised before it is stored, and the cell then shows the stored value, not
// the typed one.
TEST_F(MarkScaleEditorTest, TheGridShowsTheScaleAndTypedTextsGoIntoIt)
{
    ToxMarkScale scale;
    Fill(scale, {{"2", 0}, {"3", 0.5f}, {"5", 0.9f}});
    TMarkScaleEditorForm& e = Open(scale);
    EXPECT_EQ(e.Current(), 2);  // the last mark
    ASSERT_EQ(e.Grid()->rowCount(), 3);
    EXPECT_EQ(e.Grid()->horizontalHeaderItem(0)->text().toStdString(), "Оценка");
    EXPECT_EQ(e.Grid()->horizontalHeaderItem(1)->text().toStdString(), "Нижняя граница, %");
    EXPECT_EQ(Cell(1, 0), "3");
    EXPECT_EQ(Cell(2, 1), "90.00");

    // Outer spaces are removed and inner runs shrink to a single space.
    TypeCell(1, 0, "  хорошо   весьма ");
    EXPECT_EQ(Cell(1, 0), "хорошо весьма");
    TypeCell(1, 1, "33.333");
    EXPECT_EQ(Cell(1, 1), "33.33");
    // The bound is stored as it is shown, rounded to two decimals of a percent: 33.333 becomes
    // 0.3333.
    EXPECT_FLOAT_EQ(scale.GetBounds(1), 0.3333f);
    TypeCell(1, 1, "40,5");  // a comma is no number here
    EXPECT_EQ(Cell(1, 1), "33.33");
    EXPECT_FLOAT_EQ(scale.GetBounds(1), 0.3333f);
    // The first bound is fixed at 0, so typing over it has no effect.
    TypeCell(0, 1, "10");
    EXPECT_EQ(Cell(0, 1), "0.00");
    TypeCell(1, 1, "95");  // not beyond the next bound
    // The value is limited to the next bound instead of being refused, so two marks may end up
    // with the same bound.
    EXPECT_EQ(Cell(1, 1), "90.00");
    EXPECT_EQ(Bounds(scale), "2@0.00;хорошо весьма@90.00;5@90.00;");
    EXPECT_EQ(e.Current(), 1);
}

TEST_F(MarkScaleEditorTest, AddingAndDeletingFollowTheCurrentMark)
{
    ToxMarkScale scale;
    Fill(scale, {{"a", 0}, {"b", 0.5f}});
    TMarkScaleEditorForm& e = Open(scale);
    Action("actAddItem").trigger();
    // A new mark goes after the current one, halfway to the next bound or to 100 % after the last:
    // (50 + 100) / 2 = 75. With the first mark current it is (0 + 50) / 2 = 25.
    EXPECT_EQ(Bounds(scale), "a@0.00;b@50.00;@75.00;");
    EXPECT_EQ(e.Current(), 2);
    e.Grid()->setCurrentCell(0, 0);
    Action("actAddItem").trigger();
    EXPECT_EQ(Bounds(scale), "a@0.00;@25.00;b@50.00;@75.00;");
    EXPECT_EQ(e.Current(), 1);

    e.Grid()->setCurrentCell(0, 0);
    Action("actDeleteItem").trigger();
    // Deleting the first mark moves the next one from 25 to 0, so that the scale still starts at 0
    // %.
    EXPECT_EQ(Bounds(scale), "@0.00;b@50.00;@75.00;");
    EXPECT_EQ(e.Current(), 0);
    Action("actClear").trigger();
    EXPECT_TRUE(scale.GetEmpty());
    EXPECT_FALSE(e.Grid()->isVisible());
    EXPECT_FALSE(Action("actDeleteItem").isEnabled());
}

TEST_F(MarkScaleEditorTest, TwentyMarksDisableBothAdds)
{
    ToxMarkScale scale;
    std::vector<TMarkScaleItem> items;
    // Leaves room for exactly one more mark, with bounds that rise in steps of 0.05 from 0.
    for (int i = 0; i < ToxMarkScale::kMaxItemCount - 1; ++i)
        items.push_back({std::to_string(i), i / 20.0f});
    Fill(scale, items);
    Open(scale);
    EXPECT_TRUE(Action("actAddItemPopup").isEnabled());
    Action("actAddItem").trigger();
    EXPECT_EQ(scale.GetItemCount(), ToxMarkScale::kMaxItemCount);
    EXPECT_FALSE(Action("actAddItem").isEnabled());
    EXPECT_FALSE(Action("actAddItemPopup").isEnabled());
}

TEST_F(MarkScaleEditorTest, DraggingABoundStopsAtItsNeighbours)
{
    ToxMarkScale scale;
    Fill(scale, {{"2", 0}, {"3", 0.4f}, {"4", 0.6f}});
    TMarkScaleEditorForm& e = Open(scale);
    // Pressing one pixel beside a bound still catches it.
    e.BarPressed(At(0.4f) + QPoint(1, 0), Qt::LeftButton);
    ASSERT_TRUE(e.Dragging());
    e.BarMoved(At(0.8f), Qt::LeftButton, false);
    // The pointer is at 0.8 but the next bound is 0.6, so the dragged one stops there; they may
    // meet but not cross.
    EXPECT_FLOAT_EQ(scale.GetBounds(1), 0.6f);
    EXPECT_EQ(Cell(1, 1), "60.00");
    e.BarMoved(At(0.5f) + QPoint(0, 0), Qt::LeftButton, false);
    EXPECT_FLOAT_EQ(scale.GetBounds(1), 0.5f);
    e.BarMoved(At(0.5f), Qt::NoButton, false);  // the button went up elsewhere
    EXPECT_FALSE(e.Dragging());
    // With the drag over, moving the pointer no longer changes the bound.
    e.BarMoved(At(0.2f), Qt::NoButton, false);
    EXPECT_FLOAT_EQ(scale.GetBounds(1), 0.5f);

    // The first bound cannot be caught; a click there makes its mark current.
    e.BarPressed(At(0) + QPoint(1, 0), Qt::LeftButton);
    EXPECT_FALSE(e.Dragging());
    EXPECT_EQ(e.Current(), 0);
    e.BarReleased();
    e.BarPressed(At(0.55f), Qt::LeftButton);
    // A press between two bounds selects the mark whose range contains it: 0.55 lies between 0.5
    // and 0.6, which is mark 1.
    EXPECT_EQ(e.Current(), 1);
}

// A read-only editor still lets marks be selected and the scale copied, but offers no way to
// change it, through the commands, the grid or the bar.
TEST_F(MarkScaleEditorTest, ReadOnlyShowsAndCopiesOnly)
{
    ToxMarkScale scale;
    Fill(scale, {{"2", 0}, {"3", 0.4f}});
    TMarkScaleEditorForm& e = Open(scale, false);
    for (const char* name : {"actAddItem", "actAddItemPopup", "actDeleteItem", "actClear"})
        EXPECT_FALSE(Action(name).isEnabled()) << name;
    EXPECT_EQ(e.Grid()->editTriggers(), QAbstractItemView::NoEditTriggers);
    e.BarPressed(At(0.4f), Qt::LeftButton);
    EXPECT_FALSE(e.Dragging());
    EXPECT_EQ(e.Current(), 1);
    Action("actCopy").trigger();
    EXPECT_TRUE(ClipboardContainsClass(ToxMarkScale::StaticClass()));
    // A fitting scale has just been put on the clipboard, so it is the read-only state that keeps
    // pasting off.
    EXPECT_FALSE(Action("actPaste").isEnabled());
    EXPECT_EQ(MessageOrAssertionOf([&] { e.SetEditable(true); }), "<assertion>");
    EXPECT_EQ(MessageOrAssertionOf([&] { e.SetScale(scale); }), "<assertion>");
}

TEST_F(MarkScaleEditorTest, ScalesTravelThroughTheClipboardAndABadOneChangesNothing)
{
    ToxMarkScale source;
    Fill(source, {{"зачёт", 0}, {"отлично", 0.85f}});
    PutObjectToClipboard(source);

    ToxMarkScale scale;
    Fill(scale, {{"2", 0}, {"3", 0.4f}, {"4", 0.6f}});
    TMarkScaleEditorForm& e = Open(scale);
    // The scale was put on the clipboard before the editor opened, so the command has to look at
    // the clipboard on opening too.
    ASSERT_TRUE(Action("actPaste").isEnabled());
    Action("actPaste").trigger();
    EXPECT_EQ(Bounds(scale), "зачёт@0.00;отлично@85.00;");
    // Pasting replaces the whole scale and makes its last mark current, as opening does.
    EXPECT_EQ(e.Current(), 1);
    EXPECT_EQ(e.Grid()->rowCount(), 2);

    // A payload shorter than it claims.
    std::unique_ptr<QMimeData> data = ObjectToMimeData(source);
    const QString format = QString::fromStdString(ClipboardFormatOf(ToxMarkScale::StaticClass()));
    QByteArray bytes = data->data(format);
    // Three bytes are cut from the end while the format name stays the same, so pasting is still
    // offered and the failure comes when the data is read.
    bytes.chop(3);
    auto* damaged = new QMimeData;
    damaged->setData(format, bytes);
    // The clipboard takes ownership of the data, which is why it is a plain new without a delete.
    QApplication::clipboard()->setMimeData(damaged);
    Action("actPaste").trigger();
    // The scale must be read completely before the old one is replaced; the failed paste leaves
    // the marks alone and shows a single error box.
    EXPECT_EQ(Bounds(scale), "зачёт@0.00;отлично@85.00;");
    ASSERT_EQ(TMessageBox::Shown().size(), 1u);
    EXPECT_EQ(TMessageBox::Shown()[0].Kind, TMessageKind::Error);
}

TEST_F(MarkScaleEditorTest, WindowLooks)
{
    AtTestFonts([this](const std::string& font) {
        ToxMarkScale scale;
        Fill(scale, {{"неудовлетворительно", 0},
                     {"удовлетворительно", 0.5f},
                     {"хорошо", 0.7f},
                     {"отлично", 0.85f}});
        Open(scale);
        ExpectWindowFits(*window_, "mark-scale-editor-" + font);
        // The scale is local to this callback, so the window showing it is destroyed here first;
        // the next font then gets a new window.
        window_.reset();
    });
}
