/*
 * Lets the user edit the four printing margins in a modal dialog and hands the confirmed values to
 * the print settings. Execute drives it: the margins in force go into the number boxes, and after
 * OK they are read back, passed through KeptPrintMargins and stored with SetPrintMargins. Any
 * other way out of the dialog stores nothing.
 */
#include "mod/quarShell/PageSetupForm.h"

#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

#include "mod/quarShell/WindowRules.h"
#include "tech/ui/FormUtils.h"

namespace {

// Margins up to half the width of an A4 page can be typed; what is kept is at most 50 mm.
constexpr double kMarginLimit = 105;

}  // namespace

TPageSetupForm::TPageSetupForm(QWidget* parent) : QDialog(parent)
{
    setObjectName("PageSetupForm");
    setWindowTitle(QString::fromUtf8("Параметры страницы"));
    auto* margins = new QGroupBox(QString::fromUtf8("Поля, мм"), this);
    margins->setObjectName("grpMargins");
    auto* grid = new QGridLayout(margins);
    // Left and right side by side, top and bottom below them, in the tab order shown.
    edtLeft_ = AddMargin(*grid, 0, 0, "Left", "&Левое:");
    edtRight_ = AddMargin(*grid, 0, 1, "Right", "&Правое:");
    edtTop_ = AddMargin(*grid, 1, 0, "Top", "&Верхнее:");
    edtBottom_ = AddMargin(*grid, 1, 1, "Bottom", "&Нижнее:");
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName("btnsDialog");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(margins);
    layout->addWidget(buttons);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

QDoubleSpinBox* TPageSetupForm::AddMargin(QGridLayout& grid, int row, int column, const char* name,
                                          const char* caption)
{
    auto* edit = new QDoubleSpinBox(this);
    edit->setObjectName(QString("edt") + name);
    edit->setRange(0, kMarginLimit);
    edit->setDecimals(1);
    edit->setLocale(QLocale::c());  // the program writes numbers with "." everywhere
    auto* label = new QLabel(QString::fromUtf8(caption), this);
    label->setObjectName(QString("lbl") + name);
    label->setBuddy(edit);
    // Each margin takes two grid columns, the label and then its box: column 1 puts the label in
    // grid column 2 and the box in 3. The constructor therefore stretches grid columns 1 and 3,
    // the ones that hold boxes.
    grid.addWidget(label, row, column * 2);
    grid.addWidget(edit, row, column * 2 + 1);
    return edit;
}

void TPageSetupForm::SetMargins(const TPrintMargins& margins)
{
    edtTop_->setValue(margins.Top);
    edtLeft_->setValue(margins.Left);
    edtBottom_->setValue(margins.Bottom);
    edtRight_->setValue(margins.Right);
}

TPrintMargins TPageSetupForm::Margins() const
{
    // The values go in the order top, left, bottom, right, not in the order shown on the form. All
    // four are doubles, so a swapped pair would compile unnoticed.
    return {edtTop_->value(), edtLeft_->value(), edtBottom_->value(), edtRight_->value()};
}

bool TPageSetupForm::Execute(QWidget* parent)
{
    TPageSetupForm form(parent);
    form.SetMargins(GetPrintMargins());
    CenterOverParent(form);
    RestoreFormPosition(form);
    if (ShowModalForm(form) != QDialog::Accepted)
        return false;
    // The boxes accept tenths up to 105, so whole millimetres and the upper limit are applied
    // here: 12.6 becomes 13 and 80 becomes 50.
    const TPrintMargins kept = KeptPrintMargins(form.Margins());
    SetPrintMargins(kept.Top, kept.Left, kept.Bottom, kept.Right);
    return true;
}
