#pragma once
// The logon dialog "Вход в сеть Оксел": user name, group and password, with "Войти" enabled
// only for a name and a group the server could accept.

#include <QDialog>
#include <string>

class QDialogButtonBox;
class QLabel;
class QLineEdit;

class TLogonForm : public QDialog {
    Q_OBJECT

public:
    static constexpr int kMaxUserName = 356;
    static constexpr int kMaxGroupName = 50;
    static constexpr int kMaxPassword = 50;

    explicit TLogonForm(QWidget* parent = nullptr);
    ~TLogonForm() override;

    // Fills the fields; the focus goes to the password when a user name is given.
    void SetLogonInfo(const std::string& userName, const std::string& password,
                      const std::string& groupName);
    // The user and group names normalised (single blanks, none at the ends).
    std::string UserName() const;
    std::string GroupName() const;
    // As typed.
    std::string Password() const;

    void accept() override;

private:
    void UpdateOk();

    QLineEdit* edtName_ = nullptr;
    QLineEdit* edtGroup_ = nullptr;
    QLineEdit* edtPassword_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
};

// Shows the logon dialog with the given values. On "Войти" stores the normalised names and the
// password as typed and returns true; on cancel returns false and changes nothing.
bool GetLogonInfo(std::string& userName, std::string& password, std::string& groupName);
// The same on a dialog the caller keeps, so that what follows a logon (its error) can be shown
// over it: placed when it is not shown yet, else left where it stands.
bool GetLogonInfo(TLogonForm& form, std::string& userName, std::string& password,
                  std::string& groupName);

// The site's page the logon dialog's link opens.
inline constexpr char kLogonSitePage[] = "redirect-from-netclient-logon";
