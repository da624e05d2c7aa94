#pragma once
// "Сохранить модуль тестирования": the supervisor chooses the server the saved loader will
// work with, this computer (one of its IPv4 addresses) or another one, and where to save it.
// The loader is fetched from the kernel's file system, gets the address written into its
// configuration and replaces the target only once it is complete.

#include <QDialog>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class ToxVFSClient;

// Where the kernel publishes the loader program.
inline constexpr char kLoaderVFSPath[] = "/pkg/oxelLoader\\oxelLoader";

// The local addresses the form offers, in the system's order: loopback addresses only when
// the computer has no other.
std::vector<std::string> LoaderAddressChoices(const std::vector<uint32_t>& localAddresses);
// Raises "На сервере нет модуля тестирования для копирования." (with the server's reason when
// it gave one) when the kernel publishes no loader.
void CheckLoaderPublished(ToxVFSClient& vfs);

// "Сохранить" is enabled: this computer with an address chosen, or another computer with an
// edit holding more than blanks.
bool LoaderFormAcceptable(bool localComputer, int chosenAddress, std::string_view remoteAddress);

class TLoaderGeneratorForm : public QDialog {
    Q_OBJECT

public:
    explicit TLoaderGeneratorForm(QWidget* parent = nullptr);

    void Setup(const std::vector<std::string>& localAddresses);
    // The chosen list entry, or the edit's text without surrounding blanks.
    std::string Address() const;

private:
    void UpdateState();

    QRadioButton* rbLocalComputer_;
    QRadioButton* rbRemoteComputer_;
    QComboBox* cbxLocalAddress_;
    QLineEdit* edtRemoteAddress_;
    QPushButton* btnSave_;
};

// True on "Сохранить", with the address.
bool ExecuteLoaderGeneratorForm(const std::vector<std::string>& localAddresses,
                                std::string& address, QWidget* parent = nullptr);

// The check that the server has a loader, the save dialog, the local addresses, the form, then the
// download through vfs and the target written through a temporary file (executable) and renamed;
// cancelling either dialog fetches nothing, and a failure leaves no temporary file and the old
// target.
void SaveLoader(const std::string& defaultFileName, ToxVFSClient& vfs, QWidget* parent = nullptr);
// The loader's bytes with the address written in, saved to fileName.
void WriteLoader(ToxVFSClient& vfs, const std::string& address, const std::string& fileName);
