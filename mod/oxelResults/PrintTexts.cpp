/*
 * Formats the two footer texts, a date with time and a Russian page count.
 */
#include "mod/oxelResults/PrintTexts.h"

#include "tech/core/DateUtils.h"
#include "tech/core/Exceptions.h"

std::string PrintTimeText(TDateTime printTime)
{
    return FormatDateTime("d-mmm-yyyy hh:nn", printTime);
}

std::string PageNumberText(int page, int count)
{
    return Format("Стр. %d из %d", page, count);
}
