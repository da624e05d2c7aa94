/*
 * Drives the choice and free-answer question views with simulated mouse, key and wheel input, then
 * checks the widgets against the answer held in the question. A test builds a question, shows it
 * in a view window or dialog, acts on the view and reads the question's state back, so the view
 * has to write each accepted change straight through. Version numbers serve as the change signal:
 * a test takes one after showing the view and expects it to grow on a real change and to stay put
 * on ignored or refused input. Options are indexed from zero, while digit keys count from one.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QWheelEvent>

#include "mod/oxelVisual/SimpleQuestionForm.h"
#include "mod/oxelVisual/TestQuestionForm.h"
#include "testing/UiTestEnvironment.h"
#include "VisualTestSupport.h"

namespace {

class ChoiceViewsTest : public TUiTest {};

void ClickText(TTestQuestionForm& view, int option)
{
    // The event goes to the viewport because a scroll area receives its mouse input there, not on
    // the outer widget. The point (5, 5) lies just inside the top left corner, so it hits even a
    // short option.
    QTest::mouseClick(view.OptionText(option).viewport(), Qt::LeftButton, {}, QPoint(5, 5));
}

}  // namespace

TEST_F(ChoiceViewsTest, SingleChoiceKeepsOnlyTheClickedOption)
{
    // The flag asks for single choice and the last list is the answer already given: index 1, the
    // second option.
    auto q = ChoiceQuestion("Столица Франции?", {"Лион", "Марсель", "Париж"}, true, {1});
    TViewWindow window;
    auto& view = window.Show<TTestQuestionForm>(*q);
    EXPECT_TRUE(view.OptionButton(1).isChecked());
    EXPECT_EQ(view.OptionText(1).Color(), kLightBlue);
    // Taken after the view is shown, so that only the click below can account for a higher
    // version.
    const uint64_t version = q->GetVersion();

    ClickText(view, 2);
    EXPECT_EQ(q->GetTestState().GetAnswerList(), TIntegerArray{2});
    EXPECT_FALSE(view.OptionButton(1).isChecked());
    EXPECT_TRUE(view.OptionButton(2).isChecked());
    EXPECT_EQ(view.OptionText(2).Color(), kLightBlue);
    EXPECT_EQ(view.OptionText(1).Color(), QColor(Qt::white));
    EXPECT_GT(q->GetVersion(), version);  // the host sees the change

    // The button itself does the same; clicking the chosen one keeps it.
    QTest::mouseClick(&view.OptionButton(0), Qt::LeftButton);
    EXPECT_EQ(q->GetTestState().GetAnswerList(), TIntegerArray{0});
    ClickText(view, 0);
    EXPECT_EQ(q->GetTestState().GetAnswerList(), TIntegerArray{0});
}

TEST_F(ChoiceViewsTest, MarksKeepTheirLookOnADarkDesktop)
{
    // The palette belongs to the whole application, so it is saved here and put back at the end.
    // The checks in between are EXPECTs, which do not leave the test early and skip the restore.
    const QPalette before = QApplication::palette();
    QApplication::setPalette(TUiTestEnvironment::DarkPalette());
    for (bool single : {true, false}) {
        auto q = ChoiceQuestion("Столица Франции?", {"Лион", "Париж"}, single, {1});
        TViewWindow window;
        auto& view = window.Show<TTestQuestionForm>(*q);
        // The mark's middle: light when not chosen, a dark dot when chosen, as on a light desktop.
        auto middle = [&](int option) {
            QAbstractButton& button = view.OptionButton(option);
            // The style needs the button's own size, state and palette to say where it draws the
            // indicator.
            QStyleOptionButton o;
            o.initFrom(&button);
            const QRect mark = button.style()->subElementRect(
                single ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator, &o,
                &button);
            // The rectangle is in logical pixels but the grabbed image is in device pixels. At a
            // ratio of 2, a centre of (8, 10) is read at (16, 20).
            return button.grab().toImage().pixelColor(mark.center() * button.devicePixelRatioF());
        };
        EXPECT_GT(middle(0).lightness(), 160) << "single: " << single;
        // Only the radio button is checked for a dark middle: its dot fills the centre, while a
        // check mark need not cross that pixel.
        if (single) {
            EXPECT_LT(middle(1).lightness(), 100);
        }
        const QPalette p = view.OptionButton(0).palette();
        for (QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Button})
            EXPECT_GT(p.color(role).lightness(), 160) << role;
        for (QPalette::ColorRole role :
             {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            EXPECT_LT(p.color(role).lightness(), 100) << role;
    }
    QApplication::setPalette(before);
}

TEST_F(ChoiceViewsTest, MultipleChoiceTogglesOptions)
{
    // Starts from {0, 2}. Clicking 0 removes it and leaves {2}; clicking 1 then adds it, and the
    // list reads {1, 2}, in option order rather than click order.
    auto q = ChoiceQuestion("Простые числа?", {"2", "4", "5"}, false, {0, 2});
    TViewWindow window;
    auto& view = window.Show<TTestQuestionForm>(*q);
    ClickText(view, 0);
    EXPECT_EQ(q->GetTestState().GetAnswerList(), TIntegerArray{2});
    EXPECT_EQ(view.OptionText(0).Color(), QColor(Qt::white));
    ClickText(view, 1);
    EXPECT_EQ(q->GetTestState().GetAnswerList(), (TIntegerArray{1, 2}));
    EXPECT_TRUE(view.OptionButton(1).isChecked());
}

TEST_F(ChoiceViewsTest, DigitKeysChooseExistingOptions)
{
    auto q = ChoiceQuestion("Сколько будет 2 + 2?", {"3", "4", "5"}, true);
    TViewWindow window;
    auto& view = window.Show<TTestQuestionForm>(*q);
    QTest::keyClick(&view, Qt::Key_2);
    EXPECT_EQ(q->GetTestState().GetAnswerList(), TIntegerArray{1});
    const uint64_t version = q->GetVersion();
    // With three options, 4 and 9 point past the end and 0 points before the first. None may alter
    // the answer or wrap round to another option.
    for (const Qt::Key key : {Qt::Key_4, Qt::Key_0, Qt::Key_9}) {
        QTest::keyClick(&view, key);
        EXPECT_EQ(q->GetTestState().GetAnswerList(), TIntegerArray{1}) << key;
    }
    // An ignored key must not even store the same answer again, since that would raise the version
    // and look like a change.
    EXPECT_EQ(q->GetVersion(), version);
    QTest::keyClick(&view, Qt::Key_3);
    EXPECT_EQ(q->GetTestState().GetAnswerList(), TIntegerArray{2});
}

TEST_F(ChoiceViewsTest, ReadOnlyViewIgnoresClicksAndKeys)
{
    auto q = ChoiceQuestion("Столица Франции?", {"Лион", "Париж"}, false, {0});
    TViewWindow window;
    auto& view = window.Show<TTestQuestionForm>(*q, true);
    const uint64_t version = q->GetVersion();
    for (int i = 0; i < view.OptionCount(); ++i)
        EXPECT_FALSE(view.OptionButton(i).isEnabled());
    // These inputs would show if they got through: from {0} the two clicks would give {0, 1} and
    // then {1}, and the key would toggle that to an empty list.
    ClickText(view, 1);
    ClickText(view, 0);
    QTest::keyClick(&view, Qt::Key_2);
    EXPECT_EQ(q->GetTestState().GetAnswerList(), TIntegerArray{0});
    EXPECT_EQ(q->GetVersion(), version);

    // The student window may open it again.
    view.SetReadOnly(false);
    EXPECT_TRUE(view.OptionButton(1).isEnabled());
    QTest::keyClick(&view, Qt::Key_2);
    EXPECT_EQ(q->GetTestState().GetAnswerList(), (TIntegerArray{0, 1}));
}

TEST_F(ChoiceViewsTest, TallTextScrollsAboveAtMostHalfTheForm)
{
    std::string text;
    for (int i = 0; i < 60; ++i)
        text += "Длинный текст вопроса, который не помещается в половину окна. ";
    auto tall = ChoiceQuestion(text, {"Да", "Нет"}, true);
    TViewWindow window({500, 400});
    auto& view = window.Show<TTestQuestionForm>(*tall);
    const int h = view.height();
    const QRect box = view.AnswersBox().geometry();
    // QRect::bottom() is the last row inside the rectangle, one less than top plus height, hence
    // the + 1 to compare with the form's height.
    EXPECT_EQ(box.bottom() + 1, h);
    EXPECT_LE(box.height(), h / 2);
    EXPECT_GT(box.height(), 0);
    EXPECT_EQ(view.QuestionPaper().geometry(), QRect(0, 0, view.width(), h - box.height()));
    EXPECT_GT(view.QuestionPaper().GetContentHeight(), view.QuestionPaper().height());
    // The box holds its options without scrolling.
    EXPECT_FALSE(view.AnswersBox().verticalScrollBar()->isVisible());

    // A short text sits at the top with its whole height; the box takes the rest.
    auto shortText = ChoiceQuestion("Верно?", {"Да", "Нет"}, true);
    auto& small = window.Show<TTestQuestionForm>(*shortText);
    const int p = small.GetPreferredQuestionViewerHeight();
    EXPECT_EQ(small.QuestionPaper().geometry(), QRect(0, 0, small.width(), p));
    EXPECT_EQ(small.AnswersBox().geometry(), QRect(0, p, small.width(), small.height() - p));
}

TEST_F(ChoiceViewsTest, WheelOverOptionsScrollsTheBoxFortyPixelsANotch)
{
    std::vector<std::string> options;
    for (int i = 0; i < 30; ++i)
        options.push_back("Вариант ответа номер " + std::to_string(i + 1));
    auto q = ChoiceQuestion("Выберите вариант.", options, true);
    TViewWindow window({500, 300});
    auto& view = window.Show<TTestQuestionForm>(*q);
    QScrollBar* bar = view.AnswersBox().verticalScrollBar();
    // An ASSERT, because without a scrollable range setValue would clamp and the numbers below
    // would mean nothing.
    ASSERT_TRUE(bar->isVisible());
    // Starting at 100 leaves room both ways, so neither turn is cut off at an end of the range.
    bar->setValue(100);
    // Turns over an option reach the form (the option texts and the box pass them on).
    const QPointF over = view.OptionText(3).mapTo(&view, QPointF(5, 5));
    // A delta of 120 is one notch, and a negative one scrolls down. So -120 moves 100 to 140, and
    // 240, two notches up, moves 140 to 60.
    auto turn = [&](int delta) {
        QWheelEvent wheel(over, view.mapToGlobal(over), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&view, &wheel);
        EXPECT_TRUE(wheel.isAccepted());
    };
    turn(-120);
    EXPECT_EQ(bar->value(), 140);
    turn(240);
    EXPECT_EQ(bar->value(), 60);
}

TEST_F(ChoiceViewsTest, FreeAnswerIsStoredAsTyped)
{
    auto q = SimpleQuestion("Назовите столицу России.");
    q->GetSimpleState().SetAnswer("Мос");
    TViewWindow window;
    auto& view = window.Show<TSimpleQuestionForm>(*q);
    auto* edit = view.findChild<QLineEdit*>("edtAnswer");
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text().toStdString(), "Мос");
    EXPECT_EQ(edit->maxLength(), 200);
    // Set by code here and typed below: both routes must reach the question, so the view cannot
    // rely on a signal that only typing emits.
    edit->setText(QString::fromUtf8("Москва"));
    EXPECT_EQ(q->GetSimpleState().GetAnswer(), "Москва");
    QTest::keyClicks(edit, "!");
    EXPECT_EQ(q->GetSimpleState().GetAnswer(), "Москва!");

    // No 201st character.
    edit->setText(QString(201, QChar(0x0416)));
    // The limit counts characters, not bytes. This one takes two bytes in UTF-8, so the 200 that
    // are kept are stored as 400 bytes.
    EXPECT_EQ(edit->text().size(), 200);
    EXPECT_EQ(q->GetSimpleState().GetAnswer(), edit->text().toStdString());
    QTest::keyClicks(edit, "x");
    EXPECT_EQ(edit->text().size(), 200);
}

TEST_F(ChoiceViewsTest, EnteringTheFreeAnswerPutsTheCaretAtTheEnd)
{
    auto q = SimpleQuestion("Назовите столицу России.");
    q->GetSimpleState().SetAnswer("Москва");
    TViewWindow window;
    auto& view = window.Show<TSimpleQuestionForm>(*q);
    // Focus events are delivered only in the active window, so the test waits for activation
    // before moving the focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window.Window()));
    auto* edit = view.findChild<QLineEdit*>("edtAnswer");
    // The focus is first moved away and the caret put at 2, so that the result can come only from
    // entering the field again.
    view.QuestionPaper().setFocus();
    edit->setCursorPosition(2);
    edit->setFocus(Qt::TabFocusReason);  // Tab would select the whole answer
    QApplication::processEvents();
    EXPECT_EQ(edit->cursorPosition(), 6);
    EXPECT_FALSE(edit->hasSelectedText());
}

TEST_F(ChoiceViewsTest, RefusedFreeAnswerKeepsThePreviousOne)
{
    auto q = SimpleQuestion("Назовите столицу России.");
    TViewWindow window;
    auto& view = window.Show<TSimpleQuestionForm>(*q);
    auto* edit = view.findChild<QLineEdit*>("edtAnswer");
    edit->setText(QString::fromUtf8("Москва"));
    const uint64_t version = q->GetVersion();
    TMessageBox::ClearShown();
    // The null character sits in the middle of the text. The whole text must be refused, not cut
    // to the part before it.
    edit->setText(QString::fromUtf8("Мос") + QChar(0) + "ква");
    EXPECT_EQ(q->GetSimpleState().GetAnswer(), "Москва");
    EXPECT_EQ(edit->text().toStdString(), "Москва");
    // Putting the old text back into the field must not count as a change, nor, as the single
    // message below shows, report a second error.
    EXPECT_EQ(q->GetVersion(), version);
    ASSERT_EQ(TMessageBox::Shown().size(), 1u);
    EXPECT_EQ(TMessageBox::Shown()[0].Text, "Недопустимый символ в ответе.");
    EXPECT_EQ(TMessageBox::Shown()[0].Kind, TMessageKind::Error);
}

TEST_F(ChoiceViewsTest, FreeAnswerSwallowsEsc)
{
    // A real QDialog is used because it closes on an Esc that its child leaves unhandled. The
    // question is declared first so that it outlives the dialog and the view inside it.
    auto q = SimpleQuestion("Назовите столицу России.");
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* host = new TQuestionViewHost(&dialog);
    layout->addWidget(host);
    host->SetQuestion(q.get());
    dialog.resize(500, 300);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* edit = host->Form()->findChild<QLineEdit*>("edtAnswer");
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), 0);
}

TEST_F(ChoiceViewsTest, ReadOnlyFreeAnswerForgetsUndoAndPutsTheTextFirst)
{
    auto q = SimpleQuestion("Назовите столицу России.");
    TViewWindow window;
    auto& view = window.Show<TSimpleQuestionForm>(*q);
    auto* edit = view.findChild<QLineEdit*>("edtAnswer");
    // Typed rather than set, because setText clears the undo history and there would be nothing to
    // forget.
    QTest::keyClicks(edit, "Moskva");
    ASSERT_TRUE(edit->isUndoAvailable());
    view.SetReadOnly(true);
    EXPECT_TRUE(edit->isReadOnly());
    EXPECT_FALSE(edit->isUndoAvailable());
    QTest::keyClicks(edit, "x");
    EXPECT_EQ(q->GetSimpleState().GetAnswer(), "Moskva");

    // Shown read-only: the question text takes the focus first.
    auto& shown = window.Show<TSimpleQuestionForm>(*q, true);
    EXPECT_EQ(shown.focusProxy(), &shown.QuestionPaper());
    EXPECT_TRUE(shown.QuestionPaper().focusPolicy() & Qt::TabFocus);
    // Widgets that do not take Tab may stand between the two in the focus chain, so they are
    // skipped. The chain is circular and the question text itself takes Tab, so the loop ends
    // there at the latest.
    QWidget* next = shown.QuestionPaper().nextInFocusChain();
    while (next && !(next->focusPolicy() & Qt::TabFocus))
        next = next->nextInFocusChain();
    EXPECT_EQ(next, shown.findChild<QLineEdit*>("edtAnswer"));
}
