#pragma once
// The user editor (a new user, or a user's name) and the password dialog (a user's password
// set by an administrator, or one's own changed with the current one). Their OK rules are
// plain functions the tests call without a screen.

#include <QDialog>
#include <string>
#include <string_view>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The user editor's OK: the trimmed names form a valid user name and the password equals its
// confirmation and is valid.
bool UserEditorAcceptable(std::string_view last, std::string_view first, std::string_view middle,
                          std::string_view password, std::string_view confirm);
// The password dialog's OK: the new password equals its confirmation and is valid.
bool PasswordAcceptable(std::string_view password, std::string_view confirm);

class TUserEditorForm : public QDialog {
    Q_OBJECT

public:
    explicit TUserEditorForm(QWidget* parent = nullptr);

    // Names and password in and out (the names come back trimmed); generate comes back with
    // the box's state when generation was allowed. True on OK.
    static bool OpenModal(std::string& last, std::string& first, std::string& middle,
                          std::string& password, bool passwordVisible, bool generationAllowed,
                          bool& generate, const std::string& caption, const std::string& okCaption,
                          QWidget* parent = nullptr);

    // The generate choice the next editor starts with (ticked at first).
    static bool RememberedGenerate();
    static void SetRememberedGenerate(bool value);

    void Setup(const std::string& last, const std::string& first, const std::string& middle,
               const std::string& password, bool passwordVisible, bool generationAllowed,
               const std::string& caption, const std::string& okCaption);
    bool Generate() const;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void UpdateOk();
    void ApplyBoxRule();
    void BoxToggled(bool checked);
    void OkClicked();

    QLineEdit* edtLastName_;
    QLineEdit* edtFirstName_;
    QLineEdit* edtMiddleName_;
    QWidget* pnlPassword_;
    QLineEdit* edtPassword_;
    QLineEdit* edtPasswordConfirm_;
    QCheckBox* cbGeneratePassword_;
    QPushButton* btnOk_;
    bool passwordVisible_ = true;
    bool generationAllowed_ = true;
};

class TEnterPasswordForm : public QDialog {
    Q_OBJECT

public:
    explicit TEnterPasswordForm(QWidget* parent = nullptr);

    // True on OK with the passwords as typed (current only when asked for).
    static bool OpenModal(const std::string& userName, bool askCurrent, std::string& current,
                          std::string& password, QWidget* parent = nullptr);

    void Setup(const std::string& userName, bool askCurrent);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void UpdateOk();
    void OkClicked();

    QLineEdit* edtUserName_;
    QLabel* lblCurrentPassword_;
    QLineEdit* edtCurrentPassword_;
    QLineEdit* edtPassword_;
    QLineEdit* edtConfirm_;
    QPushButton* btnOk_;
};
