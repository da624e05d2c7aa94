#pragma once
// A search condition for the search tests: it counts every question it examines and decides by
// the question's labels: "hit" matches (no marker of its own), "two" matches with two markers,
// "boom" fails.

#include <memory>
#include <string>
#include <vector>

#include "mod/oxelBase/QuestionPredicates.h"

class ToxTest;
class TQuestion;

class TCountingQuestionPredicate : public TQuestionPredicate {
    OX_CLASS(TCountingQuestionPredicate, TQuestionPredicate);

public:
    // Questions examined by any instance since the last reset.
    static int& Examined();
};

namespace searchtest {

// Appends a multiple-choice question with that text and labels to the test's root section.
TQuestion& AddQuestion(ToxTest& test, const std::string& text, std::vector<std::string> labels);

}  // namespace searchtest
