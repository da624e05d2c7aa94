/*
 * Builds the logon dialog and runs it modally for a caller that passes the three values in and out
 * by reference. A text change in a field leads to UpdateOk, which lets LogonAllowed decide whether
 * btnOk is enabled, and accept asks the same question again before closing. GetLogonInfo fills the
 * fields, shows the form and reads them back only after acceptance. One form can serve several
 * rounds, because each round refills the fields.
 */
#include "mod/oxelShell/LogonForm.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "mod/oxelShell/ShellLinks.h"
#include "mod/oxelShell/ShellPictures.h"
#include "mod/oxelShell/ShellSettings.h"
#include "mod/oxelSystem/ProgramInfo.h"
#include "tech/core/MiscUtils.h"
#include "tech/ui/FormUtils.h"

namespace {

// Fills columns 1 and 2 of the row, leaving column 0 to the picture. The buddy makes the caption's
// "&" letter move the focus to the field. Label and field are created without a parent and get one
// when the grid takes them.
QLineEdit* AddField(QGridLayout& grid, int row, const char* caption, const char* name,
                    int maxLength)
{
    auto* label = new QLabel(QString::fromUtf8(caption));
    auto* edit = new QLineEdit;
    edit->setObjectName(name);
    edit->setMaxLength(maxLength);
    edit->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    label->setBuddy(edit);
    grid.addWidget(label, row, 1);
    grid.addWidget(edit, row, 2);
    return edit;
}

}  // namespace

TLogonForm::TLogonForm(QWidget* parent) : QDialog(parent)
{
    setObjectName("LogonForm");
    setWindowTitle(QString::fromUtf8("Вход в сеть Оксел"));

    auto* gbxLogon = new QGroupBox;
    gbxLogon->setObjectName("gbxLogon");
    auto* grid = new QGridLayout(gbxLogon);
    auto* imgLogo = new QLabel;
    imgLogo->setObjectName("imgLogo");
    imgLogo->setPixmap(ShellLogonPicture({80, 96}));
    grid->addWidget(imgLogo, 0, 0, 3, 1, Qt::AlignTop);
    edtName_ = AddField(*grid, 0, "&Пользователь:", "edtName", kMaxUserName);
    edtGroup_ = AddField(*grid, 1, "&Группа:", "edtGroup", kMaxGroupName);
    edtPassword_ = AddField(*grid, 2, "Па&роль:", "edtPassword", kMaxPassword);
    edtPassword_->setEchoMode(QLineEdit::Password);
    grid->setColumnStretch(2, 1);

    const std::string site = TProgramInfo::GetWebsiteUrl();
    QLabel* lblSite = NewSiteLink(site, site + kLogonSitePage, "lblSite");

    buttons_ = new QDialogButtonBox;
    QPushButton* btnOk =
        buttons_->addButton(QString::fromUtf8("Войти"), QDialogButtonBox::AcceptRole);
    btnOk->setObjectName("btnOk");
    btnOk->setDefault(true);
    QPushButton* btnCancel =
        buttons_->addButton(QString::fromUtf8("Отмена"), QDialogButtonBox::RejectRole);
    btnCancel->setObjectName("btnCancel");
    // QDialog::accept is virtual, so this connection ends in TLogonForm::accept and its check, not
    // directly in the base class.
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(lblSite);
    bottom->addStretch();
    bottom->addWidget(buttons_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(gbxLogon);
    layout->addLayout(bottom);
    SetMinimumClientSize(*this, {423, 173});

    for (QLineEdit* edit : {edtName_, edtGroup_, edtPassword_})
        connect(edit, &QLineEdit::textChanged, this, &TLogonForm::UpdateOk);
    // The fields start empty and no textChanged has fired yet, so the button's first state has to
    // be set by hand.
    UpdateOk();
}

TLogonForm::~TLogonForm()
{
    // The password leaves no copy in the field's undo history.
    edtPassword_->clear();
}

void TLogonForm::SetLogonInfo(const std::string& userName, const std::string& password,
                              const std::string& groupName)
{
    edtName_->setText(QString::fromStdString(userName));
    edtGroup_->setText(QString::fromStdString(groupName));
    edtPassword_->setText(QString::fromStdString(password));
    (userName.empty() ? edtName_ : edtPassword_)->setFocus();
    // setText emits textChanged only when the text really changes; this call covers a refill with
    // the same values.
    UpdateOk();
}

std::string TLogonForm::UserName() const
{
    return NormalizeSentence(edtName_->text().toStdString());
}

std::string TLogonForm::GroupName() const
{
    return NormalizeSentence(edtGroup_->text().toStdString());
}

std::string TLogonForm::Password() const
{
    return edtPassword_->text().toStdString();
}

void TLogonForm::UpdateOk()
{
    // The button is looked up by its object name, so the name set in the constructor and the ones
    // used here and in accept must stay the same.
    buttons_->findChild<QPushButton*>("btnOk")->setEnabled(
        LogonAllowed(edtName_->text().toStdString(), edtGroup_->text().toStdString()));
}

void TLogonForm::accept()
{
    // The state is recomputed from the current text, and a disabled button leaves the dialog open.
    UpdateOk();
    if (buttons_->findChild<QPushButton*>("btnOk")->isEnabled())
        QDialog::accept();
}

bool GetLogonInfo(std::string& userName, std::string& password, std::string& groupName)
{
    TLogonForm form;
    return GetLogonInfo(form, userName, password, groupName);
}

bool GetLogonInfo(TLogonForm& form, std::string& userName, std::string& password,
                  std::string& groupName)
{
    if (!form.isVisible()) {
        CenterOverParent(form);
        RestoreFormPosition(form);
    }
    form.SetLogonInfo(userName, password, groupName);
    // Nothing is written to the caller's strings before this point, so a cancelled dialog leaves
    // them as they were.
    if (ShowModalForm(form) != QDialog::Accepted)
        return false;
    userName = form.UserName();
    groupName = form.GroupName();
    password = form.Password();
    return true;
}
