#pragma once
// The export window (entries the server returned, shown as text and saved to a file), the
// import window (the text typed, pasted or loaded) and the import itself: parse, confirm, send
// with ImportUsers, and show what the server generated.

#include <QDialog>
#include <optional>
#include <string>
#include <vector>

#include "mod/oxelClients/AccountClient.h"

class QCheckBox;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

// "Текстовые файлы (*.txt)" and "Все файлы".
extern const char* const kUserTextFilter;
// The main window's title, the caption of the manager's messages.
std::string MainWindowTitle();

class TUserExportForm : public QDialog {
    Q_OBJECT

public:
    explicit TUserExportForm(QWidget* parent = nullptr);

    static void OpenModal(const TSubjectList& entries, bool withPasswords,
                          QWidget* parent = nullptr);

    // The separator the next export without passwords starts with (the tab at first).
    static bool RememberedTabSeparator();
    static void SetRememberedTabSeparator(bool tab);

    void Setup(const TSubjectList& entries, bool withPasswords);
    std::vector<std::string> Lines() const;

private:
    void DisplayData();
    void SaveClicked();

    const TSubjectList* entries_ = nullptr;
    bool withPasswords_ = false;
    QPlainTextEdit* memData_;
    QRadioButton* rbSeparatorTab_;
    QRadioButton* rbSeparatorSpace_;
    QWidget* lblSeparator_;
};

class TUserImportForm : public QDialog {
    Q_OBJECT

public:
    explicit TUserImportForm(QWidget* parent = nullptr);

    // lines in and out; first: the text as first shown (cancelling a changed text asks);
    // errorLine is selected when the window first shows; generate in and out (out only when
    // the choice is allowed). True when confirmed.
    static bool OpenModal(std::vector<std::string>& lines, const std::vector<std::string>& first,
                          bool choiceAllowed, int errorLine, bool& generate,
                          QWidget* parent = nullptr);

    static bool RememberedGenerate();
    static void SetRememberedGenerate(bool value);

    void Setup(const std::vector<std::string>& lines, const std::vector<std::string>& first,
               bool choiceAllowed, int errorLine, bool generate);
    std::vector<std::string> Lines() const;
    bool Generate() const;

    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QPlainTextEdit* memData_;
    QCheckBox* cbGeneratePasswords_;
    std::vector<std::string> first_;
    int errorLine_ = -1;
};

// The import from the user manager: the file (or none), the header for the selected group,
// the window until the text parses and the server takes it. True when users were imported.
bool ImportUsers(ToxAccountClient& client, TSID roster, const std::string& rights,
                 const std::optional<std::string>& selectedGroup, QWidget* parent);

// After users were created with generated passwords: "Добавлено пользователей: %d." and the
// offer to show them; Yes opens the export window with passwords.
void OfferGeneratedPasswords(int added, const TSubjectList& entries, QWidget* parent);
