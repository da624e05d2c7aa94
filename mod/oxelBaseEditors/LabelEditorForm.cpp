/*
 * A modal dialog for editing labels as free text. Execute fills the form from the caller's list,
 * shows it and, on a confirming button, hands back the parsed labels together with the choice
 * clicked. While the user types, each change runs Validate, which asks CheckLabelText what the
 * text holds and switches the buttons to match. Parsing waits until Labels is called, so the text
 * edit is the one place where the labels live while the dialog is open.
 */
#include "mod/oxelBaseEditors/LabelEditorForm.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "mod/oxelBase/Question.h"
#include "tech/core/ListUtils.h"
#include "tech/core/MiscUtils.h"
#include "tech/ui/FormUtils.h"

TLabelTextCheck CheckLabelText(std::string_view text)
{
    // Starts as valid and empty, so a text of blanks and line breaks alone keeps both flags.
    TLabelTextCheck check;
    // Byte by byte: the bytes of a multi-byte character are all above 127, none of them
    // a blank, a line break or a character that labels refuse.
    for (const char c : text) {
        if (c == ' ' || c == '\n')
            continue;
        // Cleared before the character is judged, so a text refused for its first character still
        // counts as not empty.
        check.Empty = false;
        if (IsInvalidLabelChar(static_cast<unsigned char>(c))) {
            check.Valid = false;
            break;
        }
    }
    return check;
}

std::vector<std::string> ParseLabelText(std::string_view text)
{
    std::vector<std::string> labels;
    std::string piece;
    // Runs one step past the end: that extra pass acts as a closing separator and stores the last
    // label. The size test must come before text[i] for the same reason.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != ' ' && text[i] != '\n') {
            piece += text[i];
            continue;
        }
        // Separators in a row leave an empty piece, which is skipped: "b  a\nb" gives b, a, b
        // before the sort and a, b after it.
        if (!piece.empty())
            labels.push_back(std::move(piece));
        // A moved-from string has no promised content, so it is emptied before the next label is
        // gathered.
        piece.clear();
    }
    SortListUnique(labels,
                   [](const std::string& a, const std::string& b) { return CompareUiText(a, b); });
    return labels;
}

TLabelEditorForm::TLabelEditorForm(const std::vector<std::string>& labels, bool single,
                                   QWidget* parent)
    : QDialog(parent)
{
    setObjectName("LabelEditorForm");
    setWindowTitle(QStringLiteral("Метки"));
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);
    auto* layout = new QVBoxLayout(this);
    auto* prompt = new QLabel(QStringLiteral("&Метки (через пробел или с новой строки):"), this);
    prompt->setObjectName("lblLabels");
    layout->addWidget(prompt);
    memLabels_ = new QPlainTextEdit(this);
    memLabels_->setObjectName("memLabels");
    memLabels_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memLabels_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Tab moves on to the buttons instead of putting a tab character into the text.
    memLabels_->setTabChangesFocus(true);
    memLabels_->setPlainText(QString::fromStdString(JoinStrings(labels, "\n")));
    prompt->setBuddy(memLabels_);
    layout->addWidget(memLabels_, 1);

    // One role for the three, so they keep their order.
    auto* buttons = new QDialogButtonBox(this);
    buttons->setObjectName("pnlControl");
    auto addButton = [&](const char* caption, const char* name, QDialogButtonBox::ButtonRole role) {
        QPushButton* b = buttons->addButton(QString::fromUtf8(caption), role);
        b->setObjectName(name);
        // QDialog lets a focused auto-default button take over Enter; with this off, the default
        // set below stays the one.
        b->setAutoDefault(false);
        return b;
    };
    btnReplace_ = addButton(single ? "OK" : "Заменить", "btnReplace", QDialogButtonBox::AcceptRole);
    btnAdd_ = addButton("Добавить", "btnAdd", QDialogButtonBox::AcceptRole);
    btnRemove_ = addButton("Удалить", "btnRemove", QDialogButtonBox::AcceptRole);
    QPushButton* cancel = addButton("Отмена", "btnCancel", QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    // Only a choice that keeps what the questions have is the default: OK of one label set,
    // else adding.
    if (single) {
        btnAdd_->hide();
        btnRemove_->hide();
        btnReplace_->setDefault(true);
    } else {
        btnAdd_->setDefault(true);
    }
    // The buttons are connected one by one because the box's accepted signal would not tell which
    // of the three was clicked.
    connect(btnReplace_, &QPushButton::clicked, this,
            [this] { Confirm(TLabelEditChoice::Replace, *btnReplace_); });
    connect(btnAdd_, &QPushButton::clicked, this,
            [this] { Confirm(TLabelEditChoice::Add, *btnAdd_); });
    connect(btnRemove_, &QPushButton::clicked, this,
            [this] { Confirm(TLabelEditChoice::Remove, *btnRemove_); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Connected after the text is filled and the buttons exist, since Validate uses all three; the
    // call at the end covers the initial text.
    connect(memLabels_, &QPlainTextEdit::textChanged, this, [this] { Validate(); });
    SetMinimumClientSize(*this, QSize(340, 220));
    Validate();
}

void TLabelEditorForm::Validate()
{
    const TLabelTextCheck check = CheckLabelText(memLabels_->toPlainText().toStdString());
    // Replacing accepts an empty text, which clears the labels; adding or removing needs at least
    // one label. For " \n" just this button stays enabled.
    btnReplace_->setEnabled(check.Valid);
    btnAdd_->setEnabled(check.Valid && !check.Empty);
    btnRemove_->setEnabled(check.Valid && !check.Empty);
}

void TLabelEditorForm::Confirm(TLabelEditChoice choice, QPushButton& button)
{
    Validate();
    if (!button.isEnabled())
        return;
    // Set before accept, so Choice is already right when the modal call returns.
    choice_ = choice;
    accept();
}

std::vector<std::string> TLabelEditorForm::Labels() const
{
    // The document's lines are the typed ones: wrapping never breaks them.
    return ParseLabelText(memLabels_->toPlainText().toStdString());
}

void TLabelEditorForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // On the first show alone, so a later show leaves the user's scroll position as it is.
    if (!activated_) {
        activated_ = true;
        memLabels_->ensureCursorVisible();
    }
}

std::optional<TLabelEditChoice>
TLabelEditorForm::Execute(QWidget* parent, std::vector<std::string>& labels, bool single)
{
    TLabelEditorForm form(labels, single, parent);
    CenterOverParent(form);
    RestoreFormPosition(form);
    // Any result but Accepted leaves the caller's labels untouched.
    if (ShowModalForm(form) != QDialog::Accepted)
        return std::nullopt;
    labels = form.Labels();
    return form.Choice();
}
