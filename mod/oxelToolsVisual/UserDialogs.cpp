/*
 * Builds two modal dialogs, one for a user's names and password and one for setting a password.
 * Each OpenModal creates its form on the stack, fills it through Setup, runs it and copies the
 * edits out only after OK. Edits report their changes to UpdateOk, which enables the OK button by
 * a plain rule function, and OkClicked applies the rule once more before accepting. In the user
 * editor a check box can replace the typed password with a generated one. Its last state is kept
 * in a variable shared by all editors.
 */
#include "mod/oxelToolsVisual/UserDialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "mod/oxelSystem/AccountNames.h"
#include "mod/oxelSystem/NameRules.h"
#include "tech/core/MiscUtils.h"
#include "tech/ui/DialogSeams.h"
#include "tech/ui/FormUtils.h"

namespace {

// The limit AddEdit gives each edit. QLineEdit cuts longer text, including text set by the
// program.
constexpr int kMaxLength = 50;
// Lives as long as the program, so one editor's choice is the next one's starting state.
bool rememberedGeneratePassword = true;

std::string Text(const QLineEdit* edit)
{
    return edit->text().toStdString();
}

// Adds a caption and an edit as the grid's next row. The caption's "&" letter moves the focus to
// the edit, because the label is made its buddy.
QLineEdit* AddEdit(QGridLayout& grid, QWidget* parent, const char* caption, const char* name,
                   bool password, QLabel** labelOut = nullptr)
{
    // The first edit goes to row 0. The grid then still counts one row, so the second goes to row
    // 1, and so on.
    const int row = grid.count() == 0 ? 0 : grid.rowCount();  // an empty grid counts one row
    auto* label = new QLabel(QString::fromUtf8(caption), parent);
    if (labelOut)
        *labelOut = label;
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setMaxLength(kMaxLength);
    if (password)
        edit->setEchoMode(QLineEdit::Password);
    label->setBuddy(edit);
    grid.addWidget(label, row, 0);
    grid.addWidget(edit, row, 1);
    return edit;
}

// A read-only or passive edit looks like its parent's background.
void SetPassiveLook(QLineEdit& edit, bool passive)
{
    // Starts from the parent's palette each time, so a call with passive false brings the normal
    // colours back.
    QPalette palette = edit.parentWidget()->palette();
    if (passive)
        palette.setColor(QPalette::Base, palette.color(QPalette::Window));
    edit.setPalette(palette);
}

// Cancel is connected to reject here, but OK is returned unconnected: each dialog connects its own
// OkClicked, which may refuse to close.
QPushButton* AddButtons(QDialog& dialog, QVBoxLayout& layout, const char* okCaption)
{
    auto* buttons = new QDialogButtonBox(&dialog);
    QPushButton* ok =
        buttons->addButton(QString::fromUtf8(okCaption), QDialogButtonBox::AcceptRole);
    ok->setObjectName("btnOk");
    ok->setDefault(true);
    QPushButton* cancel =
        buttons->addButton(QString::fromUtf8("Отмена"), QDialogButtonBox::RejectRole);
    cancel->setObjectName("btnCancel");
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    layout.addWidget(buttons);
    return ok;
}

// Needs the dialog's layout to be in place. The fixed size follows the layout's size hint, so the
// user editor shrinks when Setup hides the password panel. Changing the flags hides a visible
// window, so this belongs in the constructor.
void FixBorder(QDialog& dialog)
{
    dialog.setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    dialog.layout()->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace

bool UserEditorAcceptable(std::string_view last, std::string_view first, std::string_view middle,
                          std::string_view password, std::string_view confirm)
{
    // The names are judged trimmed, the way OpenModal returns them. The passwords are compared as
    // typed, so a trailing blank in one of them counts as a difference.
    return ValidUserName(TrimBlanks(last), TrimBlanks(first), TrimBlanks(middle)) &&
           password == confirm && ValidPassword(password);
}

bool PasswordAcceptable(std::string_view password, std::string_view confirm)
{
    return password == confirm && ValidPassword(password);
}

// ---- user editor

TUserEditorForm::TUserEditorForm(QWidget* parent) : QDialog(parent)
{
    setObjectName("UserEditorForm");
    auto* layout = new QVBoxLayout(this);
    auto* names = new QGridLayout;
    edtLastName_ = AddEdit(*names, this, "&Фамилия:", "edtLastName", false);
    edtFirstName_ = AddEdit(*names, this, "&Имя:", "edtFirstName", false);
    edtMiddleName_ = AddEdit(*names, this, "&Отчество:", "edtMiddleName", false);
    names->setColumnMinimumWidth(1, 200);
    layout->addLayout(names);

    pnlPassword_ = new QWidget(this);
    pnlPassword_->setObjectName("pnlPassword");
    auto* panel = new QVBoxLayout(pnlPassword_);
    panel->setContentsMargins(0, 0, 0, 0);
    auto* passwords = new QGridLayout;
    QLabel* lblConfirm = nullptr;
    edtPassword_ = AddEdit(*passwords, pnlPassword_, "&Пароль:", "edtPassword", true);
    edtPasswordConfirm_ = AddEdit(*passwords, pnlPassword_,
                                  "Пароль (по&вторно):", "edtPasswordConfirm", true, &lblConfirm);
    passwords->setColumnMinimumWidth(1, 200);
    panel->addLayout(passwords);
    cbGeneratePassword_ =
        new QCheckBox(QString::fromUtf8("&Сгенерировать пароль автоматически"), pnlPassword_);
    cbGeneratePassword_->setObjectName("cbGeneratePassword");
    panel->addWidget(cbGeneratePassword_);
    layout->addWidget(pnlPassword_);
    // The name columns line up with the password columns.
    names->setColumnMinimumWidth(0, lblConfirm->sizeHint().width());
    btnOk_ = AddButtons(*this, *layout, "OK");
    FixBorder(*this);

    for (QLineEdit* edit :
         {edtLastName_, edtFirstName_, edtMiddleName_, edtPassword_, edtPasswordConfirm_})
        connect(edit, &QLineEdit::textChanged, this, &TUserEditorForm::UpdateOk);
    connect(btnOk_, &QPushButton::clicked, this, &TUserEditorForm::OkClicked);
}

bool TUserEditorForm::RememberedGenerate()
{
    return rememberedGeneratePassword;
}

void TUserEditorForm::SetRememberedGenerate(bool value)
{
    rememberedGeneratePassword = value;
}

// Fills the form for one use. The passed password goes into both edits, so an unchanged one
// already equals its confirmation.
void TUserEditorForm::Setup(const std::string& last, const std::string& first,
                            const std::string& middle, const std::string& password,
                            bool passwordVisible, bool generationAllowed,
                            const std::string& caption, const std::string& okCaption)
{
    setWindowTitle(QString::fromStdString(caption));
    btnOk_->setText(QString::fromStdString(okCaption));
    edtLastName_->setText(QString::fromStdString(last));
    edtFirstName_->setText(QString::fromStdString(first));
    edtMiddleName_->setText(QString::fromStdString(middle));
    edtPassword_->setText(QString::fromStdString(password));
    edtPasswordConfirm_->setText(QString::fromStdString(password));
    passwordVisible_ = passwordVisible;
    // Generation belongs to the password panel, so a hidden panel rules it out whatever the caller
    // allows.
    generationAllowed_ = passwordVisible && generationAllowed;
    pnlPassword_->setVisible(passwordVisible);
    cbGeneratePassword_->setVisible(generationAllowed_);
    if (generationAllowed_) {
        // Set without a signal, so BoxToggled doesn't run and move the focus. The box's rule is
        // therefore applied by hand on the next line. If the remembered state is ticked, that
        // clears the password just filled in.
        SetCheckBoxStateWithoutNotification(*cbGeneratePassword_, rememberedGeneratePassword);
        ApplyBoxRule();
        // The state, not the click: assistive tools toggle the box without clicking it.
        connect(cbGeneratePassword_, &QCheckBox::toggled, this, &TUserEditorForm::BoxToggled,
                Qt::UniqueConnection);
        // The filter sees the edits gain the focus, which is what unticks the box.
        edtPassword_->installEventFilter(this);
        edtPasswordConfirm_->installEventFilter(this);
    }
    UpdateOk();
}

bool TUserEditorForm::Generate() const
{
    // The box keeps a state even when it is hidden, so the permission is tested first.
    return generationAllowed_ && cbGeneratePassword_->isChecked();
}

// Brings both password edits in line with the box. Ticked, they are emptied, which also makes them
// equal, and greyed. Unticked, they get their normal look back and rejoin the tab order.
void TUserEditorForm::ApplyBoxRule()
{
    const bool ticked = cbGeneratePassword_->isChecked();
    for (QLineEdit* edit : {edtPassword_, edtPasswordConfirm_}) {
        if (ticked)
            edit->clear();
        SetPassiveLook(*edit, ticked);
        // Still reachable by the mouse: entering an edit unticks the box.
        edit->setFocusPolicy(ticked ? Qt::ClickFocus : Qt::StrongFocus);
    }
}

void TUserEditorForm::BoxToggled(bool checked)
{
    // Runs only for changes that signal, not for those made by Setup and eventFilter. Unticking
    // the box leads straight on to typing a password.
    ApplyBoxRule();
    if (!checked)
        TrySetFocus(edtPassword_);
}

bool TUserEditorForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusIn && cbGeneratePassword_->isChecked() &&
        (watched == edtPassword_ || watched == edtPasswordConfirm_)) {
        // Unticked without a signal: otherwise BoxToggled would pull the focus to the first
        // password edit even when the confirmation was clicked. The event then goes on to the edit
        // as usual.
        SetCheckBoxStateWithoutNotification(*cbGeneratePassword_, false);
        ApplyBoxRule();
    }
    return QDialog::eventFilter(watched, event);
}

void TUserEditorForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    UpdateOk();
}

void TUserEditorForm::UpdateOk()
{
    btnOk_->setEnabled(UserEditorAcceptable(Text(edtLastName_), Text(edtFirstName_),
                                            Text(edtMiddleName_), Text(edtPassword_),
                                            Text(edtPasswordConfirm_)));
}

void TUserEditorForm::OkClicked()
{
    // The rule is evaluated again at the click, so the dialog closes only on what the edits hold
    // now.
    UpdateOk();
    if (btnOk_->isEnabled())
        accept();
}

// The reference arguments are both input and output. After a cancel they keep the caller's values.
bool TUserEditorForm::OpenModal(std::string& last, std::string& first, std::string& middle,
                                std::string& password, bool passwordVisible, bool generationAllowed,
                                bool& generate, const std::string& caption,
                                const std::string& okCaption, QWidget* parent)
{
    TUserEditorForm form(parent);
    form.Setup(last, first, middle, password, passwordVisible, generationAllowed, caption,
               okCaption);
    CenterOverParent(form);
    RestoreFormPosition(form);
    const bool ok = ShowModalForm(form) == QDialog::Accepted;
    // The box's state is remembered before the result is looked at, so it carries over to the next
    // editor even after a cancel.
    if (form.generationAllowed_)
        rememberedGeneratePassword = form.cbGeneratePassword_->isChecked();
    if (!ok)
        return false;
    last = std::string(TrimBlanks(Text(form.edtLastName_)));
    first = std::string(TrimBlanks(Text(form.edtFirstName_)));
    middle = std::string(TrimBlanks(Text(form.edtMiddleName_)));
    // The password is returned untrimmed, as the rule compared it. With the box ticked it comes
    // back empty, because ApplyBoxRule cleared the edit.
    if (passwordVisible)
        password = Text(form.edtPassword_);
    // Without permission to generate, the caller's value stays as it was.
    if (form.generationAllowed_)
        generate = form.Generate();
    return true;
}

// ---- password dialog

TEnterPasswordForm::TEnterPasswordForm(QWidget* parent) : QDialog(parent)
{
    setObjectName("EnterPasswordForm");
    setWindowTitle(QString::fromUtf8("Установить пароль"));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    edtUserName_ = AddEdit(*grid, this, "По&льзователь:", "edtUserName", false);
    edtUserName_->setReadOnly(true);
    // Lifts the limit of 50 set by AddEdit, so a long user name is shown uncut.
    edtUserName_->setMaxLength(32767);
    // Left out of the tab order, but a click still allows the name to be selected and copied.
    edtUserName_->setFocusPolicy(Qt::ClickFocus);
    SetPassiveLook(*edtUserName_, true);
    edtCurrentPassword_ = AddEdit(*grid, this, "&Текущий пароль:", "edtCurrentPassword", true);
    // AddEdit doesn't hand the label out here, so it is fetched from the grid: the user name took
    // row 0, so this caption is in row 1, column 0. Another edit put before it would shift that
    // row.
    lblCurrentPassword_ = qobject_cast<QLabel*>(grid->itemAtPosition(1, 0)->widget());
    edtPassword_ = AddEdit(*grid, this, "&Новый пароль:", "edtPassword", true);
    edtConfirm_ = AddEdit(*grid, this, "Новый пароль (&повторно):", "edtConfirm", true);
    grid->setColumnMinimumWidth(1, 260);
    layout->addLayout(grid);
    btnOk_ = AddButtons(*this, *layout, "Установить");
    FixBorder(*this);

    for (QLineEdit* edit : {edtCurrentPassword_, edtPassword_, edtConfirm_})
        connect(edit, &QLineEdit::textChanged, this, &TEnterPasswordForm::UpdateOk);
    connect(btnOk_, &QPushButton::clicked, this, &TEnterPasswordForm::OkClicked);
}

// With askCurrent false both the label and the edit are hidden, and the fixed-size layout closes
// the gap.
void TEnterPasswordForm::Setup(const std::string& userName, bool askCurrent)
{
    lblCurrentPassword_->setVisible(askCurrent);
    edtCurrentPassword_->setVisible(askCurrent);
    edtUserName_->setText(QString::fromStdString(userName));
    // A name longer than the edit is shown from its start, not from its end.
    edtUserName_->setCursorPosition(0);
    UpdateOk();
}

void TEnterPasswordForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    UpdateOk();
    // The focus is chosen here and not in Setup, because isVisible is false for children of a
    // dialog that isn't shown yet.
    TrySetFocus(edtCurrentPassword_->isVisible() ? edtCurrentPassword_ : edtPassword_);
}

void TEnterPasswordForm::UpdateOk()
{
    btnOk_->setEnabled(PasswordAcceptable(Text(edtPassword_), Text(edtConfirm_)));
}

void TEnterPasswordForm::OkClicked()
{
    UpdateOk();
    if (!btnOk_->isEnabled())
        return;
    // An empty password that passes the rule still needs a Yes. No is the default button, so a
    // stray Enter sets nothing, and any answer but Yes leaves the dialog open.
    if (edtPassword_->text().isEmpty() &&
        TMessageBox::Show(this, TMessageKind::Warning, "Подтверждение",
                          "Для указанного пользователя будет установлен пустой пароль. "
                          "Продолжить?",
                          mbYes | mbNo, mbNo) != mbYes)
        return;
    accept();
}

// After a cancel neither output is touched. When the current password wasn't asked for, current
// keeps the caller's value even after OK.
bool TEnterPasswordForm::OpenModal(const std::string& userName, bool askCurrent,
                                   std::string& current, std::string& password, QWidget* parent)
{
    TEnterPasswordForm form(parent);
    form.Setup(userName, askCurrent);
    CenterOverParent(form);
    RestoreFormPosition(form);
    if (ShowModalForm(form) != QDialog::Accepted)
        return false;
    if (askCurrent)
        current = Text(form.edtCurrentPassword_);
    password = Text(form.edtPassword_);
    return true;
}
