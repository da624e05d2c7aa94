#pragma once
// The footer of printed report pages: the time printing started on the left, the page
// number on the right.

#include <string>

#include "tech/core/Streams.h"

std::string PrintTimeText(TDateTime printTime);   // "d-mmm-yyyy hh:nn"
std::string PageNumberText(int page, int count);  // "Стр. %d из %d"
