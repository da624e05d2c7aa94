#include "tech/ui/InputStringForm.h"

#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

#include "tech/core/MiscUtils.h"
#include "tech/ui/FormUtils.h"

namespace {
constexpr int kClientWidth = 389;
constexpr int kClientHeight = 91;
constexpr int kButtonTop = 58;
constexpr int kButtonHeight = 25;
}  // namespace

TInputButtonsLayout LayOutInputButtons(int clientWidth, int okCaptionWidth)
{
    const int w = std::max(75, okCaptionWidth + 20);
    const int okLeft = (clientWidth - 2 * w - 10) / 2;
    return {w, okLeft, okLeft + w + 10};
}

TInputStringForm::TInputStringForm(QWidget* parent) : QDialog(parent)
{
    setObjectName("InputStringForm");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(kClientWidth, kClientHeight);

    lblMsg_ = new QLabel(this);
    lblMsg_->setObjectName("lblMsg");
    lblMsg_->setTextFormat(Qt::PlainText);
    lblMsg_->setGeometry(8, 8, kClientWidth - 16, 17);
    edtValue_ = new QLineEdit(this);
    edtValue_->setObjectName("edtValue");
    edtValue_->setGeometry(8, 27, kClientWidth - 16, 23);
    lblMsg_->setBuddy(edtValue_);
    btnOk_ = new QPushButton("OK", this);
    btnOk_->setObjectName("btnOk");
    btnOk_->setDefault(true);
    btnCancel_ = new QPushButton(QString::fromUtf8("Отмена"), this);
    btnCancel_->setObjectName("btnCancel");

    connect(edtValue_, &QLineEdit::textChanged, this, &TInputStringForm::UpdateOk);
    connect(btnOk_, &QPushButton::clicked, this, &TInputStringForm::OkClicked);
    connect(btnCancel_, &QPushButton::clicked, this, &QDialog::reject);
    Setup({}, {}, {}, 0, nullptr, {});
}

void TInputStringForm::Setup(const std::string& caption, const std::string& prompt,
                             const std::string& value, int maxLength, TStringValidator validator,
                             const std::string& okCaption)
{
    setWindowTitle(QString::fromStdString(caption));
    lblMsg_->setText(QString::fromStdString(prompt));
    edtValue_->setMaxLength(maxLength > 0 ? maxLength : 32767);
    edtValue_->setText(QString::fromStdString(value));
    edtValue_->selectAll();
    validator_ = std::move(validator);
    if (!okCaption.empty())
        btnOk_->setText(QString::fromStdString(okCaption));
    // A caption too long for the designed width widens the form rather than pushing the
    // buttons past its edges.
    const int captionWidth = QFontMetrics(btnOk_->font()).horizontalAdvance(btnOk_->text());
    const int clientWidth =
        std::max(kClientWidth, 2 * LayOutInputButtons(0, captionWidth).Width + 10 + 16);
    setFixedSize(clientWidth, kClientHeight);
    lblMsg_->setGeometry(8, 8, clientWidth - 16, 17);
    edtValue_->setGeometry(8, 27, clientWidth - 16, 23);
    const TInputButtonsLayout layout = LayOutInputButtons(clientWidth, captionWidth);
    btnOk_->setGeometry(layout.OkLeft, kButtonTop, layout.Width, kButtonHeight);
    btnCancel_->setGeometry(layout.CancelLeft, kButtonTop, layout.Width, kButtonHeight);
    UpdateOk();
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

void TInputStringForm::UpdateOk()
{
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
    CenterOnScreen(form);
    RestoreFormPosition(form);
    form.Setup(caption, prompt, value, maxLength, std::move(validator), okCaption);
    if (ShowModalForm(form) != QDialog::Accepted)
        return false;
    value = form.Value();
    return true;
}

bool TInputStringForm::ValidateNotBlank(const std::string& s)
{
    return ContainsDisplayableCharacters(s);
}
