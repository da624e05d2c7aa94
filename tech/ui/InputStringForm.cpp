/*
 * Runs a modal one-line text prompt and hands the text back only when it is accepted. OpenModal
 * builds the form, fills it through Setup, places it, runs it and reads Value. Every text change
 * goes to UpdateOk, which asks the validator whether OK may be enabled, and OkClicked asks it
 * again before accepting. Button widths are worked out again when the OK caption, font or style
 * changes.
 */
#include "tech/ui/InputStringForm.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "tech/core/MiscUtils.h"
#include "tech/ui/FormUtils.h"

namespace {
constexpr int kInputClientWidth = 389;
constexpr int kInputClientHeight = 91;
constexpr int kButtonGap = 10;
}  // namespace

// For a client width of 389 and a caption 20 wide, w is max(75, 40) = 75, OkLeft is (389 - 150 -
// 10) / 2 = 114 and CancelLeft is 114 + 75 + 10 = 199.
TInputButtonsLayout LayOutInputButtons(int clientWidth, int okCaptionWidth)
{
    const int w = std::max(75, okCaptionWidth + 20);
    const int okLeft = (clientWidth - 2 * w - kButtonGap) / 2;
    return {w, okLeft, okLeft + w + kButtonGap};
}

TInputStringForm::TInputStringForm(QWidget* parent) : QDialog(parent)
{
    setObjectName("InputStringForm");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(2);
    lblMsg_ = new QLabel(this);
    lblMsg_->setObjectName("lblMsg");
    // Plain text keeps markup-like characters in a prompt from being rendered as rich text.
    lblMsg_->setTextFormat(Qt::PlainText);
    lblMsg_->setWordWrap(true);
    layout->addWidget(lblMsg_);
    edtValue_ = new QLineEdit(this);
    edtValue_->setObjectName("edtValue");
    layout->addWidget(edtValue_);
    lblMsg_->setBuddy(edtValue_);
    layout->addSpacing(6);
    // Extra height gathers here, so the field stays under the prompt and the buttons stay at the
    // bottom.
    layout->addStretch(1);

    buttons_ = new QDialogButtonBox(this);
    buttons_->setCenterButtons(true);
    btnOk_ = buttons_->addButton("OK", QDialogButtonBox::AcceptRole);
    btnOk_->setObjectName("btnOk");
    btnOk_->setDefault(true);
    btnCancel_ = buttons_->addButton(QString::fromUtf8("Отмена"), QDialogButtonBox::RejectRole);
    btnCancel_->setObjectName("btnCancel");
    layout->addWidget(buttons_);
    SetMinimumClientSize(*this, QSize(kInputClientWidth, kInputClientHeight));

    connect(edtValue_, &QLineEdit::textChanged, this, &TInputStringForm::UpdateOk);
    // OK goes through OkClicked rather than straight to accept, so the text is checked once more.
    connect(btnOk_, &QPushButton::clicked, this, &TInputStringForm::OkClicked);
    connect(btnCancel_, &QPushButton::clicked, this, &QDialog::reject);
    // Must come last: Setup touches the label, the field and both buttons.
    Setup({}, {}, {}, 0, nullptr, {});
}

void TInputStringForm::Setup(const std::string& caption, const std::string& prompt,
                             const std::string& value, int maxLength, TStringValidator validator,
                             const std::string& okCaption)
{
    setWindowTitle(QString::fromStdString(caption));
    lblMsg_->setText(QString::fromStdString(prompt));
    lblMsg_->setVisible(!prompt.empty());
    // Zero or a negative limit gives 32767, QLineEdit's own default. The limit is set before the
    // text, so a longer initial value is cut to it.
    edtValue_->setMaxLength(maxLength > 0 ? maxLength : 32767);
    // If this changes the text, textChanged runs UpdateOk with the previous validator; the call at
    // the end of Setup settles the state with the new one.
    edtValue_->setText(QString::fromStdString(value));
    edtValue_->selectAll();
    validator_ = std::move(validator);
    // An empty caption keeps whatever the button shows now, which after an earlier Setup may not
    // be "OK".
    if (!okCaption.empty())
        btnOk_->setText(QString::fromStdString(okCaption));
    SizeButtons();
    UpdateOk();
}

// Both buttons as wide as the OK caption needs, 10 pixels apart; the box centres them.
void TInputStringForm::SizeButtons()
{
    const int captionWidth = QFontMetrics(btnOk_->font()).horizontalAdvance(btnOk_->text());
    btnOk_->setMinimumWidth(0);
    btnCancel_->setMinimumWidth(0);
    // Only Width is used, so the client width can be 0. A caption 120 wide asks for 140, and a
    // larger size hint of either button wins.
    const int width = std::max({LayOutInputButtons(0, captionWidth).Width,
                                btnOk_->sizeHint().width(), btnCancel_->sizeHint().width()});
    btnOk_->setMinimumWidth(width);
    btnCancel_->setMinimumWidth(width);
    buttons_->layout()->setSpacing(kButtonGap);
}

std::string TInputStringForm::Value() const
{
    return edtValue_->text().toStdString();
}

void TInputStringForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    UpdateOk();
    edtValue_->setFocus();
}

void TInputStringForm::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        SizeButtons();
}

void TInputStringForm::UpdateOk()
{
    // Without a validator any text is accepted, even an empty one. The validator runs on each
    // edit, so it should be quick and free of side effects.
    btnOk_->setEnabled(!validator_ || validator_(Value()));
}

void TInputStringForm::OkClicked()
{
    // Enter on a refused text reaches here through the default button only when enabled, but
    // the text may have changed since the button was last updated.
    UpdateOk();
    if (btnOk_->isEnabled())
        accept();
}

bool TInputStringForm::OpenModal(const std::string& caption, const std::string& prompt,
                                 std::string& value, int maxLength, TStringValidator validator,
                                 const std::string& okCaption, QWidget* parent)
{
    TInputStringForm form(parent);
    form.Setup(caption, prompt, value, maxLength, std::move(validator), okCaption);
    CenterOverParent(form);
    // Comes after the centring so that a remembered position wins; with none saved, the form stays
    // centred.
    RestoreFormPosition(form);
    if (ShowModalForm(form) != QDialog::Accepted)
        return false;
    value = form.Value();
    return true;
}

bool TInputStringForm::ValidateNotBlank(const std::string& s)
{
    return ContainsDisplayableCharacters(s);
}
