/*
 * Supplies a search condition with predictable results and the questions to run it on. The
 * verifier ignores the predicate it is given and decides from the question's labels alone, raising
 * a shared counter on each call. AddQuestion puts those labels on a question, so a test chooses
 * the outcome when it builds its data.
 */
#include "mod/oxelBaseEditors/tests/SearchStubs.h"

#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/TestQuestion.h"
#include "mod/paper/Paper.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/Exceptions.h"

namespace {

class TCountingPredicateVerifierForQuestion : public TQuestionPredicateVerifier {
    OX_CLASS(TCountingPredicateVerifierForQuestion, TQuestionPredicateVerifier);

public:
    bool Verify(const TQuestion& question, const TQuestionPredicate& /*predicate*/,
                TQuestionMarkerList& markers) const override
    {
        // Counted before the labels are looked at, so a question that throws is counted too.
        ++TCountingQuestionPredicate::Examined();
        if (question.HasLabel("boom"))
            throw Exception("Сбой условия.");
        if (question.HasLabel("two")) {
            for (const char* text : {"первый", "второй"}) {
                auto marker = std::make_unique<TSpotQuestionMarker>(text);
                marker->SetMatchStart(1);
                marker->SetMatchLength(3);
                markers.push_back(std::move(marker));
            }
            return true;
        }
        return question.HasLabel("hit");
    }
};

}  // namespace

OX_REGISTER_CLASS(TCountingQuestionPredicate);
OX_REGISTER_CLASS(TCountingPredicateVerifierForQuestion);

int& TCountingQuestionPredicate::Examined()
{
    // One counter serves the whole process; the returned reference lets a test set it back to
    // zero.
    static int count = 0;
    return count;
}

TQuestion& searchtest::AddQuestion(ToxTest& test, const std::string& text,
                                   std::vector<std::string> labels)
{
    auto q = std::make_unique<TTestQuestion>();
    q->GetQuestion().SetText(text);
    TTestAnswer& right = q->AddAnswer();
    right.GetPaper().SetText("верный ответ");
    // The right answer is recorded by index, so the option must be added first.
    q->GetTestState().AddAnswer(right.GetIndex());
    q->AddAnswer().GetPaper().SetText("неверный ответ");
    q->SetLabels(labels);
    return test.GetSection().AddQuestion(std::move(q));
}
