/*
 * Lets the user save a copy of the loader that is bound to a chosen server. The navigator command
 * passes a file name to SaveLoader, which checks that the server has a loader, asks for the
 * target, runs the form for the address and hands both to WriteLoader. The form keeps its save
 * button in step with LoaderFormAcceptable through UpdateState, and its Address is read only after
 * it was accepted. The download starts last, so leaving either dialog costs no transfer.
 */
#include "mod/oxelAdminUi/LoaderGeneratorForm.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "mod/oxelAdmin/LoaderGenerator.h"
#include "mod/oxelBase/CommandBases.h"
#include "mod/oxelClients/VFSClient.h"
#include "mod/oxelWorkspace/Workspace.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/Exceptions.h"
#include "tech/core/FileUtils.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/NumUtils.h"
#include "tech/core/SocketUtils.h"
#include "tech/core/Streams.h"
#include "tech/ui/DialogSeams.h"
#include "tech/ui/FormUtils.h"

namespace {

class ToxGenerateLoaderCommand : public ToxNavigatorCommand {
    OX_CLASS(ToxGenerateLoaderCommand, ToxNavigatorCommand);

protected:
    void DoExecute(ToxNavigatorCommandContext& context) override
    {
        // The command works on exactly one selected header, whose name becomes the suggested file
        // name once it is made valid.
        OX_ASSERT(context.Catalog->GetHeaderCount() == 1);
        SaveLoader(MakeValidFileName(context.Catalog->GetHeaders(0).Name), Workspace().VFSClient());
    }
};

// The program's mode: the saved loader runs as it is.
constexpr unsigned kLoaderMode = 0755;

}  // namespace

OX_REGISTER_CLASS(ToxGenerateLoaderCommand);

std::vector<std::string> LoaderAddressChoices(const std::vector<uint32_t>& localAddresses)
{
    // A loader saved with a loopback address works on this computer only.
    std::vector<std::string> choices;
    for (const uint32_t address : localAddresses)
        if (!IsLoopbackAddress(address))
            choices.push_back(FormatIPAddress(address));
    if (choices.empty())
        for (const uint32_t address : localAddresses)
            choices.push_back(FormatIPAddress(address));
    return choices;
}

void CheckLoaderPublished(ToxVFSClient& vfs)
{
    std::vector<TVFSFileInfo> entries;
    try {
        vfs.List(kLoaderVFSPath, entries);
    } catch (const EAbort&) {
        // Handled ahead of the general case so that an abort goes on unchanged instead of being
        // reworded as a missing loader.
        throw;
    } catch (const Exception& e) {
        throw Exception(
            Format("На сервере нет модуля тестирования для копирования (%s).", e.what()));
    }
    // A listing that succeeds but holds nothing also means there is no loader, only without a
    // reason to quote.
    if (entries.empty())
        throw Exception("На сервере нет модуля тестирования для копирования.");
}

bool LoaderFormAcceptable(bool localComputer, int chosenAddress, std::string_view remoteAddress)
{
    // The index is -1 when the list has no current entry. Each mode ignores the other's input, so
    // text left in the edit cannot enable saving for this computer.
    return localComputer ? chosenAddress >= 0 : !TrimBlanks(remoteAddress).empty();
}

TLoaderGeneratorForm::TLoaderGeneratorForm(QWidget* parent) : QDialog(parent)
{
    setObjectName("LoaderGeneratorForm");
    setWindowTitle(QString::fromUtf8("Сохранить модуль тестирования"));
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(this);
    auto* box = new QVBoxLayout(group);
    auto* lblServer = new QLabel(
        QString::fromUtf8("Сервер, с которым будет работать модуль тестирования:"), group);
    rbLocalComputer_ = new QRadioButton(QString::fromUtf8("&Этот компьютер"), group);
    rbLocalComputer_->setObjectName("rbLocalComputer");
    rbRemoteComputer_ = new QRadioButton(QString::fromUtf8("&Другой компьютер"), group);
    rbRemoteComputer_->setObjectName("rbRemoteComputer");
    auto* row = new QHBoxLayout;
    auto* lblAddress = new QLabel(QString::fromUtf8("&Адрес:"), group);
    cbxLocalAddress_ = new QComboBox(group);
    cbxLocalAddress_->setObjectName("cbxLocalAddress");
    cbxLocalAddress_->setMinimumContentsLength(15);
    edtRemoteAddress_ = new QLineEdit(group);
    edtRemoteAddress_->setObjectName("edtRemoteAddress");
    edtRemoteAddress_->setMaxLength(100);
    edtRemoteAddress_->setAccessibleName(QString::fromUtf8("Адрес"));
    cbxLocalAddress_->setAccessibleName(QString::fromUtf8("Адрес"));
    lblAddress->setBuddy(cbxLocalAddress_);
    row->addWidget(lblAddress);
    row->addWidget(cbxLocalAddress_, 1);
    row->addWidget(edtRemoteAddress_, 1);
    box->addWidget(lblServer);
    box->addWidget(rbLocalComputer_);
    box->addWidget(rbRemoteComputer_);
    box->addLayout(row);
    layout->addWidget(group);

    auto* buttons = new QDialogButtonBox(this);
    btnSave_ = buttons->addButton(QString::fromUtf8("Сохранить"), QDialogButtonBox::AcceptRole);
    btnSave_->setObjectName("btnSave");
    btnSave_->setDefault(true);
    auto* cancel = buttons->addButton(QString::fromUtf8("Отмена"), QDialogButtonBox::RejectRole);
    cancel->setObjectName("btnCancel");
    layout->addWidget(buttons);
    // The window follows its size hint, so it adapts when the list and the edit change places, and
    // the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Tests the button again, so the dialog is not accepted in a state that UpdateState has ruled
    // out.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (btnSave_->isEnabled())
            accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The radio buttons share a parent and exclude each other, so this one signal reports a switch
    // in both directions.
    connect(rbRemoteComputer_, &QRadioButton::toggled, this, [this, lblAddress](bool remote) {
        // The edit starts from the chosen address, which can then be extended, say with a port.
        // This replaces whatever was typed during an earlier switch.
        if (remote && cbxLocalAddress_->currentIndex() >= 0)
            edtRemoteAddress_->setText(cbxLocalAddress_->currentText());
        cbxLocalAddress_->setVisible(!remote);
        edtRemoteAddress_->setVisible(remote);
        // The label's shortcut has to lead to the field that is visible.
        lblAddress->setBuddy(remote ? static_cast<QWidget*>(edtRemoteAddress_) : cbxLocalAddress_);
        if (remote)
            edtRemoteAddress_->setFocus();
        // Needed even though the edit reports its changes: switching back to this computer, or
        // copying in the same text, changes no text and sends no signal.
        UpdateState();
    });
    connect(cbxLocalAddress_, &QComboBox::currentIndexChanged, this,
            &TLoaderGeneratorForm::UpdateState);
    connect(edtRemoteAddress_, &QLineEdit::textChanged, this, &TLoaderGeneratorForm::UpdateState);
}

void TLoaderGeneratorForm::Setup(const std::vector<std::string>& localAddresses)
{
    cbxLocalAddress_->clear();
    for (const std::string& address : localAddresses)
        cbxLocalAddress_->addItem(QString::fromStdString(address));
    // With a single address there is nothing to choose, but the disabled list still supplies it to
    // Address.
    cbxLocalAddress_->setEnabled(localAddresses.size() >= 2);
    cbxLocalAddress_->setCurrentIndex(localAddresses.empty() ? -1 : 0);
    rbLocalComputer_->setChecked(true);
    // Set by hand because on a new form the remote button was never checked, so checking the local
    // one does not fire its toggled handler.
    cbxLocalAddress_->setVisible(true);
    edtRemoteAddress_->setVisible(false);
    UpdateState();
}

void TLoaderGeneratorForm::UpdateState()
{
    btnSave_->setEnabled(LoaderFormAcceptable(rbLocalComputer_->isChecked(),
                                              cbxLocalAddress_->currentIndex(),
                                              edtRemoteAddress_->text().toStdString()));
}

std::string TLoaderGeneratorForm::Address() const
{
    if (rbLocalComputer_->isChecked())
        return cbxLocalAddress_->currentText().toStdString();
    return std::string(TrimBlanks(edtRemoteAddress_->text().toStdString()));
}

bool ExecuteLoaderGeneratorForm(const std::vector<std::string>& localAddresses,
                                std::string& address, QWidget* parent)
{
    TLoaderGeneratorForm form(parent);
    form.Setup(localAddresses);
    CenterOverParent(form);
    RestoreFormPosition(form);
    if (ShowModalForm(form) != QDialog::Accepted)
        return false;
    // Reached on acceptance only; after a cancel the caller's string is untouched.
    address = form.Address();
    return true;
}

void WriteLoader(ToxVFSClient& vfs, const std::string& address, const std::string& fileName)
{
    std::string image;
    {
        const TWaitCursor wait;
        // The stream returned by Get is a temporary that lives until this statement ends, long
        // enough to be read whole into memory. The block then restores the cursor.
        image = ReadStreamTail(
            *vfs.Get(kLoaderVFSPath, true, ToxVFSClient::GetDefaultProgressMessage()));
    }
    // The address goes in before anything is written, so a refused one leaves no file.
    SetLoaderAddress(image, fileName, address);
    TOutputFile out(fileName, kLoaderMode);
    TStream& stream = out.Stream();
    size_t done = 0;
    while (done < image.size()) {
        // WriteBuffer takes a 32-bit count, so the image goes out in pieces of at most 1 MiB: 2.5
        // MiB becomes 1, 1 and 0.5. Taking the minimum as size_t keeps a large remainder from
        // being cut before the comparison.
        const auto chunk = static_cast<int32_t>(std::min<size_t>(image.size() - done, 1 << 20));
        stream.WriteBuffer(image.data() + done, chunk);
        done += static_cast<size_t>(chunk);
    }
    // Must follow the last piece: the target is replaced here, and an exception in the loop leaves
    // the old file.
    out.Commit();
}

void SaveLoader(const std::string& defaultFileName, ToxVFSClient& vfs, QWidget* parent)
{
    // Comes first so that the user does not fill in two dialogs for a loader the server cannot
    // supply.
    CheckLoaderPublished(vfs);
    const std::optional<std::string> fileName =
        TFileDialog::GetSaveFileName(parent, "", defaultFileName, "Все файлы (*)");
    if (!fileName)
        return;
    std::string address;
    if (!ExecuteLoaderGeneratorForm(LoaderAddressChoices(GetLocalIPAddresses()), address, parent))
        return;
    WriteLoader(vfs, address, *fileName);
}
