// The viewer and the editor frame driven through keys, mouse and buttons, offscreen.

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QImageWriter>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <fstream>

#include "mod/paper/tests/PaperTestUtil.h"
#include "mod/paperUi/PaperEditorFrame.h"
#include "testing/TempDir.h"
#include "testing/UiTestEnvironment.h"

namespace {

std::string PngBytes(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    for (int i = 0; i < std::min(w, h); ++i)
        image.setPixel(i, i, qRgb(255, 255, 0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return bytes.toStdString();
}

// QTest's key clicks take Latin letters only; typed Cyrillic arrives as key events with text.
void TypeText(QWidget& w, const QString& text)
{
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(&w, &press);
    }
}

class PaperViewerTest : public TUiTest {
protected:
    void SetUp() override
    {
        TUiTest::SetUp();
        viewer.resize(400, 200);
        viewer.show();
        viewer.setFocus();
        QApplication::processEvents();
    }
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
    viewer.SetAlwaysSelectable(true);
    QTest::keyClick(&viewer, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(viewer.Editor().SelLength(), 3);
}

TEST_F(PaperViewerTest, MouseDragStartsBeyondFourPixels)
{
    Load("abcdefghijklmnop");
    const int y = viewer.Margin() + 5;
    QTest::mousePress(viewer.viewport(), Qt::LeftButton, {}, QPoint(3, y));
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
    QTest::keyClick(&viewer, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(&viewer, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(Text(), "[один дваодин ]");
}

TEST_F(PaperViewerTest, EmptyPaperCaretAndWheel)
{
    const QRect caret = viewer.CaretRect();
    EXPECT_EQ(caret.topLeft(), QPoint(viewer.Margin() - 1, viewer.Margin()));
    EXPECT_EQ(viewer.GetContentHeight(), 2 * viewer.Margin());
    for (int i = 0; i < 60; ++i)
        Load("строка|");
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
    viewer.SetSelection(8, 6);
    QApplication::processEvents();
    EXPECT_EQ(viewer.Editor().Layout().Blocks().back().Kind, TPaperBlockKind::Text);
    SaveScreenshot(viewer, "paper_viewer");
}

class PaperEditorFrameTest : public TUiTest {
protected:
    void SetUp() override
    {
        TUiTest::SetUp();
        frame.resize(500, 220);
        frame.SetModel(paper);
        frame.show();
        QApplication::processEvents();
    }
    QToolButton* Button(const char* name) { return frame.findChild<QToolButton*>(name); }
    QAction* Item(const char* name) { return frame.findChild<QAction*>(name); }

    TPaper paper;
    TPaperEditorFrame frame;
};

TEST_F(PaperEditorFrameTest, ReadOnlyKeepsCopyAndSelectAll)
{
    BuildPaper(paper, "ab");
    frame.Viewer()->SetReadOnly(true);
    frame.Viewer()->SetSelection(0, 1);
    QApplication::clipboard()->setText("t");
    frame.UpdateControls();
    EXPECT_TRUE(Button("tbCopy")->isEnabled());
    EXPECT_TRUE(Item("miSelectAll")->isEnabled());
    for (const char* name : {"tbCut", "tbPaste", "tbDelete", "tbOpen"})
        EXPECT_FALSE(Button(name)->isEnabled()) << name;
    for (const char* name : {"miPasteFragment", "miPasteText", "miPasteMetafile", "miPasteBitmap"})
        EXPECT_FALSE(Item(name)->isEnabled()) << name;
}

TEST_F(PaperEditorFrameTest, FragmentAndTextOnClipboardPreferFragment)
{
    TPaper source;
    BuildPaper(source, "x");
    QApplication::clipboard()->setMimeData(PaperToMimeData(source).release());
    frame.UpdateControls();
    EXPECT_TRUE(Item("miPasteFragment")->isEnabled());
    EXPECT_TRUE(Item("miPasteText")->isEnabled());
    EXPECT_TRUE(Item("miPasteFragment")->font().bold());
    EXPECT_FALSE(Item("miPasteText")->font().bold());
    EXPECT_FALSE(Item("miPasteMetafile")->isEnabled());
}

TEST_F(PaperEditorFrameTest, PictureSaveAndPropertiesNeedALonePicture)
{
    const std::string png = PngBytes(30, 20);
    BuildPaper(paper, "a");
    paper.AddObject(MakePicture(png));
    frame.Viewer()->SetSelection(0, 2);
    frame.UpdateControls();
    EXPECT_FALSE(Button("tbSave")->isEnabled());
    EXPECT_FALSE(Button("tbProperties")->isEnabled());
    frame.Viewer()->SetSelection(1, 1);
    frame.UpdateControls();
    ASSERT_TRUE(Button("tbSave")->isEnabled());

    TTempDir dir;
    TFileDialog::SetNextAnswer(dir.Path() + "/out");
    Button("tbSave")->click();
    ASSERT_TRUE(TFileDialog::LastRequest());
    EXPECT_EQ(TFileDialog::LastRequest()->Filter, "Файлы PNG (*.png);;Все файлы (*)");
    QFile saved(QString::fromStdString(dir.Path() + "/out.png"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll().toStdString(), png);

    std::string format, width, size;
    TModalDialog::QueueScript([&](QDialog& d) {
        format = d.findChild<QLineEdit*>("edtFormat")->text().toStdString();
        width = d.findChild<QLineEdit*>("edtWidth")->text().toStdString();
        size = d.findChild<QLineEdit*>("edtSize")->text().toStdString();
        SaveScreenshot(d, "picture_properties");
        d.reject();
    });
    Button("tbProperties")->click();
    EXPECT_EQ(format, "PNG");
    EXPECT_EQ(width, "30");
    const auto& gpo = static_cast<const TGPO&>(paper.GetObjects(1));
    EXPECT_EQ(size, std::to_string(gpo.GetDataSize() + gpo.GetCompressedSourceSize()));
}

TEST_F(PaperEditorFrameTest, InsertPictureFromFileAndScreenshot)
{
    TTempDir dir;
    const std::string png = PngBytes(48, 32);
    std::ofstream(dir.Path() + "/p.png", std::ios::binary) << png;
    BuildPaper(paper, "Текст вопроса с рисунком: ");
    frame.Viewer()->setFocus();
    QApplication::processEvents();
    frame.Viewer()->Editor().SetCaretPosition(paper.GetLength());
    TFileDialog::SetNextAnswer(dir.Path() + "/p.png");
    Button("tbOpen")->click();
    ASSERT_EQ(DescribePaper(paper), "[Текст вопроса с рисунком: ]#");
    EXPECT_EQ(PictureFileBytes(static_cast<const TGPO&>(paper.GetObjects(1))), png);
    paper.AppendText(" и продолжение.");
    frame.Viewer()->SetSelection(6, 7);
    QApplication::processEvents();
    SaveScreenshot(frame, "paper_editor_frame");
}

TEST_F(PaperEditorFrameTest, SeveralPictureFilesGoInTogetherOrNotAtAll)
{
    TTempDir dir;
    const std::string first = PngBytes(10, 10);
    const std::string second = PngBytes(12, 8);
    std::ofstream(dir.Path() + "/a.png", std::ios::binary) << first;
    std::ofstream(dir.Path() + "/b.PNG", std::ios::binary) << second;
    std::ofstream(dir.Path() + "/c.gif", std::ios::binary) << "GIF89a";
    BuildPaper(paper, "ab");
    frame.Viewer()->Editor().SetCaretPosition(1);
    TFileDialog::SetNextAnswer(dir.Path() + "/b.PNG\n" + dir.Path() + "/a.png");
    Button("tbOpen")->click();
    ASSERT_EQ(DescribePaper(paper), "[a]##[b]");
    EXPECT_EQ(PictureFileBytes(static_cast<const TGPO&>(paper.GetObjects(1))), second);
    EXPECT_EQ(PictureFileBytes(static_cast<const TGPO&>(paper.GetObjects(2))), first);
    EXPECT_EQ(frame.Viewer()->Editor().Caret(), 3);

    TFileDialog::SetNextAnswer(dir.Path() + "/a.png\n" + dir.Path() + "/c.gif");
    Button("tbOpen")->click();
    EXPECT_EQ(DescribePaper(paper), "[a]##[b]");
    ASSERT_EQ(TMessageBox::Shown().size(), 1u);
    EXPECT_NE(TMessageBox::Shown()[0].Text.find("Ошибка при загрузке файла"), std::string::npos);
}
