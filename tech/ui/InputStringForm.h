#pragma once
// A one-line text input dialog with an optional validator that keeps OK disabled while the
// text is refused.

#include <QDialog>
#include <functional>
#include <string>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;

using TStringValidator = std::function<bool(const std::string&)>;

// Where the two buttons go: both W wide (the OK caption's width + 20, at least 75), centred
// in the client width 10 pixels apart. The form lays them out so, and wider where the style
// needs more room for a caption.
struct TInputButtonsLayout {
    int Width;
    int OkLeft;
    int CancelLeft;
};
TInputButtonsLayout LayOutInputButtons(int clientWidth, int okCaptionWidth);

class TInputStringForm : public QDialog {
    Q_OBJECT

public:
    explicit TInputStringForm(QWidget* parent = nullptr);

    // Asks for a text: true with value set to the text on OK; false (value unchanged) when
    // cancelled. maxLength 0 means no limit; an empty okCaption keeps "OK".
    static bool OpenModal(const std::string& caption, const std::string& prompt, std::string& value,
                          int maxLength = 0, TStringValidator validator = nullptr,
                          const std::string& okCaption = {}, QWidget* parent = nullptr);
    // Accepts a text with at least one character above a blank.
    static bool ValidateNotBlank(const std::string& s);

    void Setup(const std::string& caption, const std::string& prompt, const std::string& value,
               int maxLength, TStringValidator validator, const std::string& okCaption);
    std::string Value() const;

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void UpdateOk();
    void OkClicked();
    void SizeButtons();

    QLabel* lblMsg_;
    QLineEdit* edtValue_;
    QDialogButtonBox* buttons_;
    QPushButton* btnOk_;
    QPushButton* btnCancel_;
    TStringValidator validator_;
};
