/*
 * Paints the shared result bar and gathers the texts for a printed page.
 */
#include "mod/oxelResultsUi/ResultsDrawing.h"

#include <QPainter>
#include <cmath>

#include "mod/oxelResults/PrintTexts.h"
#include "tech/ui/FormUtils.h"

void DrawResultBars(QPainter& painter, const QRect& cell, double partRight, double partWrong)
{
    const int w = cell.width();
    DrawShadedBar(painter, cell, QColor(0x80, 0x80, 0x80));
    // Each width is rounded by itself, with halves going to the even number by default: 0.25 of 50
    // pixels is 12.5 and gives 12. A part that rounds to zero leaves no bar.
    const int right = static_cast<int>(std::nearbyint(partRight * w));
    if (right > 0)
        DrawShadedBar(painter, QRect(cell.left(), cell.top(), right, cell.height()),
                      QColor(0x00, 0xFF, 0x00));
    const int wrong = static_cast<int>(std::nearbyint(partWrong * w));
    if (wrong > 0)
        DrawShadedBar(painter, QRect(cell.left() + w - wrong, cell.top(), wrong, cell.height()),
                      QColor(0xFF, 0x00, 0x00));
}

TPrintPageText ResultPageText(const std::string& title, TDateTime printTime, int page,
                              int pageCount)
{
    return {title, PrintTimeText(printTime), PageNumberText(page, pageCount)};
}
