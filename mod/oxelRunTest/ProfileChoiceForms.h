#pragma once
// The dialogs that take a test's name and a profile chosen from its stored collection:
// "Выполнить тест" before a test runs locally and "Экспортировать тест в EXE-файл" before it
// becomes a player program.

#include <QDialog>
#include <memory>
#include <string>

class QLineEdit;
class QPushButton;
class ToxTestProfile;
class ToxTestProfileCollection;
class ToxTestProfileSelectorForm;

class TTestProfileChoiceForm : public QDialog {
    Q_OBJECT

public:
    ToxTestProfileSelectorForm& Selector() const { return *selector_; }

protected:
    TTestProfileChoiceForm(const char* caption, const char* okText);

    // Shows the dialog; true on OK with profile (null on entry) holding a copy of the choice.
    static bool Run(TTestProfileChoiceForm& form, const std::string& testName,
                    const ToxTestProfileCollection& profiles,
                    std::unique_ptr<ToxTestProfile>& profile);

private:
    QLineEdit* edtTestName_;
    QWidget* pnlProfileSelector_;
    ToxTestProfileSelectorForm* selector_;
};

class TRunTestForm : public TTestProfileChoiceForm {
    Q_OBJECT

public:
    TRunTestForm();
    static bool OpenModal(const std::string& testName, const ToxTestProfileCollection& profiles,
                          std::unique_ptr<ToxTestProfile>& profile);
};

class TExeExporterForm : public TTestProfileChoiceForm {
    Q_OBJECT

public:
    TExeExporterForm();
    static bool OpenModal(const std::string& testName, const ToxTestProfileCollection& profiles,
                          std::unique_ptr<ToxTestProfile>& profile);
};
