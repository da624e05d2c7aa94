#pragma once
// What the result windows share on screen and on paper: the diagram of right and wrong parts
// and the page header and footer of their printed tables.

#include <string>

#include "tech/core/Streams.h"
#include "tech/reportviewUi/ReportViewPrinter.h"

class QPainter;
class QRect;

// The whole cell grey, a green bar from the left partRight of its width wide, and a red bar
// against the right edge partWrong of its width wide (grey between: not yet answered).
void DrawResultBars(QPainter& painter, const QRect& cell, double partRight, double partWrong);

// The title centred and bold on top, the print time on the left and "Стр. %d из %d" on the
// right at the bottom.
TPrintPageText ResultPageText(const std::string& title, TDateTime printTime, int page,
                              int pageCount);
