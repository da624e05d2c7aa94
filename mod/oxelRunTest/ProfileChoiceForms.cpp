/*
 * Builds one modal dialog that shows a test's name above a profile selector, and runs it for two
 * uses. TRunTestForm and TExeExporterForm add only their caption, button text and object name to
 * the layout made by the base constructor. Their static OpenModal functions create the form on the
 * stack and pass it to Run, which fills it, shows it and on acceptance gives the chosen profile to
 * the caller.
 */
#include "mod/oxelRunTest/ProfileChoiceForms.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelProfilesUi/TestProfileSelectorForm.h"
#include "tech/core/Exceptions.h"
#include "tech/ui/FormUtils.h"

TTestProfileChoiceForm::TTestProfileChoiceForm(const char* caption, const char* okText)
    : QDialog(nullptr)
{
    setWindowTitle(QString::fromUtf8(caption));
    auto* layout = new QVBoxLayout(this);
    auto* pnlMain = new QWidget(this);
    pnlMain->setObjectName("pnlMain");
    auto* inner = new QVBoxLayout(pnlMain);
    inner->setContentsMargins(0, 0, 0, 0);
    auto* lblTestName = new QLabel(QString::fromUtf8("&Тест:"), pnlMain);
    lblTestName->setObjectName("lblTestName");
    edtTestName_ = new QLineEdit(pnlMain);
    edtTestName_->setObjectName("edtTestName");
    edtTestName_->setReadOnly(true);
    edtTestName_->setFocusPolicy(Qt::ClickFocus);  // not a tab stop
    // The ampersand in the label makes Т its shortcut key, which moves the focus to this field
    // although Tab skips it.
    lblTestName->setBuddy(edtTestName_);
    pnlProfileSelector_ = new QWidget(pnlMain);
    pnlProfileSelector_->setObjectName("pnlProfileSelector");
    auto* panel = new QVBoxLayout(pnlProfileSelector_);
    panel->setContentsMargins(0, 0, 0, 0);
    selector_ = new ToxTestProfileSelectorForm(pnlProfileSelector_);
    panel->addWidget(selector_);
    inner->addWidget(lblTestName);
    inner->addWidget(edtTestName_);
    // The stretch of 1 gives any extra height to the selector, while the label and the name keep
    // theirs.
    inner->addWidget(pnlProfileSelector_, 1);
    layout->addWidget(pnlMain, 1);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QString::fromUtf8(okText), QDialogButtonBox::AcceptRole);
    ok->setObjectName("btnOk");
    ok->setDefault(true);
    QPushButton* cancel =
        buttons->addButton(QString::fromUtf8("Отмена"), QDialogButtonBox::RejectRole);
    cancel->setObjectName("btnCancel");
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    SetMinimumClientSize(*this, {510, 328});
}

bool TTestProfileChoiceForm::Run(TTestProfileChoiceForm& form, const std::string& testName,
                                 const ToxTestProfileCollection& profiles,
                                 std::unique_ptr<ToxTestProfile>& profile)
{
    OX_ASSERT(profile == nullptr);
    CenterOverParent(form);
    // Comes after the centring, so a position restored here has the last word.
    RestoreFormPosition(form);
    form.edtTestName_->setText(QString::fromStdString(testName));
    // setText leaves the cursor at the end, which would scroll a long name to its tail; position 0
    // shows its beginning.
    form.edtTestName_->setCursorPosition(0);
    form.selector_->SetProfileCollection(profiles);
    // On refusal the function returns before profile is assigned, so the caller's pointer stays
    // null.
    if (ShowModalForm(form) != QDialog::Accepted)
        return false;
    profile = form.selector_->GetSelectedProfile();
    return true;
}

TRunTestForm::TRunTestForm() : TTestProfileChoiceForm("Выполнить тест", "Выполнить")
{
    setObjectName("RunTestForm");
}

bool TRunTestForm::OpenModal(const std::string& testName, const ToxTestProfileCollection& profiles,
                             std::unique_ptr<ToxTestProfile>& profile)
{
    TRunTestForm form;
    return Run(form, testName, profiles, profile);
}

TExeExporterForm::TExeExporterForm()
    : TTestProfileChoiceForm("Экспортировать тест в EXE-файл", "Экспортировать")
{
    setObjectName("ExeExporterForm");
}

bool TExeExporterForm::OpenModal(const std::string& testName,
                                 const ToxTestProfileCollection& profiles,
                                 std::unique_ptr<ToxTestProfile>& profile)
{
    TExeExporterForm form;
    return Run(form, testName, profiles, profile);
}
