/*
 * Runs a test inside the program itself. A plan is drawn once at construction, and the index of a
 * plan item is the key shared by the questions handed out, the weights and the stored answers.
 * PrepareQuestion rebuilds a question from the test whenever one is needed, so scoring, showing
 * and reporting work on separate copies. SetAnswer evaluates a state and stores it; FinishWork
 * gathers the stored evaluations into an outcome, from which the player's exit code and the result
 * window are made. Open joins a connector to a student window.
 */
#include "mod/oxelVisual/LocalTestSession.h"

#include <cmath>

#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/Plan.h"
#include "mod/oxelBase/Question.h"
#include "mod/oxelBase/QuestionState.h"
#include "mod/oxelBase/Sections.h"
#include "mod/oxelBase/SessionOutcome.h"
#include "mod/oxelBase/SessionRecords.h"
#include "mod/oxelBase/StudentResults.h"
#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelVisual/SessionResultForm.h"
#include "mod/oxelVisual/TestStudentForm.h"
#include "tech/core/Exceptions.h"
#include "tech/core/Log.h"

namespace {

// Kept outside the connector, so the value can still be read after the session and its window are
// gone. FinishWork writes it in player mode only.
int finishedExitCode = 0;

}  // namespace

ToxLocalTestSessionConnector::ToxLocalTestSessionConnector(std::unique_ptr<ToxTest> test,
                                                           std::unique_ptr<ToxTestProfile> profile,
                                                           bool playerMode,
                                                           ToxLocalSessionNames names,
                                                           bool madeWith)
    : test_(std::move(test)), profile_(std::move(profile)), playerMode_(playerMode),
      madeWith_(madeWith), names_(std::move(names))
{
    // Both are dereferenced by the next line, so they are checked first.
    OX_ASSERT(test_ && profile_);
    plan_ = ToxPlan::Generate(*test_, *profile_, test_->ID);
    // One null pointer per plan item; null is what marks an item as unanswered.
    answers_.resize(static_cast<size_t>(plan_->GetItemCount()));
}

ToxLocalTestSessionConnector::~ToxLocalTestSessionConnector() = default;

const ToxEvaluatedAnswer* ToxLocalTestSessionConnector::Answer(int index) const
{
    return answers_.at(static_cast<size_t>(index)).get();
}

std::unique_ptr<TQuestion> ToxLocalTestSessionConnector::PrepareQuestion(int index) const
{
    // The index counts plan items, FlatIndex counts the test's questions: plan item 0 may well be
    // question 7. The alterants get a clone, so the test's own question can serve again.
    const ToxPlanItem& item = plan_->GetItems(index);
    return item.Alterants->Apply(test_->GetSection().GetFlatQuestions(item.FlatIndex).Clone());
}

void ToxLocalTestSessionConnector::GetStage(ToxTestStage& stage)
{
    std::vector<int32_t> weights;
    for (int i = 0; i < plan_->GetItemCount(); ++i)
        weights.push_back(plan_->GetItems(i).Weight);
    std::unique_ptr<ToxTestStage> local =
        ToxTestStage::CreateLocal(profile_->GetConfiguration(), weights);
    // The caller's stage is refilled in place. Without this, a second call would append the
    // questions once more.
    stage.ClearQuestions();
    for (int i = 0; i < local->GetQuestionCount(); ++i)
        stage.AddQuestion(std::make_unique<TQuestionInfo>(local->GetQuestions(i)));
    stage.TimeRemaining = local->TimeRemaining;
    stage.QuestionOrdinal = local->QuestionOrdinal;
    stage.EditableAnswers = local->EditableAnswers;
    stage.TimeLimit = local->TimeLimit;
    stage.PartRight = local->PartRight;
    stage.BrowsableQuestions = local->BrowsableQuestions;
}

void ToxLocalTestSessionConnector::GetQuestions(std::vector<std::unique_ptr<TQuestion>>& questions)
{
    const bool weightsAvailable = profile_->GetConfiguration().WeightsAvailable;
    for (int i = 0; i < plan_->GetItemCount(); ++i) {
        std::unique_ptr<TQuestion> question = PrepareQuestion(i);
        // A prepared question still carries the right answer in its state, which is where
        // BuildOutcome reads it, so it is cleared before it is handed out.
        question->Clear();
        if (!weightsAvailable)
            question->SetPoints(1);
        questions.push_back(std::move(question));
    }
}

void ToxLocalTestSessionConnector::SetAnswer(int32_t questionIndex, const TQuestionState& state)
{
    // Checked here because answers_ is indexed below with operator[], which does no checking.
    if (questionIndex < 0 || questionIndex >= plan_->GetItemCount())
        throw Exception("Неверный параметр.");
    std::unique_ptr<TQuestion> question = PrepareQuestion(questionIndex);
    float evaluation = 0;
    // Evaluated before anything is stored: when this raises, an earlier answer to the same
    // question stays in place.
    try {
        evaluation = question->Evaluate(state);
    } catch (const std::exception& e) {
        throw Exception(
            ToxRuntimeSupport::FormatTestErrorMessage(e.what(), test_->ID, question->GetTag()));
    }
    // The state is cloned because the caller keeps its own. A new answer to the same question
    // replaces the former one.
    auto answer = std::make_unique<ToxEvaluatedAnswer>();
    answer->State = state.Clone();
    answer->Evaluation = evaluation;
    answers_[static_cast<size_t>(questionIndex)] = std::move(answer);

    const ToxWorkConfiguration& configuration = profile_->GetConfiguration();
    // -1 is passed in place of a result that the configuration keeps from being shown at once.
    const float questionPartRight = configuration.InstantQuestionResults ? evaluation : -1.0f;
    float totalPartRight = -1.0f;
    if (configuration.InstantOverallPercent) {
        // The plan's weights, also when the window shows every question with weight 1.
        double right = 0;
        for (int i = 0; i < plan_->GetItemCount(); ++i)
            if (const ToxEvaluatedAnswer* a = answers_[static_cast<size_t>(i)].get())
                right += plan_->GetItems(i).Weight * static_cast<double>(a->Evaluation);
        // Unanswered items add nothing to the sum but still count in the total. With weights 1, 2
        // and 2, evaluations 1 and 0.5 and the third unanswered, this is (1 + 1) / 5 = 0.4.
        totalPartRight = static_cast<float>(right / static_cast<double>(plan_->GetTotalWeight()));
    }
    // Called after the answer is stored, so a handler can already read it through Answer.
    if (OnAnswerSet)
        OnAnswerSet(*this, questionIndex, questionPartRight, totalPartRight, -2);
}

std::unique_ptr<ToxSessionOutcome> ToxLocalTestSessionConnector::BuildOutcome() const
{
    auto outcome = std::make_unique<ToxSessionOutcome>();
    for (int i = 0; i < plan_->GetItemCount(); ++i) {
        const ToxPlanItem& item = plan_->GetItems(i);
        auto slot = std::make_unique<ToxSessionSlot>();
        slot->SourceIndex = item.FlatIndex;
        slot->Weight = item.Weight;
        if (const ToxEvaluatedAnswer* answer = answers_[static_cast<size_t>(i)].get()) {
            slot->PartRight = answer->Evaluation;
            slot->SetUserAnswer(answer->State->Clone());
        }
        // The order matters: the prepared question first yields the right answer, and only then
        // does Clear turn the same object into the source of the empty one.
        std::unique_ptr<TQuestion> question = PrepareQuestion(i);
        slot->SetRightAnswer(question->GetState().Clone());
        question->Clear();
        slot->SetEmptyAnswer(question->GetState().Clone());
        outcome->Add(std::move(slot));
    }
    return outcome;
}

void ToxLocalTestSessionConnector::FinishWork(
    bool showResults, const std::vector<std::unique_ptr<TQuestion>>& questions,
    bool& quitApplication)
{
    std::unique_ptr<ToxSessionOutcome> outcome;
    // The exit code is set whether or not the results are shown. The outcome built for it is
    // reused below.
    if (playerMode_) {
        outcome = BuildOutcome();
        finishedExitCode = ToxLocalTestSession::PlayerExitCode(outcome->GetWeightRight(),
                                                               outcome->GetWeightTotal());
    }
    // The caller's wish is not enough; the profile must allow results too.
    if (showResults && profile_->GetResultPolicy().ResultsAvailable) {
        quitApplication = false;
        if (!outcome)
            outcome = BuildOutcome();
        std::unique_ptr<ToxStudentSessionResult> result =
            ToxStudentSessionResult::Generate(*test_, *profile_, *outcome);
        result->TestName = test_->Name;
        result->LastName = names_.LastName;
        result->FirstName = names_.FirstName;
        result->MiddleName = names_.MiddleName;
        result->GroupName = names_.GroupName;
        result->RegDate = LocalNow();
        auto form = std::make_unique<ToxSessionResultForm>();
        form->Init(0, *result, questions, playerMode_, madeWith_);
        // In front, also of the window the run was started from once the test window goes.
        form.release()->EnsureVisibility();  // deletes itself when closed
        return;
    }
    // With no result window left to wait for, a player run ends the application, while a run
    // started from another window leaves it open.
    quitApplication = playerMode_;
}

void ToxLocalTestSession::Open(std::unique_ptr<ToxTest> test,
                               std::unique_ptr<ToxTestProfile> profile, bool playerMode,
                               ToxLocalSessionNames names, bool madeWith)
{
    // Read before the test is moved into the connector; afterwards the pointer is null.
    const std::string caption = test->Name;
    auto connector = std::make_unique<ToxLocalTestSessionConnector>(
        std::move(test), std::move(profile), playerMode, std::move(names), madeWith);
    // The unique_ptr owns the form until it is shown, so a failure in SetConnector or Init
    // destroys it.
    auto form = std::make_unique<ToxTestStudentForm>();
    form->setWindowTitle(QString::fromStdString(caption));
    form->SetConnector(std::move(connector));
    form->Init();
    form.release()->show();  // deletes itself when closed
}

int ToxLocalTestSession::PlayerExitCode(double weightRight, int64_t weightTotal)
{
    OX_ASSERT(weightTotal > 0);
    // For example, 2.5 of 4 is 62.5, which rounds to the even 62 and gives 72; 1 of 3 gives 43.
    return static_cast<int>(std::nearbyint(weightRight / static_cast<double>(weightTotal) * 100)) +
           10;
}

int ToxLocalTestSession::FinishedExitCode()
{
    return finishedExitCode;
}
