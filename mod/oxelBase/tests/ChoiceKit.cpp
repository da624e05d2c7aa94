/*
 * Builds choice questions from plain values and turns their options back into plain lists that
 * tests can compare whole. MakeChoice marks right options one by one, while MakeNumbered takes the
 * right indices as an array. Seed changes generator state that outlives the call, so a test that
 * seeds should finish with Unseed.
 */
#include "mod/oxelBase/tests/ChoiceKit.h"

#include "tech/crypt/SecureRandom.h"

namespace choicekit {

std::unique_ptr<TTestQuestion> MakeChoice(const std::string& text,
                                          std::initializer_list<Option> options)
{
    auto q = std::make_unique<TTestQuestion>();
    q->GetQuestion().SetText(text);
    for (const Option& o : options) {
        TTestAnswer& answer = q->AddAnswer();
        answer.GetPaper().SetText(o.text);
        answer.SetFlags(o.flags);
        // The index comes from the answer itself, so it can be recorded only after AddAnswer has
        // created it.
        if (o.right)
            q->GetTestState().AddAnswer(answer.GetIndex());
    }
    return q;
}

std::unique_ptr<TTestQuestion> MakeNumbered(int count, const TIntegerArray& right)
{
    auto q = std::make_unique<TTestQuestion>();
    q->GetQuestion().SetText("Вопрос");
    for (int i = 0; i < count; ++i)
        q->AddAnswer().GetPaper().SetText(std::to_string(i));
    // Added after the loop, when the options that these indices name exist.
    q->GetTestState().AddAnswers(right);
    return q;
}

std::vector<std::string> OptionTexts(const TTestQuestion& question)
{
    std::vector<std::string> texts;
    for (int i = 0; i < question.GetAnswerCount(); ++i)
        texts.push_back(question.GetAnswers(i).GetPaper().GetPlainText());
    return texts;
}

std::vector<uint16_t> OptionFlags(const TTestQuestion& question)
{
    std::vector<uint16_t> flags;
    for (int i = 0; i < question.GetAnswerCount(); ++i)
        flags.push_back(question.GetAnswers(i).GetFlags());
    return flags;
}

void Seed(int n)
{
    // The same n yields the same bytes, so Seed(1) feeds "choice seed 1" each time.
    const std::string seed = "choice seed " + std::to_string(n);
    SecureRandomSeedForTesting(seed.data(), static_cast<int32_t>(seed.size()));
}

void Unseed()
{
    SecureRandomResetForTesting();
}

}  // namespace choicekit
