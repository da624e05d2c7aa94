// Searches a test of 5,000 questions (1,000 of each kind, in 50 sections) the way the question
// browser does: once with a text predicate and once with the problem predicate, every question
// of the test in turn. Prints milliseconds per search over the whole test (best of several
// runs) and, as the anchor measured in the same run, a plain upper-cased substring scan over
// the same texts, with the ratio.

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mod/oxelBase/ArrangeQuestion.h"
#include "mod/oxelBase/BindQuestion.h"
#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/QuestionPredicates.h"
#include "mod/oxelBase/SequenceQuestion.h"
#include "mod/oxelBase/SimpleQuestion.h"
#include "mod/oxelBase/TestQuestion.h"
#include "tech/core/Utf8.h"
#include "tech/core/ProcessUtils.h"

namespace {

// The test is built as kQuestions / kSections questions for each section, 5000 / 50 = 100 here.
// Keep the division exact: with a remainder the loops in main would create fewer questions than
// kQuestions.
constexpr int kSections = 50;
constexpr int kQuestions = 5000;
constexpr int kRuns = 7;

// Processor time of this thread, whatever else the machine runs.
double ThreadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    // Both parts are brought to milliseconds: 1 s and 500,000,000 ns give 1000 + 500 = 1500. Work
    // that f handed to another thread would not show up in this clock.
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Calls f kRuns times and keeps the smallest time, which drops runs slowed by cold caches or first
// allocations. Since f runs repeatedly, a callable that counts must set its counters to zero at
// its own start, or the totals come out kRuns times too large.
double BestMs(const std::function<void()>& f)
{
    // Larger than a run can take, so the first run replaces it.
    double best = 1e300;
    for (int i = 0; i < kRuns; ++i) {
        const double start = ThreadCpuMs();
        f();
        best = std::min(best, ThreadCpuMs() - start);
    }
    return best;
}

// About 130 characters of Cyrillic words; one text in 12 also names the capital.
std::string Sentence(int n, int part)
{
    // The number of words has to agree with the 12 in the index and in the loop of this function.
    static const char* const kWords[] = {"функция", "уравнение", "корень",  "множество",
                                         "столица", "река",      "граница", "область",
                                         "число",   "значение",  "порядок", "элемент"};
    std::string text = "Часть " + std::to_string(part) + " вопроса " + std::to_string(n) + ":";
    for (int i = 0; i < 12; ++i) {
        text += ' ';
        // Twelve consecutive indexes modulo 12 use each word exactly once, so texts differ in
        // where the sequence starts, not in their words. For n = 1 and part = 0 it starts at index
        // 7, "область".
        text += kWords[(n * 7 + part * 3 + i) % 12];
        // The capital goes in after the seventh word. With n = 7 the sum reaches 12 at part 5,
        // which is the first right-hand text of that binding question.
        if (i == 6 && (n + part) % 12 == 0)
            text += " Москва";
    }
    return text + ".";
}

// Every 20th question of each kind carries an authoring problem; the texts of every 12th hold
// the searched word.
std::unique_ptr<TQuestion> MakeQuestion(int n)
{
    const bool faulty = n % 20 == 0;
    // The kinds take turns by number, so the 100 consecutive numbers of a section hold 20 of each
    // kind. Number 307, for example, gives 307 % 5 = 2, a binding question.
    switch (n % 5) {
    case 0: {
        auto q = std::make_unique<TTestQuestion>();
        q->GetQuestion().SetText(Sentence(n, 0));
        for (int i = 0; i < 4; ++i)
            q->AddAnswer().GetPaper().SetText(faulty && i == 2 ? "" : Sentence(n, i + 1));
        // The remainder stays within 0 to 3, matching the four answers added above: 5 gives 1, 10
        // gives 2, 15 gives 3.
        q->GetTestState().AddAnswer(n % 4);
        return q;
    }
    case 1: {
        auto q = std::make_unique<TArrangeQuestion>();
        q->GetQuestion().SetText(Sentence(n, 0));
        for (int c = 0; c < (faulty ? 1 : 3); ++c) {
            auto category = std::make_unique<TArrangeCategory>();
            category->Title().Content().SetText("Категория " + std::to_string(c));
            for (int i = 0; i < 3; ++i) {
                auto item = std::make_unique<TContentItem>();
                // Part 0 is the question's own text, so items count from 1 and go on across the
                // categories: c = 2 and i = 2 give part 9. No two items of a question share a
                // part.
                item->Content().SetText(Sentence(n, c * 3 + i + 1));
                category->Data().Add(std::move(item));
            }
            q->AddCategory(std::move(category));
        }
        return q;
    }
    case 2: {
        auto q = std::make_unique<TBindQuestion>();
        q->GetQuestion().SetText(Sentence(n, 0));
        for (int i = 0; i < 4; ++i) {
            auto left = std::make_unique<TContentItem>();
            left->Content().SetText(Sentence(n, i + 1));
            q->GetLeft().Add(std::move(left));
            auto right = std::make_unique<TContentItem>();
            // The right side takes parts 5 to 8, following on from 1 to 4 on the left, so the two
            // sides do not repeat a text.
            right->Content().SetText(faulty && i == 3 ? "" : Sentence(n, i + 5));
            q->GetRight().Add(std::move(right));
        }
        return q;
    }
    case 3: {
        auto q = std::make_unique<TSequenceQuestion>();
        q->GetQuestion().SetText(Sentence(n, 0));
        for (int i = 0; i < (faulty ? 1 : 5); ++i) {
            auto item = std::make_unique<TContentItem>();
            item->Content().SetText(Sentence(n, i + 1));
            q->GetSequence().Add(std::move(item));
        }
        return q;
    }
    default: {
        auto q = std::make_unique<TSimpleQuestion>();
        q->GetQuestion().SetText(Sentence(n, 0));
        auto basic = std::make_unique<TBasicTextPattern>();
        basic->SetDefaults();
        // Numbers reaching this branch end in 4 or 9, so the condition holds for 4, 64, 124 and so
        // on, once in 60. The word then stands in a pattern's text, which TextsOf has to collect
        // as well.
        basic->SetCriterionText((n % 12 == 4 ? "Москва " : "ответ ") + std::to_string(n));
        q->GetRightAnswer().Add(std::move(basic));
        auto regExp = std::make_unique<TRegExpTextPattern>();
        regExp->SetDefaults();
        regExp->SetQuality(0.5f);
        regExp->SetRegExp(faulty ? "(ответ\\s*" : "ответ\\s*" + std::to_string(n) + "\\.?");
        q->GetRightAnswer().Add(std::move(regExp));
        return q;
    }
    }
}

void AddPaperTexts(const TPaper& paper, std::vector<std::string>& texts)
{
    texts.push_back(paper.GetText());
}

void AddPackageTexts(const TContentPackage& package, std::vector<std::string>& texts)
{
    for (int i = 0; i < package.GetCount(); ++i)
        AddPaperTexts(package.GetItems(i).Content(), texts);
}

// The texts the text search looks at.
std::vector<std::string> TextsOf(const TQuestion& question)
{
    // The casts are tested one after another, not as alternatives: the first takes the question's
    // own text, a later one adds what belongs to the particular kind. The list must hold the same
    // texts as the text predicate searches, because main compares the hit counts of both and fails
    // on a difference.
    std::vector<std::string> texts;
    if (const auto* paper = dynamic_cast<const TPaperQuestion*>(&question))
        AddPaperTexts(paper->GetQuestion(), texts);
    if (const auto* q = dynamic_cast<const TTestQuestion*>(&question))
        for (int i = 0; i < q->GetAnswerCount(); ++i)
            AddPaperTexts(q->GetAnswers(i).GetPaper(), texts);
    if (const auto* q = dynamic_cast<const TArrangeQuestion*>(&question))
        for (int c = 0; c < q->GetCategoryCount(); ++c) {
            AddPaperTexts(q->GetCategories(c).Title().Content(), texts);
            AddPackageTexts(q->GetCategories(c).Data(), texts);
        }
    if (const auto* q = dynamic_cast<const TBindQuestion*>(&question)) {
        AddPackageTexts(q->GetLeft(), texts);
        AddPackageTexts(q->GetRight(), texts);
    }
    if (const auto* q = dynamic_cast<const TSequenceQuestion*>(&question)) {
        AddPackageTexts(q->GetSequence(), texts);
        AddPackageTexts(q->GetTrash(), texts);
    }
    if (const auto* q = dynamic_cast<const TSimpleQuestion*>(&question))
        for (int i = 0; i < q->GetRightAnswer().GetPatternCount(); ++i)
            texts.push_back(q->GetRightAnswer().GetPatterns(i).GetText());
    return texts;
}

}  // namespace

int main()
{
    InitLinkedModules();
    ToxTest test;
    std::vector<const TQuestion*> questions;
    for (int s = 0; s < kSections; ++s) {
        auto section = std::make_unique<ToxSection>();
        section->SetName("Раздел " + std::to_string(s + 1));
        // Numbers run through the whole test without gaps: section 3, question 7 is 3 * 5000 / 50
        // + 7 = 307. The pointers kept here refer to questions owned by the section, and through
        // it by test, so test must outlive every search below.
        for (int i = 0; i < kQuestions / kSections; ++i)
            questions.push_back(
                &section->AddQuestion(MakeQuestion(s * kQuestions / kSections + i)));
        test.GetSection().AddSection(std::move(section));
    }

    TProblemQuestionPredicate problems;
    size_t problemCount = 0;
    size_t faultyQuestions = 0;
    // Both counters restart in each run, so after BestMs they hold the figures of the last run
    // alone.
    const double problemMs = BestMs([&] {
        problemCount = 0;
        faultyQuestions = 0;
        for (const TQuestion* q : questions) {
            // A new list for each question makes its size that question's own count. Creating and
            // freeing it is part of the measured time.
            TQuestionMarkerList markers;
            if (problems.Matches(*q, markers))
                ++faultyQuestions;
            problemCount += markers.size();
        }
    });

    // The anchor's texts are taken out of the questions beforehand.
    std::vector<std::vector<std::string>> texts;
    size_t textCount = 0;
    for (const TQuestion* q : questions) {
        // Collected outside the timing, so that the anchor pays for upper-casing and scanning but
        // not for walking the questions.
        texts.push_back(TextsOf(*q));
        textCount += texts.back().size();
    }
    std::printf("Test of %zu questions (%zu texts), best of %d runs, thread CPU time:\n",
                questions.size(), textCount, kRuns);
    std::printf("  problem search:            %8.2f ms  (%zu questions, %zu problems)\n", problemMs,
                faultyQuestions, problemCount);

    // A word in one text of 12, then one in every text (a snippet for each hit).
    bool same = true;
    double textMs = 0;
    double anchorMs = 0;
    // The words must be in upper case, since the anchor looks for them unchanged in upper-cased
    // text.
    for (const std::string word : {"МОСКВА", "ЧАСТЬ"}) {
        TTextQuestionPredicate text;
        text.SetText(word);
        size_t hits = 0;
        size_t found = 0;
        const double ms = BestMs([&] {
            hits = 0;
            found = 0;
            for (const TQuestion* q : questions) {
                TQuestionMarkerList markers;
                if (text.Matches(*q, markers))
                    ++found;
                hits += markers.size();
            }
        });
        // The anchor: the same texts upper-cased and scanned for the word, hits counted alike.
        size_t scanHits = 0;
        const double scanMs = BestMs([&] {
            scanHits = 0;
            for (const auto& list : texts)
                for (const std::string& t : list) {
                    const std::string upper = AnsiUpperCase(t);
                    // Positions are bytes of UTF-8, and the step is the word's byte length, 12 for
                    // "МОСКВА", so hits never overlap. A byte search is enough, as a whole UTF-8
                    // word can't match from the middle of a character.
                    for (size_t at = upper.find(word); at != std::string::npos;
                         at = upper.find(word, at + word.size()))
                        ++scanHits;
                }
        });
        // One word with differing counts is enough to turn this false for good; it then decides
        // the exit code.
        same = same && hits == scanHits;
        // The slower word stands for the text search in the target, and the slower scan is the
        // anchor for the problem search.
        textMs = std::max(textMs, ms);
        anchorMs = std::max(anchorMs, scanMs);
        // printf measures a string in bytes, which would misalign Cyrillic words, so the padding
        // is worked out in characters: 6 spaces after "МОСКВА", 7 after "ЧАСТЬ".
        std::printf("  text search \"%s\": %*s%8.2f ms  (%zu questions, %zu markers)\n",
                    word.c_str(), static_cast<int>(12 - Utf8Length(word)), "", ms, found, hits);
        std::printf("    anchor, substring scan:  %8.2f ms  (%zu hits); ratio %.2f\n", scanMs,
                    scanHits, ms / scanMs);
    }
    std::printf("  problem search / anchor:   %.2f\n", problemMs / anchorMs);
    // A missed target is only printed and leaves the exit code alone.
    std::printf("  target, under 100 ms each: %s\n",
                textMs < 100 && problemMs < 100 ? "met" : "MISSED");
    // The code is 1 when the predicate and the plain scan disagreed on the hits of a word, since
    // their times would then not be for the same work.
    return same ? 0 : 1;
}
