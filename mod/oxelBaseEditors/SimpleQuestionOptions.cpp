/*
 * Shows the comparison options of one pattern in a modal dialog and writes them back after OK.
 * Both dialogs work the same way: the constructor copies the pattern's options into the controls,
 * UpdateControls keeps dependent controls in step, and Store is called by Execute once the dialog
 * was accepted. Until then the pattern is untouched, so cancelling has nothing to undo. The case
 * option is held the other way round in the controls: the box says "ignore", the pattern says
 * "sensitive".
 */
#include "mod/oxelBaseEditors/SimpleQuestionOptions.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "mod/oxelBase/TextPatterns.h"
#include "tech/core/NumUtils.h"
#include "tech/bag/Versioned.h"
#include "tech/ui/FormUtils.h"

namespace {

// The box belongs to parent and sits in layout. An "&" in the caption makes the next letter its
// Alt key. Without a hint no tooltip is set.
QCheckBox* AddBox(QWidget& parent, QVBoxLayout& layout, const char* name, const char* caption,
                  const char* hint = nullptr)
{
    auto* box = new QCheckBox(caption, &parent);
    box->setObjectName(name);
    if (hint)
        box->setToolTip(hint);
    layout.addWidget(box);
    return box;
}

// OK (the default) and "Отмена" under the controls.
QPushButton* AddButtons(QDialog& dialog, QVBoxLayout& layout)
{
    // Returns the OK button for a dialog that has to disable it; the regular expression's dialog
    // has no input that can be invalid and ignores the result.
    auto* buttons = new QDialogButtonBox(&dialog);
    QPushButton* ok = buttons->addButton(QString::fromUtf8("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName("btnOk");
    // Enter confirms the dialog, as long as the button is enabled.
    ok->setDefault(true);
    QPushButton* cancel = buttons->addButton("Отмена", QDialogButtonBox::RejectRole);
    cancel->setObjectName("btnCancel");
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    layout.addSpacing(8);
    layout.addWidget(buttons);
    return ok;
}

// True only for OK. Esc and closing the window end a QDialog as rejected, the same as "Отмена".
bool RunModal(QDialog& dialog)
{
    CenterOverParent(dialog);
    RestoreFormPosition(dialog);
    return ShowModalForm(dialog) == QDialog::Accepted;
}

}  // namespace

// ---- text pattern

TSimpleQuestionOptionsForm::TSimpleQuestionOptionsForm(const TBasicTextPattern& pattern,
                                                       QWidget* parent)
    : QDialog(parent)
{
    setObjectName("SimpleQuestionOptionsForm");
    setWindowTitle("Настройка текстового эталона");
    auto* main = new QVBoxLayout(this);
    // The dialog keeps the size its contents ask for, and the user cannot resize it.
    main->setSizeConstraint(QLayout::SetFixedSize);
    cbAreWildcardsSupported_ = AddBox(
        *this, *main, "cbAreWildcardsSupported", "&Считать * и ? подстановочными символами",
        "  Рассматривать * и ? в эталоне как специальные символы, позволяющие учесть различные "
        "варианты\nнаписания верного ответа.\n  * означает, что в данном месте слова может "
        "находиться любое количество произвольных символов\n(в том числе ни одного); ? - один "
        "произвольный символ. Например, эталону \"м*ин* вар*\" соответствуют\nответы "
        "\"малиновое варенье\" и \"минимальная вариация\", эталону \"гра?ит\" - \"гранит\" и "
        "\"графит\".");
    cbIsNumberAware_ = AddBox(*this, *main, "cbIsNumberAware", "&Распознавать числовые ответы",
                              "  Сравнивать числовые ответы с эталоном по их значению, игнорируя "
                              "различия в форме записи\n(например: \"9,03\" = \"9.03\" = "
                              "\"009,030\")");
    auto* precision = new QHBoxLayout;
    // The indent shows that the precision belongs to the number box above.
    precision->setContentsMargins(20, 0, 0, 0);
    lblPrecision_ = new QLabel("Допустимая погрешность:", this);
    lblPrecision_->setObjectName("lblPrecision");
    edtPrecision_ = new QLineEdit(this);
    edtPrecision_->setObjectName("edtPrecision");
    edtPrecision_->setMaxLength(10);
    lblPrecision_->setBuddy(edtPrecision_);
    precision->addWidget(lblPrecision_);
    precision->addWidget(edtPrecision_, 1);
    main->addLayout(precision);
    cbAreSpacesConsidered_ = AddBox(*this, *main, "cbAreSpacesConsidered", "&Учитывать пробелы",
                                    "Считать пробелы разделителями слов");
    cbIgnoreCase_ = AddBox(*this, *main, "cbIgnoreCase", "&Игнорировать регистр букв",
                           "Не различать прописные и строчные буквы при сравнении ответа с "
                           "эталоном");
    btnOk_ = AddButtons(*this, *main);

    // The controls are filled before the signals are connected, so UpdateControls does not run on
    // half-filled controls; the call at the end sets the first state.
    cbAreWildcardsSupported_->setChecked(pattern.GetAreWildcardsSupported());
    cbIsNumberAware_->setChecked(pattern.GetIsNumberAware());
    edtPrecision_->setText(QString::fromStdString(pattern.GetPrecision()));
    cbAreSpacesConsidered_->setChecked(pattern.GetAreSpacesConsidered());
    cbIgnoreCase_->setChecked(!pattern.GetIsCaseSensitive());
    // The state, not the click: assistive tools toggle the box without clicking it.
    connect(cbIsNumberAware_, &QCheckBox::toggled, this,
            &TSimpleQuestionOptionsForm::UpdateControls);
    connect(edtPrecision_, &QLineEdit::textChanged, this,
            &TSimpleQuestionOptionsForm::UpdateControls);
    UpdateControls();
}

void TSimpleQuestionOptionsForm::UpdateControls()
{
    // With number recognition off, OK is available whatever the precision field holds. With it on,
    // text such as "abc" or "-1" disables OK until it is corrected, so Store is not reached
    // through Execute with an unusable precision.
    const bool numbers = cbIsNumberAware_->isChecked();
    btnOk_->setEnabled(!numbers ||
                       TFixedPointDecimal::IsNonNegative(edtPrecision_->text().toStdString()));
    lblPrecision_->setEnabled(numbers);
    edtPrecision_->setEnabled(numbers);
}

void TSimpleQuestionOptionsForm::Store(TBasicTextPattern& pattern) const
{
    const bool numbers = cbIsNumberAware_->isChecked();
    // Opened before the first setter and alive until the method returns, so all five changes fall
    // within one block.
    TModifyBlock block(pattern);
    pattern.SetIsCaseSensitive(!cbIgnoreCase_->isChecked());
    pattern.SetIsNumberAware(numbers);
    // With numbers off, "0" is stored in place of whatever the disabled field still shows, so a
    // precision typed earlier is gone after OK. Normalize gets only text that UpdateControls has
    // let through when the call comes from Execute.
    pattern.SetPrecision(
        numbers ? TFixedPointDecimal::Normalize(edtPrecision_->text().toStdString()) : "0");
    pattern.SetAreWildcardsSupported(cbAreWildcardsSupported_->isChecked());
    pattern.SetAreSpacesConsidered(cbAreSpacesConsidered_->isChecked());
}

bool TSimpleQuestionOptionsForm::Execute(TBasicTextPattern& pattern, QWidget* parent)
{
    // The constructor only reads the pattern; Store is the single place that changes it.
    TSimpleQuestionOptionsForm form(pattern, parent);
    if (!RunModal(form))
        return false;
    form.Store(pattern);
    return true;
}

// ---- regular expression

TSimpleQuestionRegExpOptionsForm::TSimpleQuestionRegExpOptionsForm(
    const TRegExpTextPattern& pattern, QWidget* parent)
    : QDialog(parent)
{
    setObjectName("SimpleQuestionRegExpOptionsForm");
    setWindowTitle("Настройка регулярного выражения");
    auto* main = new QVBoxLayout(this);
    main->setSizeConstraint(QLayout::SetFixedSize);
    cbPreprocessSpaces_ =
        AddBox(*this, *main, "cbPreprocessSpaces",
               "&Удалить пробелы из ответа тестируемого перед сравнением с эталоном");
    auto* ways = new QVBoxLayout;
    ways->setContentsMargins(20, 0, 0, 0);
    // The two radio buttons exclude each other because they share the dialog as parent; the layout
    // alone would not group them.
    rbNormalizeSentence_ = new QRadioButton(
        "Удалить &начальные и конечные пробелы, оставить по одному пробелу между словами", this);
    rbNormalizeSentence_->setObjectName("rbNormalizeSentence");
    rbDeleteAllSpaces_ = new QRadioButton("Удалить &все пробелы", this);
    rbDeleteAllSpaces_->setObjectName("rbDeleteAllSpaces");
    ways->addWidget(rbNormalizeSentence_);
    ways->addWidget(rbDeleteAllSpaces_);
    main->addLayout(ways);
    cbIgnoreCase_ = AddBox(*this, *main, "cbIgnoreCase", "&Игнорировать регистр букв");
    AddButtons(*this, *main);

    // As in the other dialog, the controls are filled before the connection is made, and
    // UpdateControls sets the first state.
    cbPreprocessSpaces_->setChecked(pattern.GetPreprocessSpaces());
    (pattern.GetNormalizeSentence() ? rbNormalizeSentence_ : rbDeleteAllSpaces_)->setChecked(true);
    cbIgnoreCase_->setChecked(!pattern.GetIsCaseSensitive());
    connect(cbPreprocessSpaces_, &QCheckBox::toggled, this,
            &TSimpleQuestionRegExpOptionsForm::UpdateControls);
    UpdateControls();
}

void TSimpleQuestionRegExpOptionsForm::UpdateControls()
{
    // Disabling does not clear the choice: switching preprocessing off and on again brings back
    // the same selected way.
    rbNormalizeSentence_->setEnabled(cbPreprocessSpaces_->isChecked());
    rbDeleteAllSpaces_->setEnabled(cbPreprocessSpaces_->isChecked());
}

void TSimpleQuestionRegExpOptionsForm::Store(TRegExpTextPattern& pattern) const
{
    const bool preprocess = cbPreprocessSpaces_->isChecked();
    TModifyBlock block(pattern);
    pattern.SetPreprocessSpaces(preprocess);
    // With preprocessing off, the normalising way is stored whatever is selected. Choosing "delete
    // all spaces", then unticking the box and pressing OK, leaves the first way selected when the
    // dialog is next opened.
    pattern.SetNormalizeSentence(!preprocess || rbNormalizeSentence_->isChecked());
    pattern.SetIsCaseSensitive(!cbIgnoreCase_->isChecked());
}

bool TSimpleQuestionRegExpOptionsForm::Execute(TRegExpTextPattern& pattern, QWidget* parent)
{
    TSimpleQuestionRegExpOptionsForm form(pattern, parent);
    if (!RunModal(form))
        return false;
    form.Store(pattern);
    return true;
}
