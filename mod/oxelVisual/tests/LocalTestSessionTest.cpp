/*
 * Runs a two-question choice test through the local session connector and checks what the
 * student's side is told and what remains when the work ends. A profile made from TProfileSettings
 * decides what is revealed. The connector hands out a stage and questions, takes answers through
 * SetAnswer and reports them through OnAnswerSet; BuildOutcome and FinishWork then turn the stored
 * answers into slots, an exit code or a result window. Withheld scores appear as -1. The tests
 * that call ToxLocalTestSession::Open find its windows among the application's top-level widgets.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <cmath>

#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/Plan.h"
#include "mod/oxelBase/Sections.h"
#include "mod/oxelBase/SequenceQuestion.h"
#include "mod/oxelBase/SessionOutcome.h"
#include "mod/oxelBase/SessionRecords.h"
#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelBase/TestQuestion.h"
#include "mod/oxelVisual/LocalTestSession.h"
#include "mod/oxelVisual/SessionResultForm.h"
#include "mod/oxelVisual/TestStudentForm.h"
#include "mod/quarShell/BasicForm.h"
#include "testing/ExceptionMessage.h"
#include "StudentTestSupport.h"

namespace {

class LocalTestSessionTest : public TStudentUiTest {};

// Two single-choice questions, option 0 right in each, with weights 1 and 3.
std::unique_ptr<ToxTest> TwoQuestionTest(int32_t firstWeight = 1, int32_t secondWeight = 3)
{
    auto test = std::make_unique<ToxTest>();
    test->Name = "Проверка";
    auto first = ChoiceQuestion("Первый", {"да", "нет"}, true, {0});
    first->SetPoints(firstWeight);
    auto second = ChoiceQuestion("Второй", {"да", "нет"}, true, {0});
    second->SetPoints(secondWeight);
    test->GetSection().AddQuestion(std::move(first));
    test->GetSection().AddQuestion(std::move(second));
    return test;
}

// Everything is off by default, so a case names just the settings it turns on. Zero minutes means
// no time limit, which the stage reports as -1.
struct TProfileSettings {
    bool weights = false;
    bool instantQuestion = false;
    bool instantOverall = false;
    bool editable = false;
    bool browsable = false;
    int32_t minutes = 0;
    bool results = false;
};

std::unique_ptr<ToxTestProfile> SettingsProfile(const TProfileSettings& s)
{
    auto profile = std::make_unique<ToxTestProfile>();
    ToxWorkConfiguration& c = profile->GetConfiguration();
    c.WeightsAvailable = s.weights;
    c.InstantQuestionResults = s.instantQuestion;
    c.InstantOverallPercent = s.instantOverall;
    c.EditableAnswers = s.editable;
    c.ClientBrowsableQuestions = s.browsable;
    c.SetTimeLimitMinutes(s.minutes);
    profile->GetResultPolicy().ResultsAvailable = s.results;
    return profile;
}

// Builds a new test and profile on every call, so cases in a loop do not share answers.
std::unique_ptr<ToxLocalTestSessionConnector> LocalConnector(const TProfileSettings& s,
                                                             bool playerMode = false)
{
    return std::make_unique<ToxLocalTestSessionConnector>(
        TwoQuestionTest(), SettingsProfile(s), playerMode, ToxLocalSessionNames{}, false);
}

// Callers pass *Choice(n), so the state lives until the end of that statement; nothing may rely on
// it afterwards.
std::unique_ptr<TTestQuestionState> Choice(int32_t option)
{
    auto state = std::make_unique<TTestQuestionState>();
    state->SetAnswers({option});
    return state;
}

// The arguments of one OnAnswerSet call, kept so that a test can check them in order after
// answering.
struct TAnswerEvent {
    int32_t index;
    float question;
    float total;
    TDateTime timeLeft;
};

}  // namespace

// Turns on one group of settings at a time and checks that the stage reveals what the profile
// allows and nothing more.
TEST_F(LocalTestSessionTest, StageFollowsTheProfile)
{
    // Time is counted in days, so 30 minutes is 30 / 1440, about 0.0208. The overall score is -1
    // while hidden and 0 when shown, since nothing is answered yet; hidden weights are given as 1.
    struct Case {
        const char* what;
        TProfileSettings settings;
        TDateTime timeLimit;
        float partRight;
        std::vector<int32_t> weights;
    } cases[] = {
        {"nothing shown", {}, -1, -1, {1, 1}},
        {"weights", {.weights = true}, -1, -1, {1, 3}},
        {"overall percent", {.instantOverall = true}, -1, 0, {1, 1}},
        {"30 minutes", {.minutes = 30}, 30.0 / 1440, -1, {1, 1}},
        {"editable and browsable", {.editable = true, .browsable = true}, -1, -1, {1, 1}},
    };
    for (const Case& c : cases) {
        auto connector = LocalConnector(c.settings);
        ToxTestStage stage;
        connector->GetStage(stage);
        SCOPED_TRACE(c.what);
        EXPECT_DOUBLE_EQ(stage.TimeLimit, c.timeLimit);
        // No time has been used when the stage is first asked for, so what remains equals the
        // limit, or -1 where there is none.
        EXPECT_DOUBLE_EQ(stage.TimeRemaining, c.timeLimit);
        EXPECT_EQ(stage.PartRight, c.partRight);
        EXPECT_EQ(stage.QuestionOrdinal, 0);
        EXPECT_EQ(stage.EditableAnswers, c.settings.editable);
        EXPECT_EQ(stage.BrowsableQuestions, c.settings.browsable);
        ASSERT_EQ(stage.GetQuestionCount(), 2);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(stage.GetQuestions(i).Weight, c.weights[static_cast<size_t>(i)]);
            EXPECT_FALSE(stage.GetQuestions(i).Answered);
            EXPECT_EQ(stage.GetQuestions(i).PartRight, -1);
        }
        // Answers are evaluated locally at once, so none wait to be sent. The connector also says
        // that it enforces the time limit in the cases without one.
        EXPECT_EQ(connector->GetUnsentAnswerCount(), 0);
        EXPECT_FALSE(connector->IsAnswerUnsent(0));
        EXPECT_TRUE(connector->EnforcesTimeLimit());
    }
}

// Option 0 is right in both questions of the source test, but the copies handed out must have an
// empty answer, or the window would show the solution.
TEST_F(LocalTestSessionTest, QuestionsComeWithoutTheirRightAnswers)
{
    for (bool weights : {false, true}) {
        auto connector = LocalConnector({.weights = weights});
        std::vector<std::unique_ptr<TQuestion>> questions;
        connector->GetQuestions(questions);
        ASSERT_EQ(questions.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            auto& q = dynamic_cast<TTestQuestion&>(*questions[i]);
            EXPECT_EQ(q.GetTestState().GetAnswerCount(), 0);
            // The real weights 1 and 3 appear just when the profile shows weights; otherwise both
            // questions claim 1 point.
            EXPECT_EQ(q.GetPoints(), weights ? (i == 0 ? 1 : 3) : 1) << weights;
        }
    }
}

// Checks the running scores after each of two answers under different settings. With weights 1 and
// 3, the first answer alone gives 1 / 4 = 0.25 and the second alone 3 / 4 = 0.75; a score the
// profile hides is reported as -1.
TEST_F(LocalTestSessionTest, AnswersAreEvaluatedAtOnce)
{
    struct Case {
        const char* what;
        TProfileSettings settings;
        int32_t first, second;  // the options chosen
        float questionAfterSecond, totalAfterFirst, totalAfterSecond;
    } cases[] = {
        // The running total weighs by the plan even when the window shows weight 1.
        {"weights hidden", {.instantOverall = true}, 0, 1, -1, 0.25f, 0.25f},
        {"weights shown", {.weights = true, .instantOverall = true}, 1, 0, -1, 0, 0.75f},
        {"question results", {.instantQuestion = true}, 0, 1, 0, -1, -1},
        {"nothing shown", {}, 0, 0, -1, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto connector = LocalConnector(c.settings);
        std::vector<TAnswerEvent> events;
        // The callback runs inside SetAnswer: the events are counted right after the two calls,
        // with no event loop in between.
        connector->OnAnswerSet = [&](ToxTestSessionConnector&, int32_t index, float question,
                                     float total, TDateTime timeLeft) {
            events.push_back({index, question, total, timeLeft});
        };
        connector->SetAnswer(0, *Choice(c.first));
        connector->SetAnswer(1, *Choice(c.second));
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].index, 0);
        EXPECT_FLOAT_EQ(events[0].total, c.totalAfterFirst);
        EXPECT_EQ(events[1].index, 1);
        EXPECT_FLOAT_EQ(events[1].question, c.questionAfterSecond);
        EXPECT_FLOAT_EQ(events[1].total, c.totalAfterSecond);
        // A local session passes -2 as the time left in every case here, which differs from the -1
        // that the stage uses for no limit.
        EXPECT_EQ(events[1].timeLeft, -2);
        // The evaluation is stored even when the profile hides it, since the final outcome is
        // built from it.
        EXPECT_EQ(connector->Answer(0)->Evaluation, c.first == 0 ? 1 : 0);
    }
}

// Answering a question again must recompute the total from the new answer, not add to the old one:
// 3 / 4 falls back to 0 when the right option is replaced by the wrong one.
TEST_F(LocalTestSessionTest, LaterAnswerReplacesTheEarlierOne)
{
    auto connector = LocalConnector({.instantOverall = true});
    // The start value is one that no score can have, so a callback that did not run would be
    // noticed.
    float total = -5;
    connector->OnAnswerSet = [&](ToxTestSessionConnector&, int32_t, float, float t, TDateTime) {
        total = t;
    };
    connector->SetAnswer(1, *Choice(0));
    EXPECT_FLOAT_EQ(total, 0.75f);
    connector->SetAnswer(1, *Choice(1));
    EXPECT_FLOAT_EQ(total, 0);
    EXPECT_EQ(connector->Answer(1)->Evaluation, 0);
    // A question without an answer yields null, so callers have to check before reading the
    // evaluation.
    EXPECT_EQ(connector->Answer(0), nullptr);
}

// An answer that cannot be evaluated must raise an error before anything is stored or reported,
// leaving the earlier answer in force.
TEST_F(LocalTestSessionTest, FailedEvaluationStoresNothing)
{
    auto connector = LocalConnector({.instantOverall = true});
    int events = 0;
    connector->OnAnswerSet = [&](ToxTestSessionConnector&, int32_t, float, float, TDateTime) {
        ++events;
    };
    connector->SetAnswer(0, *Choice(0));
    // A sequence state does not fit a choice question, which makes the evaluation fail.
    TSequenceQuestionState wrongKind;
    const std::string message = MessageOf([&] { connector->SetAnswer(0, wrongKind); });
    // Searching backwards from position 0 can match at the very start alone, so this tests for the
    // prefix and leaves the rest of the message open.
    EXPECT_EQ(message.rfind("Обнаружена ошибка в тесте: ", 0), 0u) << message;
    EXPECT_EQ(events, 1);
    ASSERT_NE(connector->Answer(0), nullptr);
    EXPECT_EQ(connector->Answer(0)->Evaluation, 1);
    // Valid indexes are 0 and 1, so 2 is the first one out of range.
    EXPECT_EQ(MessageOf([&] { connector->SetAnswer(2, *Choice(0)); }), "Неверный параметр.");
}

// The outcome has a slot for a question even when it was not answered: such a slot has a PartRight
// of -1 and no user answer, but still carries the right and the empty answer.
TEST_F(LocalTestSessionTest, OutcomeHoldsEverySlot)
{
    auto connector = LocalConnector({});
    connector->SetAnswer(1, *Choice(0));
    std::unique_ptr<ToxSessionOutcome> outcome = connector->BuildOutcome();
    ASSERT_EQ(outcome->GetSlotCount(), 2);
    EXPECT_EQ(outcome->GetSlots(0).PartRight, -1);
    EXPECT_EQ(outcome->GetSlots(0).GetUserAnswer(), nullptr);
    EXPECT_EQ(outcome->GetSlots(1).PartRight, 1);
    // The real weight is used although this profile hides weights from the student.
    EXPECT_EQ(outcome->GetSlots(1).Weight, 3);
    EXPECT_EQ(outcome->GetSlots(1).SourceIndex, 1);
    ASSERT_NE(outcome->GetSlots(1).GetUserAnswer(), nullptr);
    for (int i = 0; i < 2; ++i) {
        const auto& right =
            dynamic_cast<const TTestQuestionState&>(*outcome->GetSlots(i).GetRightAnswer());
        EXPECT_EQ(right.GetAnswerList(), TIntegerArray{0});
        const auto& empty =
            dynamic_cast<const TTestQuestionState&>(*outcome->GetSlots(i).GetEmptyAnswer());
        EXPECT_EQ(empty.GetAnswerCount(), 0);
    }
    // The right answer to the second question gives 3 of 1 + 3 = 4; the unanswered one adds to the
    // total alone.
    EXPECT_DOUBLE_EQ(outcome->GetWeightRight(), 3);
    EXPECT_EQ(outcome->GetWeightTotal(), 4);
}

// The code is 10 plus the percentage rounded to a whole number, with halves going to the even
// neighbour. For 3 of 8 that is 37.5, rounded to 38, giving 48. Results therefore lie between 10
// and 110.
TEST(PlayerExitCode, RoundsHalvesToEven)
{
    struct Case {
        double right;
        int64_t total;
        int code;
    } cases[] = {
        {1, 4, 35},    // weights 1 and 3, the first right
        {1, 8, 22},    // 12.5 % rounds down to the even 12
        {3, 8, 48},    // 37.5 % rounds up to the even 38
        {0, 4, 10},    // nothing right
        {4, 4, 110},   // everything right
        {1, 200, 10},  // 0.5 % to 0
        {3, 200, 12},  // 1.5 % to 2
        {0.5, 2, 35},  // a half-right answer of weight 1 of 2
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToxLocalTestSession::PlayerExitCode(c.right, c.total), c.code)
            << c.right << "/" << c.total;
}

// In player mode without a result window, finishing asks the caller to quit and leaves the score
// as the exit code. One right answer of weight 1 out of 4 is 25 %, so the code is 35.
TEST_F(LocalTestSessionTest, PlayerModeSetsTheExitCodeAndQuits)
{
    auto connector = LocalConnector({}, true);
    connector->SetAnswer(0, *Choice(0));
    connector->SetAnswer(1, *Choice(1));
    std::vector<std::unique_ptr<TQuestion>> questions;
    connector->GetQuestions(questions);
    bool quit = false;
    connector->FinishWork(true, questions, quit);
    EXPECT_TRUE(quit);
    EXPECT_EQ(ToxLocalTestSession::FinishedExitCode(), 35);
}

// An open result window keeps the program running, so quit must be false even for a player; the
// exit code is set all the same.
TEST_F(LocalTestSessionTest, ResultWindowOpensWhenThePolicyAllows)
{
    for (bool playerMode : {false, true}) {
        auto connector = LocalConnector({.results = true}, playerMode);
        connector->SetAnswer(1, *Choice(0));
        std::vector<std::unique_ptr<TQuestion>> questions;
        connector->GetQuestions(questions);
        // Starts as true so that the check below proves FinishWork itself set it to false.
        bool quit = true;
        connector->FinishWork(true, questions, quit);
        EXPECT_FALSE(quit);
        int results = 0;
        // The call returns its own list, so deleting a form does not disturb the loop. Deleting it
        // also keeps the next pass from counting it again.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* form = qobject_cast<ToxSessionResultForm*>(w)) {
                ++results;
                delete form;
            }
        EXPECT_EQ(results, 1) << playerMode;
        if (playerMode) {
            // The second question alone is right: 3 of 4 is 75 %, plus 10.
            EXPECT_EQ(ToxLocalTestSession::FinishedExitCode(), 85);
        }
        // Without showing results nothing opens; a player still quits.
        connector->FinishWork(false, questions, quit);
        EXPECT_EQ(quit, playerMode);
    }
}

TEST_F(LocalTestSessionTest, OpenShowsTheStudentWindow)
{
    ToxLocalSessionNames names;
    names.RespondentName = "Учитель";
    // Open returns no window, so the test has to look for it among the top-level widgets.
    ToxLocalTestSession::Open(TwoQuestionTest(), SettingsProfile({}), false, names, false);
    ToxTestStudentForm* form = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* f = qobject_cast<ToxTestStudentForm*>(w))
            form = f;
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowTitle().toStdString(), "Проверка");
    EXPECT_EQ(form->QuestionCount(), 2);
    EXPECT_EQ(form->Connector().GetRespondentName(), "Учитель");
}

// When the student window goes, the window system could activate the editor again, which was
// active before it. The result window must get the activation instead.
TEST_F(LocalTestSessionTest, ResultWindowComesInFrontOfTheWindowTheRunStartedFrom)
{
    auto* editor = new TBasicForm;
    editor->setWindowTitle(QString::fromUtf8("Редактор"));
    editor->resize(300, 200);
    editor->show();
    editor->activateWindow();
    // The editor has to be truly active first, or there would be no earlier window competing with
    // the result.
    ASSERT_TRUE(QTest::qWaitForWindowActive(editor));

    ToxLocalTestSession::Open(TwoQuestionTest(), SettingsProfile({.results = true}), false, {},
                              false);
    ToxTestStudentForm* student = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* f = qobject_cast<ToxTestStudentForm*>(w))
            student = f;
    ASSERT_NE(student, nullptr);
    student->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(student));

    std::vector<std::unique_ptr<TQuestion>> questions;
    student->Connector().GetQuestions(questions);
    bool quit = true;
    student->Connector().FinishWork(true, questions, quit);
    ToxSessionResultForm* result = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* f = qobject_cast<ToxSessionResultForm*>(w))
            result = f;
    ASSERT_NE(result, nullptr);
    // The result window is already open at this point, so deleting the active student window
    // decides which of the two others comes forward.
    delete student;  // the test window goes once the work is finished
    EXPECT_TRUE(QTest::qWaitForWindowActive(result));
    EXPECT_EQ(QApplication::activeWindow(), result);
    // The shell keeps its own idea of the active child, which must agree with Qt's active window.
    EXPECT_EQ(Main->ActiveChild(), result);
}

// A test without questions cannot be planned, so Open must throw before creating a window;
// otherwise an empty student window would stay behind.
TEST_F(LocalTestSessionTest, PlanFailureShowsNothing)
{
    auto empty = std::make_unique<ToxTest>();
    EXPECT_EQ(MessageOf([&] {
                  ToxLocalTestSession::Open(std::move(empty), SettingsProfile({}), false, {},
                                            false);
              }),
              ToxRuntimeSupport::GetNoAvailableQuestionsMessage());
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<ToxTestStudentForm*>(w), nullptr);
}
