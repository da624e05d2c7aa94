/*
 * A modal dialog that edits labels in a single line and reports what to do with them. OpenModal
 * builds the form, shows it and copies the labels and the choice out after a confirming click. The
 * constructor makes either three choice buttons or a single OK, and every edit of the line
 * re-parses it through Labels to enable or disable them together.
 */
#include "mod/oxelBaseEditors/LabelsForm.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "mod/oxelBase/Question.h"
#include "tech/core/MiscUtils.h"
#include "tech/ui/FormUtils.h"

TLabelsForm::TLabelsForm(const std::vector<std::string>& labels, bool mixed, QWidget* parent)
    : QDialog(parent)
{
    setObjectName("LabelsForm");
    setWindowTitle(QStringLiteral("Метки"));
    auto* layout = new QVBoxLayout(this);
    auto* prompt = new QLabel(QStringLiteral("&Метки вопросов (через пробел):"), this);
    prompt->setObjectName("lblLabels");
    layout->addWidget(prompt);
    // Filled before textChanged is connected, so the constructor calls UpdateButtons itself once
    // the buttons exist.
    edtLabels_ = new QLineEdit(QString::fromStdString(JoinStrings(labels, " ")), this);
    edtLabels_->setObjectName("edtLabels");
    prompt->setBuddy(edtLabels_);
    layout->addWidget(edtLabels_);
    layout->addStretch(1);

    auto* buttons = new QDialogButtonBox(this);
    struct TChoice {
        const char* Caption;
        const char* Name;
        TLabelEditChoice Choice;
    };
    // The table decides both the buttons and their order; a single OK reports Replace, so a caller
    // handles it like the third button of a mixed selection.
    const std::vector<TChoice> offered =
        mixed ? std::vector<TChoice>{{"Добавить", "btnAdd", TLabelEditChoice::Add},
                                     {"Удалить", "btnRemove", TLabelEditChoice::Remove},
                                     {"Заменить", "btnReplace", TLabelEditChoice::Replace}}
              : std::vector<TChoice>{{"OK", "btnOk", TLabelEditChoice::Replace}};
    for (const TChoice& c : offered) {
        // One role for all, so they keep their order; none is the default: a removal or a
        // replacement is never what Enter means.
        QPushButton* b =
            buttons->addButton(QString::fromUtf8(c.Caption), QDialogButtonBox::AcceptRole);
        b->setObjectName(c.Name);
        b->setAutoDefault(false);
        // Copied out of the table for the handler: c refers into a local vector that is gone by
        // the time a button is clicked.
        const TLabelEditChoice choice = c.Choice;
        connect(b, &QPushButton::clicked, this, [this, choice] {
            choice_ = choice;
            accept();
        });
        // The box owns the buttons; this list just points to those that depend on the text. Cancel
        // is not in it and so stays enabled whatever is typed.
        choices_.push_back(b);
    }
    QPushButton* cancel =
        buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    cancel->setObjectName("btnCancel");
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(buttons);
    SetMinimumClientSize(*this, QSize(320, 90));
    connect(edtLabels_, &QLineEdit::textChanged, this, &TLabelsForm::UpdateButtons);
    UpdateButtons();
}

std::vector<std::string> TLabelsForm::Labels() const
{
    std::vector<std::string> parts;
    // The pieces come back in typed order, and nothing here sorts them or drops repeats; empty
    // pieces are left out below, so a blank line gives an empty list.
    SplitStr(NormalizeSentence(edtLabels_->text().toStdString()), U' ', parts);
    std::vector<std::string> labels;
    for (std::string& p : parts)
        if (!p.empty())
            labels.push_back(std::move(p));
    return labels;
}

void TLabelsForm::UpdateButtons()
{
    const std::vector<std::string> labels = Labels();
    // One refused label disables all the choices. An empty list passes, which lets a replacement
    // clear the labels.
    const bool valid = std::all_of(labels.begin(), labels.end(),
                                   [](const std::string& l) { return IsValidLabel(l); });
    for (QPushButton* b : choices_)
        b->setEnabled(valid);
}

bool TLabelsForm::OpenModal(QWidget* parent, std::vector<std::string>& labels, bool mixed,
                            TLabelEditChoice& choice)
{
    TLabelsForm form(labels, mixed, parent);
    CenterOverParent(form);
    RestoreFormPosition(form);
    // Both output arguments are written after this test, so a cancelled dialog changes neither.
    if (ShowModalForm(form) != QDialog::Accepted)
        return false;
    labels = form.Labels();
    choice = form.Choice();
    return true;
}
