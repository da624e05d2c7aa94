/*
 * Asks for a time limit as text and hands that text back unparsed, because the sign decides its
 * meaning: "+5" and "5" are different requests. IsTimeLimitText is the one rule for valid input.
 * The form applies it on each text change to enable the default button, and EnterTimeLimit applies
 * it again before returning the result.
 */
#include "mod/oxelResultsUi/EnterTimeForm.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <charconv>
#include <cstdint>

#include "tech/core/MiscUtils.h"
#include "tech/ui/FormUtils.h"
#include "tech/ui/ReadableColour.h"

bool IsTimeLimitText(const std::string& text)
{
    const std::string s(TrimBlanks(text));
    size_t start = 0;
    if (!s.empty() && (s[0] == '+' || s[0] == '-'))
        start = 1;
    // An empty text and a lone sign both end here, since no digit is left to read.
    if (start == s.size())
        return false;
    // This loop must precede the parser, which accepts a minus of its own: "--5" would otherwise
    // pass as -5 after the first sign is skipped.
    for (size_t i = start; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    int64_t value = 0;
    const char* first = s.data() + start;
    const char* last = s.data() + s.size();
    // Long digit strings overflow 64 bits as well: the parser says so.
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last)
        return false;
    // The digits were parsed without their sign, so it is applied now. In 64 bits 2147483648 can
    // be negated before the range check, so "-2147483648" passes while "2147483648" is refused.
    if (s[0] == '-')
        value = -value;
    return value >= INT32_MIN && value <= INT32_MAX;
}

TEnterTimeForm::TEnterTimeForm(QWidget* parent) : QDialog(parent)
{
    setObjectName("EnterTimeForm");
    setWindowTitle(QString::fromUtf8("Изменить ограничение времени"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    auto* layout = new QVBoxLayout(this);
    auto* box = new QGroupBox(this);
    box->setObjectName("grpTime");
    auto* boxLayout = new QVBoxLayout(box);
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(QString::fromUtf8("&Новое ограничение:"), box);
    label->setObjectName("lblTime");
    row->addWidget(label);
    edtTime_ = new QLineEdit(box);
    edtTime_->setObjectName("edtTime");
    // Five characters leave room for 99999 unsigned or four digits after a sign, as in "-9999", so
    // typed text stays far inside the 32-bit range.
    edtTime_->setMaxLength(5);
    edtTime_->setMaximumWidth(edtTime_->fontMetrics().horizontalAdvance(QStringLiteral("-00000")) +
                              24);
    // The buddy makes the label's "&" mnemonic move the focus to the edit field.
    label->setBuddy(edtTime_);
    row->addWidget(edtTime_);
    auto* minutes = new QLabel(QString::fromUtf8("мин"), box);
    minutes->setObjectName("lblMinutes");
    row->addWidget(minutes);
    row->addStretch(1);
    boxLayout->addLayout(row);
    auto* help = new QLabel(box);
    help->setObjectName("lblHelp");
    help->setTextFormat(Qt::PlainText);
    SetFixedTextColour(*help, QColor(128, 128, 128));  // greyed
    help->setText(QString::fromUtf8("Примеры:\n"
                                    "  5        установить ограничение в 5 минут\n"
                                    "+5        увеличить время на 5 минут\n"
                                    " -5        сократить время на 5 минут\n"
                                    "  0        убрать ограничение времени\n"
                                    "\n"
                                    "Внесенные изменения отразятся\n"
                                    "на экранах тестируемых только после\n"
                                    "очередного обмена данными по сети."));
    boxLayout->addWidget(help);
    layout->addWidget(box);

    auto* buttons = new QDialogButtonBox(this);
    btnOk_ = buttons->addButton(QString::fromUtf8("Установить"), QDialogButtonBox::AcceptRole);
    btnOk_->setObjectName("btnOk");
    btnOk_->setDefault(true);
    QPushButton* cancel =
        buttons->addButton(QString::fromUtf8("Отмена"), QDialogButtonBox::RejectRole);
    cancel->setObjectName("btnCancel");
    layout->addWidget(buttons);
    SetMinimumClientSize(*this, {352, 183});
    setSizeGripEnabled(false);
    // The layout now dictates the window's size, so the user can't resize the dialog.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(edtTime_, &QLineEdit::textChanged, this, &TEnterTimeForm::UpdateOk);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // No text has changed yet, so the button's first state has to be set by hand: disabled, as the
    // field is empty.
    UpdateOk();
}

std::string TEnterTimeForm::Text() const
{
    const std::string text = edtTime_->text().toStdString();
    return std::string(TrimBlanks(text));
}

void TEnterTimeForm::UpdateOk()
{
    btnOk_->setEnabled(IsTimeLimitText(edtTime_->text().toStdString()));
}

std::string EnterTimeLimit(QWidget* parent)
{
    TEnterTimeForm form(parent);
    CenterOverParent(form);
    RestoreFormPosition(form);
    // A valid text is never empty, so callers can read an empty result as "no change".
    if (ShowModalForm(form) != QDialog::Accepted || !IsTimeLimitText(form.Text()))
        return {};
    return form.Text();
}
