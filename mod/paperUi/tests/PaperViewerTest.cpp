// The viewer driven through keys, mouse and screen readers, offscreen.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include "mod/paper/tests/PaperTestUtil.h"
#include "mod/paperUi/PaperViewer.h"
#include "mod/paperUi/tests/PaperUiTestSupport.h"
#include "testing/UiTestEnvironment.h"

namespace {

// Drives a paper viewer with synthetic keys, mouse, wheel and accessibility calls, then checks the
// resulting text, selection, caret and scroll position. The fixture shows one focused viewer per
// test. Text usually goes in through Load or typing and comes back through Text as a string with
// paragraphs in brackets and breaks as bars, so edits can be compared whole. The Enter test builds
// a second viewer inside a dialog, because the outcome there depends on the key reaching the
// parent.
class PaperViewerTest : public TUiTest {
protected:
    // The size is fixed because the wheel and mouse tests work in pixels. Events are processed at
    // the end so that showing and focusing have taken effect before a test sends its first key.
    void SetUp() override
    {
        TUiTest::SetUp();
        viewer.resize(400, 200);
        viewer.show();
        viewer.setFocus();
        QApplication::processEvents();
    }
    // Adds to what the paper already holds: the wheel test calls it 60 times to build a text
    // taller than the window.
    void Load(const std::string& description) { BuildPaper(viewer.Paper(), description); }
    std::string Text() const { return DescribePaper(viewer.Paper()); }
    TPaperViewer viewer;
};

}  // namespace

TEST_F(PaperViewerTest, TypingAndDeletingKeys)
{
    TypeText(viewer, "Да нет");
    EXPECT_EQ(Text(), "[Да нет]");
    QTest::keyClick(&viewer, Qt::Key_Backspace);
    QTest::keyClick(&viewer, Qt::Key_Home);
    QTest::keyClick(&viewer, Qt::Key_Delete);
    EXPECT_EQ(Text(), "[а не]");
    QTest::keyClick(&viewer, Qt::Key_End);
    // Two steps left from the end select "не", which Return then replaces with a break. What
    // remains is "а " plus the break, so the caret stands at 2 + 1 = 3.
    QTest::keyClick(&viewer, Qt::Key_Left, Qt::ShiftModifier);
    QTest::keyClick(&viewer, Qt::Key_Left, Qt::ShiftModifier);
    QTest::keyClick(&viewer, Qt::Key_Return);
    EXPECT_EQ(Text(), "[а ]|");
    EXPECT_EQ(viewer.Editor().Caret(), 3);
}

TEST_F(PaperViewerTest, ReadOnlyIgnoresSelectionAndEditing)
{
    Load("abc");
    viewer.SetReadOnly(true);
    QTest::keyClick(&viewer, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&viewer, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClicks(&viewer, "x");
    EXPECT_EQ(viewer.Editor().SelLength(), 0);
    EXPECT_EQ(Text(), "[abc]");
    EXPECT_TRUE(viewer.CaretRect().isEmpty());
    // The viewer is still read-only here: this setting alone brings selection back, and Ctrl+A now
    // covers all 3 characters.
    viewer.SetAlwaysSelectable(true);
    QTest::keyClick(&viewer, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(viewer.Editor().SelLength(), 3);
}

TEST_F(PaperViewerTest, MouseDragStartsBeyondFourPixels)
{
    Load("abcdefghijklmnop");
    const int y = viewer.Margin() + 5;
    QTest::mousePress(viewer.viewport(), Qt::LeftButton, {}, QPoint(3, y));
    // From x = 3 to x = 7 is exactly 4 pixels, which still counts as a click; the move to 60 goes
    // past the threshold and selects.
    QTest::mouseMove(viewer.viewport(), QPoint(7, y));
    EXPECT_EQ(viewer.Editor().SelLength(), 0);
    QTest::mouseMove(viewer.viewport(), QPoint(60, y));
    EXPECT_GT(viewer.Editor().SelLength(), 0);
    QTest::mouseRelease(viewer.viewport(), Qt::LeftButton, {}, QPoint(60, y));
}

TEST_F(PaperViewerTest, CopyAndPasteThroughTheClipboard)
{
    Load("один два");
    viewer.SetSelection(0, 5);
    QTest::keyClick(&viewer, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "один ");
    // Moving to the end also drops the selection, so the paste appends instead of replacing "один
    // ".
    QTest::keyClick(&viewer, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(&viewer, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(Text(), "[один дваодин ]");
}

TEST_F(PaperViewerTest, EmptyPaperCaretAndWheel)
{
    const QRect caret = viewer.CaretRect();
    EXPECT_EQ(caret.topLeft(), QPoint(viewer.Margin() - 1, viewer.Margin()));
    // An empty paper adds no line height: just the top and bottom margins remain.
    EXPECT_EQ(viewer.GetContentHeight(), 2 * viewer.Margin());
    for (int i = 0; i < 60; ++i)
        Load("строка|");
    // An angle of -120 is one wheel notch downwards, with no pixel delta given; it must scroll 40
    // pixels.
    QWheelEvent wheel(QPointF(10, 10), viewer.mapToGlobal(QPointF(10, 10)), {}, QPoint(0, -120),
                      Qt::NoButton, {}, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewer.viewport(), &wheel);
    EXPECT_EQ(viewer.verticalScrollBar()->value(), 40);
}

TEST_F(PaperViewerTest, ScreenshotWithCyrillicAndPicture)
{
    BuildPaper(viewer.Paper(), "Вопрос: какой рисунок показан ниже? Выберите ответ.|");
    viewer.Paper().AddObject(MakePicture(PngBytes(60, 40)));
    viewer.Paper().AppendText(" — это квадрат.");
    // "Вопрос: " takes 8 characters, so the selection shown in the picture is "какой " with its
    // space.
    viewer.SetSelection(8, 6);
    QApplication::processEvents();
    EXPECT_EQ(viewer.Editor().Layout().Blocks().back().Kind, TPaperBlockKind::Text);
    SaveScreenshot(viewer, "paper_viewer");
}

TEST_F(PaperViewerTest, ScreenReadersReadTheTextCaretAndSelection)
{
    BuildPaper(viewer.Paper(), "Вопрос: один|");
    viewer.Paper().AddObject(MakePicture(PngBytes(20, 10)));
    viewer.Paper().AppendText(" два");
    viewer.setAccessibleName("Текст вопроса");
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&viewer);
    ASSERT_NE(a, nullptr);
    QAccessibleTextInterface* text = a->textInterface();
    ASSERT_NE(text, nullptr);
    // The break and the picture take one character each, the picture as U+FFFC, so the reader's
    // offsets match the editor's: "один" is 8 to 12, the break 12, the picture 13.
    const QString expected = QString::fromUtf8("Вопрос: один\n\uFFFC два");
    EXPECT_EQ(a->text(QAccessible::Name).toStdString(), "Текст вопроса");
    EXPECT_EQ(a->text(QAccessible::Value), expected);
    EXPECT_EQ(a->role(), QAccessible::EditableText);
    EXPECT_EQ(text->characterCount(), expected.size());
    EXPECT_EQ(text->text(8, 12).toStdString(), "один");

    // The viewer takes a start and a length, the accessibility interface reports a start and an
    // end: 8 and 4 become 8 and 12, with the caret at the end.
    viewer.SetSelection(8, 4);
    int start = -1, end = -1;
    ASSERT_EQ(text->selectionCount(), 1);
    text->selection(0, &start, &end);
    EXPECT_EQ(start, 8);
    EXPECT_EQ(end, 12);
    EXPECT_EQ(text->cursorPosition(), 12);
    // The reader moves the caret and selects: the viewer follows.
    text->setSelection(0, 0, 6);
    EXPECT_EQ(viewer.Editor().SelStart(), 0);
    EXPECT_EQ(viewer.Editor().SelLength(), 6);
    text->setCursorPosition(3);
    EXPECT_EQ(viewer.Editor().Caret(), 3);
    EXPECT_FALSE(text->characterRect(0).isEmpty());
    // One pixel inside the rectangle keeps the point off the edge shared with character 8.
    EXPECT_EQ(text->offsetAtPoint(text->characterRect(9).topLeft() + QPoint(1, 1)), 9);

    viewer.SetReadOnly(true);
    // The interface was obtained while the viewer was editable, so the role has to follow the
    // current state.
    EXPECT_EQ(a->role(), QAccessible::StaticText);
    EXPECT_TRUE(a->state().readOnly);
    EXPECT_EQ(text->selectionCount(), 0);  // not selectable: no caret, no selection
}

TEST_F(PaperViewerTest, ReadOnlyViewerLeavesEnterToTheDefaultButton)
{
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* question = new TPaperViewer(&dialog);
    layout->addWidget(question);
    auto* ok = new QPushButton("OK", &dialog);
    ok->setDefault(true);
    layout->addWidget(ok);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    BuildPaper(question->Paper(), "Заменить существующий тест?");
    question->SetReadOnly(true);
    question->SetAlwaysSelectable(true);  // the student may select the text, and still press Enter
    dialog.show();
    question->setFocus();
    // The viewer leaves the key unhandled, so it travels up to the dialog, which clicks its
    // default button.
    QTest::keyClick(question, Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(DescribePaper(question->Paper()), "[Заменить существующий тест?]");

    // An editable viewer takes Enter for a line break.
    dialog.setResult(QDialog::Rejected);
    dialog.show();
    question->SetReadOnly(false);
    QTest::keyClick(question, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(question, Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(DescribePaper(question->Paper()), "[Заменить существующий тест?]|");
}

TEST_F(PaperViewerTest, FontIsInPointsSoTheDesktopsResolutionApplies)
{
    EXPECT_EQ(viewer.font().pointSize(), 12);
    // Qt gives -1 as the pixel size when a font was set in points.
    EXPECT_EQ(viewer.font().pixelSize(), -1);
    EXPECT_EQ(viewer.font().family().toStdString(), "Arial");
}
