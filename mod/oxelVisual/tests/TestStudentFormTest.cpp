#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "mod/oxelBase/SessionRecords.h"
#include "mod/oxelBase/TestQuestion.h"
#include "mod/oxelBaseUi/QuestionForm.h"
#include "mod/oxelVisual/ProgressDiagram.h"
#include "mod/oxelVisual/QuestionBrowser.h"
#include "mod/oxelVisual/SessionDisplay.h"
#include "tech/ui/ReadableColour.h"
#include "testing/ExceptionMessage.h"
#include "testing/MockClock.h"
#include "testing/WindowChecks.h"
#include "StudentTestSupport.h"

namespace {

// Adds nothing to the shared fixture; it only gives these tests a suite name of their own.
class TestStudentFormTest : public TStudentUiTest {};

// Looks a child up by type and object name, so a renamed widget or action breaks the tests that
// ask for it. T defaults to QWidget but may be any QObject class, which is how Action finds a
// QAction. The name is added to the failure text because a null pointer alone would not tell which
// child was wanted.
template <class T = QWidget>
T& FormChild(QWidget& form, const char* name)
{
    T* w = form.findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return *w;
}

QAction& Action(QWidget& form, const char* name)
{
    return FormChild<QAction>(form, name);
}

std::string Text(QWidget& form, const char* name)
{
    return FormChild<QLabel>(form, name).text().toStdString();
}

// TDateTime counts in days, so a second is 1/86400 of one; 90 * kSecond is a minute and a half.
constexpr TDateTime kSecond = 1.0 / 86400;

}  // namespace

// Init reports a bad session by throwing, and MessageOf turns the exception into text to compare.
// In the second case the session holds 2 questions and the connector adds 1 to the count, hence
// "expected 2, received 3". The form owns the connector from SetConnector on, even when Init
// fails, so deleting the form must free both.
TEST_F(TestStudentFormTest, InitRefusesAnEmptyOrMismatchedSessionAndTheOpenerFreesBoth)
{
    struct {
        int Questions;
        int Extra;
        const char* Message;
    } cases[] = {
        {0, 0, "Question information unavailable."},
        {2, 1, "Question count mismatch (expected 2, received 3)."},
    };
    for (const auto& c : cases) {
        // The flag outlives a pass of the loop, so it is reset before each session; otherwise the
        // first case would satisfy the check of the second.
        ConnectorDestroyed = false;
        auto connector = Session(c.Questions);
        connector->ExtraQuestions = c.Extra;
        auto* form = new ToxTestStudentForm;
        form->SetConnector(std::move(connector));
        EXPECT_EQ(MessageOf([&] { form->Init(); }), c.Message);
        delete form;
        EXPECT_TRUE(ConnectorDestroyed) << c.Message;
    }
    // A form whose Init failed must not stay counted among the main window's open windows.
    EXPECT_EQ(Main->GetOpenWindowCount(), 0);
}

TEST_F(TestStudentFormTest, OpensFullScreenWithTheOrdinalTheRespondentAndTheDiagram)
{
    auto session = Session(3);
    session->Weights = {1, 1, 2};
    session->Answered = {true, false, true};
    session->Current = 1;
    ToxTestStudentForm& form = Open(std::move(session));
    // Question 2 is answered in the session but marked unsent here, so its segment must be silver
    // and not blue. The pixels are read later, after this change.
    Connector->Unsent.insert(2);
    EXPECT_TRUE(form.FullScreen());
    EXPECT_TRUE(form.windowState() & Qt::WindowMaximized);
    EXPECT_EQ(Text(form, "lblQuestionOrdinal"), "Вопрос 2 из 3");
    EXPECT_EQ(Text(form, "lblUserName"), "Иванов Пётр");
    EXPECT_EQ(form.CurrentIndex(), 1);
    ASSERT_NE(form.Viewer(), nullptr);
    EXPECT_NE(&form.Viewer()->Question(), &form.SessionQuestion(1));  // a copy is shown

    // The weights 1, 1, 2 add up to 4, so at 400 pixels a unit of weight takes 100: lefts 0, 100,
    // 200 and widths 100, 100, 200. A height of 17 puts y = 8 on the middle row, clear of the top
    // and bottom frame lines.
    form.Diagram().resize(400, 17);
    EXPECT_EQ(form.Diagram().Layout(),
              (std::vector<TDiagramSegment>{{0, 100}, {100, 100}, {200, 200}}));
    // Answered and confirmed blue, current unanswered grey in its double frame, unsent silver.
    EXPECT_EQ(PixelOf(form.Diagram(), {50, 8}), ToxDiagramColorScheme::AnsweredColor());
    EXPECT_EQ(PixelOf(form.Diagram(), {150, 8}), ToxDiagramColorScheme::UnansweredColor());
    EXPECT_EQ(PixelOf(form.Diagram(), {300, 8}), ToxDiagramColorScheme::UnsentColor());
    // The second segment starts at x = 100. Its selection frame covers 101 and 102, and 103 is a
    // gap in the window's colour, before the grey inside that was read at 150.
    EXPECT_EQ(PixelOf(form.Diagram(), {101, 8}), ToxDiagramColorScheme::SelectedColor());
    EXPECT_EQ(PixelOf(form.Diagram(), {102, 8}), ToxDiagramColorScheme::SelectedColor());
    EXPECT_EQ(PixelOf(form.Diagram(), {103, 8}), form.Diagram().palette().color(QPalette::Window));
    EXPECT_EQ(PixelOf(form.Diagram(), {1, 8}), QColor(Qt::black));  // others: a plain outline

    // A confirmed part right colours its segment.
    Connector->Unsent.clear();
    // The unsent mark is cleared first, since it would otherwise decide the colour. A result of
    // 0.5 then gives yellow, red and green both at full strength.
    Connector->Confirm(2, 0.5f);
    EXPECT_EQ(PixelOf(form.Diagram(), {300, 8}), QColor(255, 255, 0));
    // Browsing not allowed: the diagram takes the button's room.
    auto closed = Session(2);
    closed->Browsable = false;
    ToxTestStudentForm& other = Open(std::move(closed));
    EXPECT_FALSE(FormChild<QToolButton>(other, "btnBrowse").isVisible());
    // With the browse button hidden, the diagram's right edge must line up with that of the name
    // label.
    EXPECT_EQ(other.Diagram().geometry().right(),
              FormChild<QLabel>(other, "lblUserName").geometry().right());
}

TEST_F(TestStudentFormTest, AnswerIsEnabledOnlyWhileDirtyAndDirtyBlocksEverythingThatMoves)
{
    auto session = Session(3);
    session->Current = 1;
    ToxTestStudentForm& form = Open(std::move(session));
    // The session starts on the middle question of three, so both Back and Forward have somewhere
    // to go, and a disabled action below can only come from the dirty state.
    QAction* moves[] = {&Action(form, "actBack"), &Action(form, "actForward"),
                        &Action(form, "actBrowse"), &Action(form, "actFinish")};
    EXPECT_FALSE(Action(form, "actAnswer").isEnabled());
    EXPECT_FALSE(FormChild<QPushButton>(form, "btnAnswer").isEnabled());
    for (QAction* a : moves)
        EXPECT_TRUE(a->isEnabled()) << a->objectName().toStdString();

    // A click in the viewer makes the question dirty.
    QTest::mouseClick(form.Viewer()->findChild<QAbstractButton*>("btnAnswer2"), Qt::LeftButton);
    EXPECT_TRUE(form.QuestionDirty());
    EXPECT_TRUE(Action(form, "actAnswer").isEnabled());
    EXPECT_TRUE(FormChild<QPushButton>(form, "btnAnswer").isEnabled());
    for (QAction* a : moves)
        EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
    // The keys and the diagram are tried as well as the actions' enabled flags, since each is a
    // separate way to leave the question. The click at x = 5 falls in the first segment and would
    // lead to question 0.
    QTest::keyClick(&form, Qt::Key_F2);
    QTest::keyClick(&form, Qt::Key_F3);
    QTest::mouseClick(&form.Diagram(), Qt::LeftButton, {}, QPoint(5, 8));
    EXPECT_EQ(form.CurrentIndex(), 1);
    EXPECT_EQ(form.Diagram().cursor().shape(), Qt::ArrowCursor);

    // Enter answers; the first answer moves on to the next unanswered question.
    QTest::keyClick(&form, Qt::Key_Return);
    // The buttons are named from 1 and the answer list counts from 0, so btnAnswer2 is sent as
    // {1}.
    ASSERT_EQ(Connector->Sent.size(), 1u);
    EXPECT_EQ(Connector->Sent[0].Index, 1);
    EXPECT_EQ(static_cast<TTestQuestionState&>(*Connector->Sent[0].State).GetAnswerList(),
              TIntegerArray{1});
    // The viewer works on a copy, so answering has to write the state back to the session's own
    // question as well as send it. Without that, returning to the question would show it
    // unanswered.
    EXPECT_EQ(static_cast<TTestQuestion&>(form.SessionQuestion(1)).GetTestState().GetAnswerList(),
              TIntegerArray{1});
    EXPECT_TRUE(form.Stage().GetQuestions(1).Answered);
    EXPECT_EQ(form.CurrentIndex(), 2);
    EXPECT_FALSE(form.QuestionDirty());
    EXPECT_EQ(form.Diagram().cursor().shape(), Qt::PointingHandCursor);

    // Clean again: the diagram and the keys move.
    QTest::mouseClick(&form.Diagram(), Qt::LeftButton, {}, QPoint(5, 8));
    EXPECT_EQ(form.CurrentIndex(), 0);
    QTest::keyClick(&form, Qt::Key_F3);
    EXPECT_EQ(form.CurrentIndex(), 1);
    QTest::keyClick(&form, Qt::Key_F2);
    QTest::keyClick(&form, Qt::Key_F2);  // no wrapping before the first
    EXPECT_EQ(form.CurrentIndex(), 0);
    EXPECT_FALSE(Action(form, "actBack").isEnabled());
    form.GotoQuestion(2);
    EXPECT_FALSE(Action(form, "actForward").isEnabled());
}

// A screen reader toggles an answer's button without clicking it: the answer is taken all the
// same, so "Ответить" comes on and Enter sends it.
TEST_F(TestStudentFormTest, AnAnswerToggledByAScreenReaderIsTakenAsAClickedOne)
{
    auto session = Session(3);
    session->Current = 1;
    ToxTestStudentForm& form = Open(std::move(session));
    // Puts the current question's choice into text that can be compared: "chosen 1 " for the
    // second answer, "chosen " when nothing is chosen. It reads the question's state and not the
    // button, so a button that only looks pressed does not pass.
    auto chosen = [&] {
        std::string list;
        for (int32_t i :
             static_cast<TTestQuestion*>(form.CurrentQuestion())->GetTestState().GetAnswerList())
            list += std::to_string(i) + " ";
        return "chosen " + list;
    };
    ExpectTogglesAsClicks(form, chosen);

    // A second window with nothing chosen yet. Connector now refers to this newer session, so
    // exactly one sent answer is expected below.
    ToxTestStudentForm& fresh = Open(Session(3));
    auto* second = fresh.Viewer()->findChild<QAbstractButton*>("btnAnswer2");
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(WindowChecks::ToggleAsAssistiveTool(*second));
    EXPECT_TRUE(FormChild<QPushButton>(fresh, "btnAnswer").isEnabled());
    QTest::keyClick(&fresh, Qt::Key_Return);
    ASSERT_EQ(Connector->Sent.size(), 1u);
    EXPECT_EQ(static_cast<TTestQuestionState&>(*Connector->Sent[0].State).GetAnswerList(),
              TIntegerArray{1});
}

// Question 1 is answered from the start and must be skipped. The path is 3, round to 0, past 1 to
// 2, and then no move, as nothing is left unanswered. The fourth answer replaces the one just
// given to question 2, and it is sent like the others.
TEST_F(TestStudentFormTest, FirstAnswersMoveToTheNextUnansweredAndChangedAnswersStay)
{
    auto session = Session(4);
    session->Editable = true;
    session->Answered = {false, true, false, false};
    session->Current = 3;
    ToxTestStudentForm& form = Open(std::move(session));
    // The last question first: round to the first unanswered one.
    Choose(form, 0);
    form.Answer();
    EXPECT_EQ(form.CurrentIndex(), 0);
    Choose(form, 0);
    form.Answer();
    EXPECT_EQ(form.CurrentIndex(), 2);
    // The only one left unanswered: the window stays.
    Choose(form, 1);
    form.Answer();
    EXPECT_EQ(form.CurrentIndex(), 2);
    // A changed answer stays too, and with changes allowed the viewer stays open.
    Choose(form, 2);
    form.Answer();
    EXPECT_EQ(form.CurrentIndex(), 2);
    EXPECT_FALSE(form.Viewer()->ReadOnly());
    EXPECT_EQ(Connector->Sent.size(), 4u);
}

// Question 0 is answered already, so answering question 1 leaves nowhere to move on to. The viewer
// on screen must therefore turn read-only in place, not just when the question is next opened.
// Going back and forward then checks that both questions reopen read-only.
TEST_F(TestStudentFormTest, WithoutChangesAnAnsweredQuestionTurnsReadOnlyAtOnceAndStaysSo)
{
    auto session = Session(2);
    session->Answered = {true, false};
    session->Current = 1;
    ToxTestStudentForm& form = Open(std::move(session));
    EXPECT_FALSE(form.Viewer()->ReadOnly());
    Choose(form, 0);
    form.Answer();
    EXPECT_EQ(form.CurrentIndex(), 1);
    EXPECT_TRUE(form.Viewer()->ReadOnly());
    form.GoBack();
    EXPECT_TRUE(form.Viewer()->ReadOnly());
    form.GoForward();
    EXPECT_TRUE(form.Viewer()->ReadOnly());
}

TEST_F(TestStudentFormTest, ClosingADirtyQuestionBlinksAnswerThreeTimesAndRefuses)
{
    ToxTestStudentForm& form = Open(Session(2));
    // QPointer becomes null when the form is destroyed, so it can tell a refused close from an
    // accepted one without touching a deleted window.
    QPointer<ToxTestStudentForm> alive(&form);
    Choose(form, 1);
    EXPECT_FALSE(Action(form, "actFinish").isEnabled());
    form.close();
    ASSERT_TRUE(alive);
    // The refusal is shown by blinking alone; no finish question may be asked while an answer is
    // waiting to be sent.
    EXPECT_TRUE(TMessageBox::Shown().empty());
    EXPECT_TRUE(form.Blinking());
    auto& button = FormChild<QPushButton>(form, "btnAnswer");
    // Starts with the state right after close(), where the first step has already hidden the
    // button. The loop then calls the timer's handler directly instead of waiting, which gives the
    // other five steps and must end with the button visible.
    std::vector<bool> seen{button.isVisible()};
    while (form.Blinking()) {
        form.BlinkAnswerButtonHandler();
        seen.push_back(button.isVisible());
    }
    // Hidden, shown... six steps 250 ms apart, the first at once: 1.25 s in all.
    EXPECT_EQ(seen, (std::vector<bool>{false, true, false, true, false, true}));
    EXPECT_EQ(FormChild<TGuardedTimer>(form, "tmBlink").Interval(), 250);
}

TEST_F(TestStudentFormTest, AFailedSendShowsTheMessageInRedUntilTheNextConfirmation)
{
    auto session = Session(2);
    // Answers now stay unsent until the test calls Confirm, which leaves room to look at the state
    // in between and to play a failure.
    session->ConfirmAtOnce = false;
    ToxTestStudentForm& form = Open(std::move(session));
    Choose(form, 1);
    form.Answer();
    EXPECT_EQ(Connector->GetUnsentAnswerCount(), 1);
    // The diagram keeps its natural width here, so the point is taken from the layout: 10 pixels
    // into the first segment is past its frame.
    EXPECT_EQ(PixelOf(form.Diagram(), {form.Diagram().Layout()[0].Left + 10, 8}),
              ToxDiagramColorScheme::UnsentColor());
    Connector->Fail("Нет связи с сервером.");
    auto& error = FormChild<QLabel>(form, "lblError");
    EXPECT_TRUE(error.isVisible());
    EXPECT_EQ(error.text().toStdString(), "Нет связи с сервером.");
    // The label adjusts its red to the background, so the expected colour is worked out the same
    // way from the label's own palette and holds on any desktop theme.
    EXPECT_EQ(error.palette().color(QPalette::WindowText),
              ReadableColour(QColor(255, 0, 0), error.palette().color(QPalette::Window)));
    // The second argument is the question's own result and the third the running total. Here -1
    // stands in for the first of them, and the total of 0.5 appears as 50%.
    Connector->Confirm(0, -1, 0.5f);
    EXPECT_FALSE(error.isVisible());
    EXPECT_EQ(Text(form, "lblPartRightTotal"), "Текущий результат: 50%");
}

// Runs the same countdown with the limit enforced and not enforced. The label, its red colour and
// the empty bar must be the same in both; only the enforced limit makes the viewer read-only and
// highlights the finish button.
TEST_F(TestStudentFormTest, TimeLeftCountsDownOnTheClockAndAnEnforcedLimitStopsAnswering)
{
    for (const bool enforces : {true, false}) {
        TMockClock clock(1000000);
        auto session = Session(2);
        session->TimeRemaining = 90 * kSecond;
        session->TimeLimit = 180 * kSecond;
        session->Enforces = enforces;
        ToxTestStudentForm& form = Open(std::move(session));
        // 90 seconds appear as hours and minutes, rounded up to "00:02"; under a minute the label
        // changes to hours, minutes and seconds. The bar shows the share left: 90 of 180 seconds
        // is 50.
        EXPECT_EQ(Text(form, "lblTime"), "00:02");
        EXPECT_EQ(FormChild<QProgressBar>(form, "pgbTime").value(), 50);
        // The clock advances in milliseconds: 90 - 65 leaves 25 seconds. UpdateTime is called by
        // hand so that the label follows without waiting for a real timer.
        clock.Advance(65000);
        form.UpdateTime();
        EXPECT_EQ(Text(form, "lblTime"), "00:00:25");
        EXPECT_FALSE(form.TimeOver());
        // Now 95 seconds have passed out of 90, and the label must stop at zero instead of going
        // negative.
        clock.Advance(30000);
        form.UpdateTime();
        EXPECT_EQ(Text(form, "lblTime"), "00:00:00");
        const QPalette shown = FormChild<QLabel>(form, "lblTime").palette();
        EXPECT_EQ(shown.color(QPalette::WindowText),
                  ReadableColour(QColor(255, 0, 0), shown.color(QPalette::Window)));
        EXPECT_EQ(FormChild<QProgressBar>(form, "pgbTime").value(), 0);
        EXPECT_EQ(form.TimeOver(), enforces);
        EXPECT_EQ(form.Viewer()->ReadOnly(), enforces);
        auto& finish = FormChild<QPushButton>(form, "btnFinish");
        EXPECT_EQ(finish.text().toStdString(),
                  enforces ? "Завершить работу (F4)" : "Завершить работу");
        EXPECT_EQ(finish.font().bold(), enforces);
        if (enforces) {
            EXPECT_EQ(finish.palette().color(QPalette::ButtonText), QColor(0, 0, 255));
            form.GoForward();  // time over: every question stays read-only
            EXPECT_TRUE(form.Viewer()->ReadOnly());
        }
        // A confirmation brings a new time left.
        Connector->Confirm(0, -1, -1, 600 * kSecond);
        EXPECT_EQ(Text(form, "lblTime"), "00:10");
        // Deleted within the pass so that the window does not outlive its mock clock, which is
        // destroyed at the closing brace.
        delete &form;
    }
    // No limit: neither the label nor the bar.
    ToxTestStudentForm& form = Open(Session(1));
    EXPECT_FALSE(FormChild<QLabel>(form, "lblTime").isVisible());
    EXPECT_FALSE(FormChild<QProgressBar>(form, "pgbTime").isVisible());
}

TEST_F(TestStudentFormTest, RunningResultAndTheFinishHighlightOnceEveryAnswerIsConfirmed)
{
    auto session = Session(2);
    session->PartRight = 0.666f;
    session->ConfirmAtOnce = false;
    ToxTestStudentForm& form = Open(std::move(session));
    EXPECT_EQ(Text(form, "lblPartRightTotal"), "Текущий результат: 67%");
    EXPECT_TRUE(FormChild<QLabel>(form, "lblPartRightTotal").isVisible());
    auto& finish = FormChild<QPushButton>(form, "btnFinish");
    Choose(form, 0);
    form.Answer();
    // The first answer moved the window on to question 1, so this pair answers the second question
    // and not the first one again.
    Choose(form, 0);
    form.Answer();
    Connector->Confirm(0, 1, 0.5f);
    EXPECT_FALSE(finish.font().bold());  // one answer still unconfirmed
    // A result of 0 still counts as a confirmation: the highlight depends on every answer being
    // confirmed, not on its being right.
    Connector->Confirm(1, 0, 0.5f);
    EXPECT_TRUE(finish.font().bold());
    EXPECT_EQ(finish.text().toStdString(), "Завершить работу (F4)");
    // Not shown: an empty caption.
    auto hidden = Session(1);
    ToxTestStudentForm& other = Open(std::move(hidden));
    EXPECT_EQ(Text(other, "lblPartRightTotal"), "");
    EXPECT_FALSE(FormChild<QLabel>(other, "lblPartRightTotal").isVisible());
}

TEST_F(TestStudentFormTest, FixedColoursReadOnADarkDesktop)
{
    const QPalette light = QApplication::palette();
    // The palette belongs to the whole application, so it is set before the window is built,
    // letting the window choose its colours against the dark ground, and the old one is put back
    // at the end.
    QApplication::setPalette(TUiTestEnvironment::DarkPalette());
    auto session = Session(1);
    session->PartRight = 0.5f;
    session->ConfirmAtOnce = false;
    ToxTestStudentForm& form = Open(std::move(session));
    Choose(form, 0);
    form.Answer();
    Connector->Confirm(0, 1, 0.5f);
    auto& finish = FormChild<QPushButton>(form, "btnFinish");
    ASSERT_TRUE(finish.font().bold());
    // Names the Active colour group outright, so the result does not depend on whether the test
    // window happens to be the active one.
    const auto contrast = [](const QWidget& w, QPalette::ColorRole text,
                             QPalette::ColorRole ground) {
        return ContrastRatio(w.palette().color(QPalette::Active, text),
                             w.palette().color(QPalette::Active, ground));
    };
    EXPECT_GE(contrast(finish, QPalette::ButtonText, QPalette::Button), kReadableContrast);
    const auto& score = FormChild<QLabel>(form, "lblPartRightTotal");
    EXPECT_GE(contrast(score, QPalette::WindowText, QPalette::Window), kReadableContrast);
    // Still blue and green.
    EXPECT_NEAR(finish.palette().color(QPalette::Active, QPalette::ButtonText).hslHue(), 240, 2);
    EXPECT_NEAR(score.palette().color(QPalette::Active, QPalette::WindowText).hslHue(), 120, 2);
    QApplication::setPalette(light);
}

TEST_F(TestStudentFormTest, FinishAsksAndWarnsAboutUnconfirmedAnswers)
{
    auto session = Session(3);
    session->ConfirmAtOnce = false;
    ToxTestStudentForm& form = Open(std::move(session));
    QPointer<ToxTestStudentForm> alive(&form);
    // Each answer moves on to the next unanswered question, so two passes answer questions 0 and
    // 1. Neither is confirmed, which gives the "(2)" in the warning.
    for (int i = 0; i < 2; ++i) {
        Choose(form, 0);
        form.Answer();
    }
    // Queued before the key press, because the box is answered while the key is still being
    // handled. With answers at risk the default button is No, and No must not reach the connector
    // at all.
    TMessageBox::SetNextAnswer(mbNo);
    QTest::keyClick(&form, Qt::Key_F4);
    ASSERT_TRUE(alive);
    ASSERT_EQ(TMessageBox::Shown().size(), 1u);
    const TMessageRecord& asked = TMessageBox::Shown()[0];
    EXPECT_EQ(asked.Title, "Подтверждение");
    EXPECT_EQ(asked.Text, "Завершить работу?\r\n\r\nПРЕДУПРЕЖДЕНИЕ.\r\nНесохраненные ответы (2) "
                          "будут потеряны.\r\n");
    EXPECT_EQ(asked.DefaultButton, mbNo);
    EXPECT_EQ(asked.Kind, TMessageKind::Question);
    EXPECT_EQ(Connector->FinishCalls, 0);

    // An error or the silent abort of the session keeps the window open and unfinished.
    Connector->FinishError = "Сервер недоступен.";
    TMessageBox::SetNextAnswer(mbYes);
    form.close();
    ASSERT_TRUE(alive);
    EXPECT_FALSE(form.Finished());
    EXPECT_EQ(TMessageBox::Shown().back().Text, "Сервер недоступен.");
    // Cleared so that the next attempt meets the abort alone. An abort shows no message of its
    // own, and the viewer must stay open for answers.
    Connector->FinishError.clear();
    Connector->FinishAborts = true;
    TMessageBox::SetNextAnswer(mbYes);
    form.close();
    ASSERT_TRUE(alive);
    EXPECT_FALSE(form.Finished());
    EXPECT_FALSE(form.Viewer()->ReadOnly());

    // Confirmed answers only: Yes is the default; a quit request closes the strip afterwards.
    Connector->Unsent.clear();
    Connector->FinishAborts = false;
    Connector->FinishQuits = true;
    bool shutdown = false;
    Main->OnShutdown = [&](TMainForm&) { shutdown = true; };
    // Empties the record of boxes so that at(0) below is the question asked by this last attempt.
    TMessageBox::ClearShown();
    TMessageBox::SetNextAnswer(mbYes);
    form.close();
    EXPECT_EQ(TMessageBox::Shown().at(0).Text, "Завершить работу?\r\n");
    EXPECT_EQ(TMessageBox::Shown().at(0).DefaultButton, mbYes);
    // The three calls are the failed, the aborted and the successful attempt; the first close,
    // answered No, adds none.
    EXPECT_EQ(Connector->FinishCalls, 3);
    EXPECT_TRUE(Connector->LastShowResults);
    EXPECT_FALSE(shutdown);  // queued, not from inside the window's close
    // The window is destroyed and the shutdown delivered by the event loop after close() has
    // returned, so the test has to let events run, for up to two seconds each.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alive; }, 2000));
    EXPECT_TRUE(ConnectorDestroyed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shutdown; }, 2000));
}

TEST_F(TestStudentFormTest, AQuitRequestLeavesTheStripOpenWhileItIsClosingAllWindows)
{
    auto session = Session(1);
    session->FinishQuits = true;
    ToxTestStudentForm& form = Open(std::move(session));
    QPointer<ToxTestStudentForm> alive(&form);
    bool shutdown = false;
    Main->OnShutdown = [&](TMainForm&) { shutdown = true; };
    TMessageBox::SetNextAnswer(mbYes);
    EXPECT_TRUE(Main->CloseAll());
    EXPECT_FALSE(alive);
    EXPECT_EQ(ShowResults, 0);  // no result window while everything closes
    // Gives a queued shutdown time to arrive. Checking the flag straight after CloseAll would pass
    // even if one were still waiting in the queue.
    QTest::qWait(50);
    QApplication::processEvents();
    EXPECT_FALSE(shutdown);
    EXPECT_TRUE(Main->isVisible());
}

TEST_F(TestStudentFormTest, AViewerThatCannotBeMadeShowsTheErrorAndTheSessionGoesOn)
{
    auto session = Session(2);
    // The second list holds 5 although there are only two items, and no viewer can be made from
    // that. The window must still open, with the error label in the viewer's place.
    session->Questions[0] = SequenceQuestion({"Один", "Два"}, {0, 5});
    ToxTestStudentForm& form = Open(std::move(session));
    EXPECT_EQ(form.Viewer(), nullptr);
    auto& error = FormChild<QLabel>(form, "lblNoViewerClass");
    EXPECT_TRUE(error.isVisible());
    EXPECT_EQ(error.text().toStdString(), "Ошибка при отображении вопроса.");
    form.GoForward();
    EXPECT_FALSE(error.isVisible());
    ASSERT_NE(form.Viewer(), nullptr);
}

TEST_F(TestStudentFormTest, BrowseOpensTheBrowserOverTheQuestionAndGoesToTheChosenOne)
{
    auto session = Session(3);
    session->Answered = {false, true, false};
    ToxTestStudentForm& form = Open(std::move(session));
    bool held = false;
    // Queued first because Browse does not return until the dialog is closed. The script runs
    // inside that call, which is the one moment when the button can be seen held down.
    TModalDialog::QueueScript([&](QDialog& d) {
        auto& browser = static_cast<TQuestionBrowserForm&>(d);
        held = FormChild<QToolButton>(form, "btnBrowse").isChecked();
        EXPECT_EQ(browser.CurrentIndex(), 0);
        EXPECT_EQ(browser.Questions().count(), 3);
        d.done(QDialog::Accepted);
    });
    form.Browse();
    EXPECT_TRUE(held);
    EXPECT_FALSE(FormChild<QToolButton>(form, "btnBrowse").isChecked());
    EXPECT_EQ(form.CurrentIndex(), 0);

    // Its button takes no focus: F5 opens it from the keyboard.
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    // Starts at a value that is no question's index, so a script that did not run cannot be taken
    // for a browser standing on question 0.
    int chosen = -1;
    TModalDialog::QueueScript([&](QDialog& d) {
        chosen = static_cast<TQuestionBrowserForm&>(d).CurrentIndex();
        d.done(QDialog::Rejected);
    });
    QTest::keyClick(&form, Qt::Key_F5);
    EXPECT_EQ(chosen, 0);
    // No script left over proves that F5 really opened the dialog.
    EXPECT_EQ(TModalDialog::PendingScripts(), 0u);
    EXPECT_FALSE(FormChild<QToolButton>(form, "btnBrowse").isChecked());
}

TEST_F(TestStudentFormTest, TheQuestionTakesTheFocusWhenShownAndAfterEachAnswer)
{
    auto session = Session(3);
    session->Questions[1] = SimpleQuestion("Столица Франции?");
    ToxTestStudentForm& form = Open(std::move(session));
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    // True when the focus is on the viewer or on a widget inside it. The viewer is looked up on
    // each call, since moving to another question may replace it.
    auto focusInViewer = [&] {
        QWidget* focus = QApplication::focusWidget();
        return focus && form.Viewer() &&
               (focus == form.Viewer() || form.Viewer()->isAncestorOf(focus));
    };
    ASSERT_TRUE(focusInViewer()) << "focus on "
                                 << WindowChecks::Describe(QApplication::focusWidget()
                                                               ? *QApplication::focusWidget()
                                                               : form);
    // A digit chooses at once and Enter answers; the next question has the focus in turn,
    // the free answer's edit its caret.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_2);
    EXPECT_TRUE(form.QuestionDirty());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_EQ(form.CurrentIndex(), 1);
    ASSERT_TRUE(focusInViewer());
    EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), "edtAnswer");
    QTest::keyClicks(QApplication::focusWidget(), "Paris");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_EQ(form.CurrentIndex(), 2);
    EXPECT_TRUE(focusInViewer());
    // Keys move too: F2 back to the free answer, read-only now, puts the focus on its text.
    QTest::keyClick(&form, Qt::Key_F2);
    ASSERT_EQ(form.CurrentIndex(), 1);
    EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), "QuestionPaper");

    // Tab goes from the question's text to its answer, then to "Завершить работу" ("Ответить"
    // is off while it is clean), then back.
    std::vector<std::string> order;
    // The starting widget is the question's text, entered in the list as "question". Four steps
    // are enough to go through all three stops and reach the first again, which shows that the
    // circle closes and that nothing else in the window takes Tab.
    QWidget* start = QApplication::focusWidget();
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focus = QApplication::focusWidget();
        order.push_back(focus == start ? "question" : focus->objectName().toStdString());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"edtAnswer", "btnFinish", "question", "edtAnswer"}));
}

TEST_F(TestStudentFormTest, WindowLooks)
{
    AtTestFonts([&](const std::string& font) {
        // The clock stands still, so the time left and the bar look the same however long the
        // window takes to draw.
        TMockClock clock;
        auto session = Session(4);
        session->Weights = {1, 2, 1, 3};
        session->Answered = {true, false, false, false};
        session->TimeRemaining = 1200 * kSecond;
        session->TimeLimit = 1800 * kSecond;
        session->PartRight = 0.75f;
        ToxTestStudentForm& form = Open(std::move(session));
        form.setWindowTitle(QString::fromUtf8("Контрольная по географии"));
        // The window opens maximized; that state is dropped first so that the size set next is the
        // one checked.
        form.setWindowState(Qt::WindowNoState);
        form.resize(800, 500);
        ExpectWindowFits(form, "test-student-" + font);
        delete &form;
    });
}
