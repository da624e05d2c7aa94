// The paper-question editor base and the rows under it: the text panel growing while edited,
// every change reaching the host, text markers from a search, and paper frames of rows that
// grow when entered and push the rows below down.

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include "mod/oxelBase/QuestionMarkers.h"
#include "mod/oxelBase/QuestionPredicates.h"
#include "mod/oxelBase/TestQuestion.h"
#include "mod/oxelBaseEditors/EditorRows.h"
#include "mod/oxelBaseEditors/PaperQuestionEditor.h"
#include "mod/paperUi/PaperEditorFrame.h"
#include "testing/UiTestEnvironment.h"

namespace {

// A kind editor reduced to the base: one row per option of a choice question, with a check
// box beside its frame, and a line edit to take the focus away.
class TProbeEditor : public TPaperQuestionEditorForm {
public:
    TProbeEditor(TTestQuestion& question, bool expands)
        : TPaperQuestionEditorForm(question, expands, 233)
    {
        rows = new TEditorRowList(this);
        KindArea().addWidget(rows);
        other = new QLineEdit(this);
        other->setAccessibleName("Другое");
        KindArea().addWidget(other);
        for (int i = 0; i < question.GetAnswerCount(); ++i) {
            TEditorRow& row = rows->AddRow();
            row.AddPaperFrame(question.GetAnswers(i).GetPaper(), "Вариант");
        }
    }
    TEditorRowList* rows;
    QLineEdit* other;
};

class PaperQuestionEditorTest : public TUiTest {
protected:
    void SetUp() override
    {
        TUiTest::SetUp();
        question.GetQuestion().SetText("Сколько будет дважды два?");
        for (const char* text : {"три", "четыре", "пять"})
            question.AddAnswer().GetPaper().SetText(text);
    }
    std::unique_ptr<TProbeEditor> Open(bool expands = true)
    {
        auto form = std::make_unique<TProbeEditor>(question, expands);
        form->resize(600, 700);
        form->show();
        QApplication::setActiveWindow(form.get());
        form->other->setFocus();
        Settle(*form);
        return form;
    }
    static void Settle(TProbeEditor& form)
    {
        QApplication::processEvents();
        form.rows->LayOut();
    }
    static void Type(QWidget& widget, const QString& text)
    {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text);
        QApplication::sendEvent(&widget, &press);
    }
    TTestQuestion question;
};

TEST_F(PaperQuestionEditorTest, TextPanelGrowsWhileEditedUnlessTheKindKeepsIt)
{
    auto form = Open();
    QWidget& panel = form->QuestionPanel();
    EXPECT_EQ(panel.height(), 100);
    form->FocusQuestionText();
    QApplication::processEvents();
    EXPECT_EQ(panel.height(), 250);
    EXPECT_TRUE(form->QuestionFrame().Viewer()->hasFocus());
    form->other->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(panel.height(), 100);

    form.reset();  // a paper has one viewer at a time
    auto kept = Open(false);
    EXPECT_FALSE(kept->ExpandsQuestionText());
    EXPECT_GE(kept->QuestionPanel().height(), 233);
    const int before = kept->QuestionPanel().height();
    kept->FocusQuestionText();
    QApplication::processEvents();
    EXPECT_EQ(kept->QuestionPanel().height(), before);
}

TEST_F(PaperQuestionEditorTest, EveryChangeOfTheQuestionReachesTheHost)
{
    auto form = Open();
    int changes = 0;
    form->OnChange = [&](TQuestionEditorForm& f) {
        EXPECT_EQ(&f, form.get());
        ++changes;
    };
    form->FocusQuestionText();
    Type(*form->QuestionFrame().Viewer(), "ы");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(question.GetQuestion().GetText().substr(0, 2), "ы");
    // An option's paper is the question's too.
    form->rows->Row(1).Frames()[0]->ShowControlPanel();
    Type(*form->rows->Row(1).Frames()[0]->Viewer(), "!");
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(question.GetAnswers(1).GetPaper().GetText(), "!четыре");

    // Gone with the form: a later change notifies nobody.
    form.reset();
    question.GetQuestion().SetText("новый");
    EXPECT_EQ(changes, 2);
}

TEST_F(PaperQuestionEditorTest, TextMarkerOfASearchSelectsItsRange)
{
    auto form = Open();
    TTextQuestionPredicate search;
    search.SetText("ДВА");
    TQuestionMarkerList markers;
    ASSERT_TRUE(search.Matches(question, markers));
    ASSERT_EQ(markers.size(), 2u);  // in "дважды" and in "два"
    ASSERT_TRUE(form->ShowMarker(*markers[1]));
    TPaperViewer& viewer = *form->QuestionFrame().Viewer();
    EXPECT_TRUE(viewer.hasFocus());
    EXPECT_EQ(viewer.Editor().SelStart(), 21);
    EXPECT_EQ(viewer.Editor().SelLength(), 3);

    // A marker of another part is not the base's.
    TTestQuestionAnswerMarker option(1);
    EXPECT_FALSE(form->ShowMarker(option));
    EXPECT_FALSE(form->ShowMarker(TQuestionMarker("Нет")));
}

TEST_F(PaperQuestionEditorTest, EnteredFrameGrowsAndPushesTheRowsBelow)
{
    auto form = Open();
    TEditorRowList& rows = *form->rows;
    ASSERT_EQ(rows.RowCount(), 3);
    std::vector<int> tops;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rows.Row(i).Frames()[0]->height(), kRowFrameHeight) << i;
        tops.push_back(rows.Row(i).y());
    }
    EXPECT_EQ(tops[0], 10);
    EXPECT_EQ(tops[1], tops[0] + kRowFrameHeight + 10);
    EXPECT_EQ(rows.FocusedRow(), -1);

    TPaperEditorFrame& first = *rows.Row(0).Frames()[0];
    first.Viewer()->setFocus();
    Settle(*form);
    EXPECT_EQ(first.height(), kRowFrameHeight + kFrameGrowth);
    EXPECT_EQ(rows.Row(1).y(), tops[1] + kFrameGrowth);
    EXPECT_EQ(rows.Row(2).y(), tops[2] + kFrameGrowth);
    EXPECT_EQ(rows.FocusedRow(), 0);
    EXPECT_EQ(rows.FrameRowOf(QApplication::focusWidget()), 0);

    // Into the next row: the first shrinks back, the second grows, the third moves by one growth.
    TPaperEditorFrame& second = *rows.Row(1).Frames()[0];
    second.Viewer()->setFocus();
    Settle(*form);
    EXPECT_EQ(first.height(), kRowFrameHeight);
    EXPECT_EQ(second.height(), kRowFrameHeight + kFrameGrowth);
    EXPECT_EQ(rows.Row(1).y(), tops[1]);
    EXPECT_EQ(rows.Row(2).y(), tops[2] + kFrameGrowth);

    // Out of the list: all back.
    form->other->setFocus();
    Settle(*form);
    EXPECT_EQ(second.height(), kRowFrameHeight);
    EXPECT_EQ(rows.Row(2).y(), tops[2]);
    EXPECT_EQ(rows.FocusedRow(), -1);
}

TEST_F(PaperQuestionEditorTest, ASqueezedListScrollsInsteadOfSqueezingItsRows)
{
    // A panel opened below the editor leaves the rows little height, and the question's frame
    // grows while it is edited.
    auto form = Open();
    form->QuestionFrame().Viewer()->setFocus();
    form->resize(600, 420);
    Settle(*form);
    TEditorRowList& rows = *form->rows;
    ASSERT_LT(rows.viewport()->height(), 3 * kRowFrameHeight);
    for (int i = 0; i < rows.RowCount(); ++i) {
        EXPECT_GE(rows.Row(i).Frames()[0]->height(), kRowFrameHeight) << i;
        if (i > 0) {
            EXPECT_GE(rows.Row(i).y(), rows.Row(i - 1).geometry().bottom()) << i;
        }
    }
    EXPECT_GT(rows.verticalScrollBar()->maximum(), 0);
}

TEST_F(PaperQuestionEditorTest, ClearingTheRowsTakesTheFocusOutOfThem)
{
    auto form = Open();
    TEditorRowList& rows = *form->rows;
    rows.Row(2).Frames()[0]->Viewer()->setFocus();
    Settle(*form);
    rows.Clear();
    EXPECT_EQ(rows.RowCount(), 0);
    EXPECT_EQ(rows.FocusedRow(), -1);
    EXPECT_EQ(rows.RowOf(QApplication::focusWidget()), -1);
    // New rows start small.
    TEditorRow& row = rows.AddRow();
    TPaperEditorFrame& frame = row.AddPaperFrame(question.GetAnswers(0).GetPaper(), "Вариант");
    Settle(*form);
    EXPECT_FALSE(IsGrown(frame));
    EXPECT_EQ(frame.height(), kRowFrameHeight);
}

}  // namespace
