#pragma once
// The dialog "Изменить ограничение времени" of the live view: minutes as text, where a leading
// "+" or "-" moves the present deadlines and an unsigned value sets a new limit from now (0
// removes it). "Установить" is enabled only for an optionally signed 32-bit integer.

#include <QDialog>
#include <string>

class QLineEdit;
class QPushButton;

// The text, trimmed, is an optional sign and digits within the range of a 32-bit integer.
bool IsTimeLimitText(const std::string& text);

class TEnterTimeForm : public QDialog {
    Q_OBJECT

public:
    explicit TEnterTimeForm(QWidget* parent = nullptr);

    std::string Text() const;

private:
    void UpdateOk();

    QLineEdit* edtTime_;
    QPushButton* btnOk_;
};

// The trimmed text on "Установить", an empty string when cancelled.
std::string EnterTimeLimit(QWidget* parent = nullptr);
