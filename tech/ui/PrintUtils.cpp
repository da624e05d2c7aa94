/*
 * Holds one set of page margins for the program and applies it as a print job opens.
 */
#include "tech/ui/PrintUtils.h"

#include <QMarginsF>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>

#include "tech/core/Exceptions.h"
#include "tech/core/Threads.h"
#include "tech/ui/FormUtils.h"

namespace {
TPrintMargins margins;  // main thread only
}

void SetPrintMargins(double top, double left, double bottom, double right)
{
    AssertMainThread();
    margins = TPrintMargins{top, left, bottom, right};
}

TPrintMargins GetPrintMargins()
{
    AssertMainThread();
    return margins;
}

void ApplyPrintMargins(QPrinter& printer)
{
    const TPrintMargins m = GetPrintMargins();
    // QMarginsF takes left, top, right, bottom, an order different from that of TPrintMargins.
    printer.setPageMargins(QMarginsF(m.Left, m.Top, m.Right, m.Bottom), QPageLayout::Millimeter);
}

void SafeBeginDoc(QPainter& painter, QPrinter& printer)
{
    TWaitCursor wait;
    // The margins go in before the painter opens, so the first page already has them.
    ApplyPrintMargins(printer);
    if (!painter.begin(&printer))
        throw Exception("Не удалось начать печать.");
}

void SafeEndDoc(QPainter& painter)
{
    TWaitCursor wait;
    // Lets the call follow a failed SafeBeginDoc too.
    if (painter.isActive())
        painter.end();
}
