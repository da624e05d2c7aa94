#pragma once
// Page margins of printing (millimetres; 15 on every side at start-up) and the print-job
// brackets. Main thread only.

class QPainter;
class QPrinter;

struct TPrintMargins {
    double Top = 15;
    double Left = 15;
    double Bottom = 15;
    double Right = 15;
    bool operator==(const TPrintMargins&) const = default;
};

void SetPrintMargins(double top, double left, double bottom, double right);
TPrintMargins GetPrintMargins();
// Gives the printer's page layout the current margins.
void ApplyPrintMargins(QPrinter& printer);

// Starts the print job by opening painter on printer with the margins applied, under the wait
// cursor; "Не удалось начать печать." when the printer refuses.
void SafeBeginDoc(QPainter& painter, QPrinter& printer);
// Ends the job.
void SafeEndDoc(QPainter& painter);
