#pragma once
// The page setup dialog of "Параметры страницы...": the four page margins of printing, in
// millimetres. Confirmed margins are kept in whole millimetres (KeptPrintMargins) for every
// printout of the program.

#include <QDialog>

#include "tech/ui/PrintUtils.h"

class QDoubleSpinBox;
class QGridLayout;

class TPageSetupForm : public QDialog {
    Q_OBJECT

public:
    explicit TPageSetupForm(QWidget* parent = nullptr);

    void SetMargins(const TPrintMargins& margins);
    TPrintMargins Margins() const;

    // Shows the kept margins and keeps the confirmed ones; true when the user confirmed.
    static bool Execute(QWidget* parent);

private:
    QDoubleSpinBox* AddMargin(QGridLayout& grid, int row, int column, const char* name,
                              const char* caption);

    QDoubleSpinBox* edtTop_;
    QDoubleSpinBox* edtLeft_;
    QDoubleSpinBox* edtBottom_;
    QDoubleSpinBox* edtRight_;
};
