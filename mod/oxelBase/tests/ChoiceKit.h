#pragma once
// Helpers of the multiple-choice, profile and plan tests: building questions from texts,
// reading options back as texts, seeding the random generator and bags as strings.

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "mod/oxelBase/TestQuestion.h"
#include "testing/ExceptionMessage.h"

namespace choicekit {

struct Option {
    std::string text;
    bool right = false;
    uint16_t flags = 0;
};

// A question with the given text and options.
std::unique_ptr<TTestQuestion> MakeChoice(const std::string& text,
                                          std::initializer_list<Option> options);
// Options "0".."n-1", the given ones right.
std::unique_ptr<TTestQuestion> MakeNumbered(int count, const TIntegerArray& right);

std::vector<std::string> OptionTexts(const TTestQuestion& question);
std::vector<uint16_t> OptionFlags(const TTestQuestion& question);

// Puts the random generator in a reproducible state.
void Seed(int n);
// Back to system seeding.
void Unseed();

using ::MessageOf;
using ::MessageOrAssertionOf;

inline const char kNewerFormat[] =
    "Неизвестный формат данных. Для работы с этим файлом нужно установить обновленную "
    "версию программы.";

}  // namespace choicekit
