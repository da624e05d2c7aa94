#pragma once
// The acceptance scenario as data: five questions, one of each kind, with their texts, options,
// right answers and weights, what the student answers to each, the profile the test is assigned
// with, and the total and mark the student must see. The teacher's setups store or type the
// questions from it; the student's script answers from it, finding each question and option by
// its text, since the session shuffles both.
//
// The student answers every question right except the single-choice one (Question 0), where he
// picks "Лион": 8 of 10 weight points, 80 %, the mark "4" on the scale below.

#include <string>
#include <vector>

// The longest wait for one step of either side.
inline constexpr int kStepLimitMs = 30000;

enum class TScenarioKind { SingleChoice, FreeAnswer, Sequence, Matching, Classification };

struct TScenarioQuestion {
    TScenarioKind Kind;
    std::string Text;
    // SingleChoice: the options. Sequence: the items in their right order. Matching: the right
    // column, each item beside its base. Classification: the items to sort.
    std::vector<std::string> Items;
    // Matching: the left column (fixed). Classification: the categories. Otherwise empty.
    std::vector<std::string> Bases;
    // SingleChoice: the right option. Sequence: the item of each slot (0, 1, ...: the order
    // given). Matching: the right item of each base (0, 1, ...: side by side as given).
    // Classification: the category of each item.
    std::vector<int> Right;
    // FreeAnswer: the reference text.
    std::string RightText;
    int Weight;
    // What the student gives, in the same form as Right and RightText.
    std::vector<int> Given;
    std::string GivenText;
};

inline const std::vector<TScenarioQuestion>& ScenarioQuestions()
{
    static const std::vector<TScenarioQuestion> questions = {
        {TScenarioKind::SingleChoice,
         "Столица Франции?",
         {"Лион", "Париж", "Марсель"},
         {},
         {1},
         "",
         2,
         {0},  // deliberately wrong
         ""},
        {TScenarioKind::FreeAnswer,
         "Назовите столицу России.",
         {},
         {},
         {},
         "Москва",
         1,
         {},
         "Москва"},
        {TScenarioKind::Sequence,
         "Расположите события в порядке их наступления.",
         {"Крещение Руси", "Ледовое побоище", "Куликовская битва"},
         {},
         {0, 1, 2},
         "",
         3,
         {0, 1, 2},
         ""},
        {TScenarioKind::Matching,
         "Сопоставьте страны и их столицы.",
         {"Париж", "Рим", "Мадрид"},
         {"Франция", "Италия", "Испания"},
         {0, 1, 2},
         "",
         2,
         {0, 1, 2},
         ""},
        {TScenarioKind::Classification,
         "Распределите слова по частям речи.",
         {"стол", "бежать", "окно"},
         {"Существительные", "Глаголы"},
         {0, 1, 0},
         "",
         2,
         {0, 1, 0},
         ""},
    };
    return questions;
}

struct TScenarioMark {
    std::string Mark;
    float Bound;  // the lowest part right that earns it
};

struct TScenarioProfile {
    std::string Title;
    int TimeLimitMinutes;
    bool ShuffleQuestions;
    bool EditableAnswers;
    bool BrowsableQuestions;
    // Results shown at the end: the total, the mark and the questions with their part right.
    bool ResultsShown;
    std::vector<TScenarioMark> MarkScale;
};

inline const TScenarioProfile& ScenarioProfile()
{
    static const TScenarioProfile profile = {
        "Зачёт", 20, true, true, true, true, {{"2", 0.0f}, {"3", 0.5f}, {"4", 0.75f}, {"5", 0.9f}},
    };
    return profile;
}

// The test's name in the store and the task's name the student looks for.
inline constexpr char kScenarioTestName[] = "Итоговый тест";

// What the result window shows.
inline constexpr char kScenarioTotal[] = "80%";
inline constexpr char kScenarioMark[] = "4";
inline constexpr float kScenarioPartRight = 0.8f;

// The line the student's run prints with that total and mark.
inline std::string ScenarioResultLine()
{
    return std::string("STUDENT RESULT total=") + kScenarioTotal + " mark=" + kScenarioMark + " ";
}
