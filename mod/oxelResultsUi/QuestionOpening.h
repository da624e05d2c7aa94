#pragma once
// Leads from an answer in the results windows to its source question in the test editor.

#include <cstdint>

#include "mod/oxelSystem/Identifiers.h"

// Shows and selects the question with that code in an open editor of the test, or in the test
// opened by "oxTestOpener" when no editor has it open; the window examined last comes forward.
// "Вопрос не найден." when the test holds no such question; the opener's failures pass on.
void OpenQuestionInEditor(int64_t questionTag, TID testID);
