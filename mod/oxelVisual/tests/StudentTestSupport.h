#pragma once
// The student's windows' tests: a shown strip, a scripted session connector that plays both
// kinds of session (answers confirmed at once or later, failed sends, a time limit enforced by
// the window or not) and pixel reads of painted widgets.

#include <gtest/gtest.h>

#include <QImage>
#include <QPointer>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mod/oxelBase/SessionRecords.h"
#include "mod/oxelVisual/TestSessionConnector.h"
#include "mod/oxelVisual/TestStudentForm.h"
#include "mod/quarShell/MainForm.h"
#include "testing/UiTestEnvironment.h"
#include "VisualTestSupport.h"

class TScriptedConnector : public ToxTestSessionConnector {
public:
    explicit TScriptedConnector(bool* destroyed = nullptr) : destroyed_(destroyed) {}
    ~TScriptedConnector() override
    {
        if (destroyed_)
            *destroyed_ = true;
    }

    // ---- what the session gives
    std::vector<std::unique_ptr<TQuestion>> Questions;
    std::vector<int32_t> Weights;  // one per question; 1 when left empty
    std::vector<bool> Answered;
    int ExtraQuestions = 0;   // questions beyond the stage's records
    int StageQuestions = -1;  // records of the stage; -1: one per question
    int32_t Current = 0;
    bool Editable = false;
    bool Browsable = true;
    TDateTime TimeRemaining = -1;
    TDateTime TimeLimit = -1;
    float PartRight = -1;
    std::string Respondent = "Иванов Пётр";
    bool ConfirmAtOnce = true;  // the session without a server confirms inside SetAnswer
    bool Enforces = true;
    // FinishWork raises this message (empty: none); FinishAborts raises the silent abort.
    std::string FinishError;
    bool FinishAborts = false;
    bool FinishQuits = false;

    // ---- what the window did
    struct TSent {
        int32_t Index;
        std::unique_ptr<TQuestionState> State;
    };
    std::vector<TSent> Sent;
    std::set<int32_t> Unsent;
    int FinishCalls = 0;
    bool LastShowResults = false;
    int* ShowResultsOut = nullptr;  // outlives the connector: 1 or 0 at each FinishWork

    // The session confirms the answer to index.
    void Confirm(int32_t index, float part = -1, float total = -1, TDateTime timeLeft = -2)
    {
        Unsent.erase(index);
        OnAnswerSet(*this, index, part, total, timeLeft);
    }
    void Fail(const std::string& message) { OnError(*this, message); }

    void GetStage(ToxTestStage& stage) override
    {
        const int count = StageQuestions >= 0 ? StageQuestions : static_cast<int>(Questions.size());
        for (int i = 0; i < count; ++i) {
            auto info = std::make_unique<TQuestionInfo>();
            info->Weight = i < static_cast<int>(Weights.size()) ? Weights[i] : 1;
            info->Answered = i < static_cast<int>(Answered.size()) && Answered[i];
            stage.AddQuestion(std::move(info));
        }
        stage.QuestionOrdinal = Current;
        stage.EditableAnswers = Editable;
        stage.BrowsableQuestions = Browsable;
        stage.TimeRemaining = TimeRemaining;
        stage.TimeLimit = TimeLimit;
        stage.PartRight = PartRight;
    }
    void GetQuestions(std::vector<std::unique_ptr<TQuestion>>& questions) override
    {
        for (const auto& q : Questions)
            questions.push_back(q->Clone());
        for (int i = 0; i < ExtraQuestions; ++i)
            questions.push_back(Questions.front()->Clone());
    }
    void FinishWork(bool showResults, const std::vector<std::unique_ptr<TQuestion>>&,
                    bool& quitApplication) override
    {
        ++FinishCalls;
        LastShowResults = showResults;
        if (ShowResultsOut)
            *ShowResultsOut = showResults ? 1 : 0;
        if (FinishAborts)
            Abort();
        if (!FinishError.empty())
            throw Exception(FinishError);
        quitApplication = FinishQuits;
    }
    void SetAnswer(int32_t index, const TQuestionState& state) override
    {
        Sent.push_back({index, state.Clone()});
        Unsent.insert(index);
        if (ConfirmAtOnce)
            Confirm(index, -1, -1, -2);
    }
    int32_t GetUnsentAnswerCount() override { return static_cast<int32_t>(Unsent.size()); }
    bool IsAnswerUnsent(int32_t index) override { return Unsent.count(index) > 0; }
    std::string GetRespondentName() override { return Respondent; }
    bool EnforcesTimeLimit() override { return Enforces; }

private:
    bool* destroyed_;
};

// Multiple-choice questions "Вопрос 1", "Вопрос 2"... with three options and no answer.
inline std::vector<std::unique_ptr<TQuestion>> ChoiceQuestions(int count)
{
    std::vector<std::unique_ptr<TQuestion>> list;
    for (int i = 0; i < count; ++i)
        list.push_back(
            ChoiceQuestion("Вопрос " + std::to_string(i + 1), {"Один", "Два", "Три"}, true));
    return list;
}

// The colour of a pixel of a painted widget.
inline QColor PixelOf(QWidget& widget, QPoint at)
{
    return widget.grab().toImage().pixelColor(at * widget.devicePixelRatioF());
}

class TStudentUiTest : public TUiTest {
protected:
    void SetUp() override
    {
        TUiTest::SetUp();
        Main = std::make_unique<TMainForm>();
        ASSERT_TRUE(Main->Initialized());
        Main->show();
        TMessageBox::ClearShown();
    }
    void TearDown() override
    {
        if (Main) {
            Main->FreeAllWindows();
            Main.reset();
        }
        TUiTest::TearDown();
    }

    // A connector with count unanswered multiple-choice questions.
    std::unique_ptr<TScriptedConnector> Session(int count)
    {
        auto c = std::make_unique<TScriptedConnector>(&ConnectorDestroyed);
        c->Questions = ChoiceQuestions(count);
        c->ShowResultsOut = &ShowResults;
        return c;
    }

    // The window over connector, initialised and shown; Connector points to the connector.
    ToxTestStudentForm& Open(std::unique_ptr<TScriptedConnector> connector)
    {
        Connector = connector.get();
        auto* form = new ToxTestStudentForm;
        form->SetConnector(std::move(connector));
        form->Init();
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form));
        QApplication::processEvents();
        return *form;
    }

    // Gives an answer in the shown question's viewer copy (option index), as a click does.
    static void Choose(ToxTestStudentForm& form, int option)
    {
        static_cast<TTestQuestion*>(form.CurrentQuestion())->GetTestState().SetAnswers({option});
    }

    std::unique_ptr<TMainForm> Main;
    TScriptedConnector* Connector = nullptr;
    bool ConnectorDestroyed = false;
    int ShowResults = -1;
};
