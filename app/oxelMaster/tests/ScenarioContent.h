/*
 * Turns the plain scenario data into stored objects: one function builds a question of the class
 * its kind needs, another builds the assignment profile, and a third compares the given answer
 * with the right one. The builders return new objects the caller owns and read only the scenario
 * data, so the texts and weights tests check against stay in one place.
 */
#pragma once
// The acceptance scenario's questions and profile as the system's objects, for the teacher's
// setups that store them through the clients rather than type them in the editors.

#include <memory>

#include "app/oxelMaster/tests/AcceptanceScenario.h"
#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelBase/TextPatterns.h"
#include "mod/oxelBase/WorkConfiguration.h"
#include "mod/oxelVisual/tests/VisualTestSupport.h"

inline std::unique_ptr<TQuestion> ScenarioQuestionObject(const TScenarioQuestion& q)
{
    // Indices keep the scenario's meaning, which depends on the kind: option, slot item, matching
    // item or category.
    const TIntegerArray right(q.Right.begin(), q.Right.end());
    std::unique_ptr<TPaperQuestion> question;
    switch (q.Kind) {
    case TScenarioKind::SingleChoice:
        question = ChoiceQuestion(q.Text, q.Items, true, right);
        break;
    case TScenarioKind::FreeAnswer: {
        auto simple = SimpleQuestion(q.Text);
        simple->Initialize();
        // The cast is unchecked, so pattern 0 must be a TBasicTextPattern once Initialize has run.
        static_cast<TBasicTextPattern&>(simple->GetRightAnswer().GetPatterns(0))
            .SetCriterionText(q.RightText);
        question = std::move(simple);
        break;
    }
    case TScenarioKind::Sequence:
        question = SequenceQuestion(q.Items, right);
        break;
    case TScenarioKind::Matching:
        question = BindQuestion(q.Bases, q.Items, right);
        break;
    case TScenarioKind::Classification: {
        // As authored: every category holds its own items; the session offers them mixed.
        auto arrange = std::make_unique<TArrangeQuestion>();
        for (size_t c = 0; c < q.Bases.size(); ++c) {
            auto category = std::make_unique<TArrangeCategory>();
            FillPaper(category->Title().Content(), q.Bases[c]);
            // Items are picked by category index: Right {0, 1, 0} puts items 0 and 2 in the first
            // category and item 1 in the second. Right needs an entry for each item, or at()
            // throws.
            for (size_t i = 0; i < q.Items.size(); ++i)
                if (q.Right.at(i) == static_cast<int>(c))
                    AddItems(category->Data(), {q.Items[i]});
            arrange->AddCategory(std::move(category));
        }
        question = std::move(arrange);
        break;
    }
    }
    // Shared by all kinds; the sequence, matching and classification branches have not passed the
    // question's text on before this.
    FillPaper(question->GetQuestion(), q.Text);
    question->SetPoints(q.Weight);
    return question;
}

inline std::unique_ptr<ToxTestProfile> ScenarioProfileObject()
{
    const TScenarioProfile& p = ScenarioProfile();
    auto profile = std::make_unique<ToxTestProfile>();
    // Defaults go first, so the settings below override them and the rest keep their default
    // values.
    profile->InitializeWithDefaults();
    profile->SetTitle(p.Title);
    ToxWorkConfiguration& c = profile->GetConfiguration();
    c.SetTimeLimitMinutes(p.TimeLimitMinutes);
    c.ShuffleQuestions = p.ShuffleQuestions;
    c.EditableAnswers = p.EditableAnswers;
    c.ClientBrowsableQuestions = p.BrowsableQuestions;
    ToxStudentResultPolicy& r = profile->GetResultPolicy();
    r.ResultsAvailable = p.ResultsShown;
    r.TotalPartRightAvailable = p.ResultsShown;
    r.TotalWeightRightAvailable = p.ResultsShown;
    r.TotalMarkAvailable = p.ResultsShown;
    r.QuestionResultsAvailable = p.ResultsShown;
    r.QuestionPartRightAvailable = p.ResultsShown;
    std::vector<TMarkScaleItem> marks;
    for (const TScenarioMark& m : p.MarkScale)
        marks.push_back({m.Mark, m.Bound});
    // Bounds are parts right, not percentages: 0.8 reaches 0.75 but not 0.9, which gives "4".
    profile->GetMarkScale().SetItems(marks);
    return profile;
}

// Whether the student's answer to q is the right one.
inline bool ScenarioAnswerRight(const TScenarioQuestion& q)
{
    // All or nothing: one differing index makes the whole answer wrong, as {0} against {1} does in
    // the single-choice question.
    return q.Kind == TScenarioKind::FreeAnswer ? q.GivenText == q.RightText : q.Given == q.Right;
}
