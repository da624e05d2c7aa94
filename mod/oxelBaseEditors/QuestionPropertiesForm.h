#pragma once
// The properties of one question ("Свойства вопроса"): its code within the stored test, its
// kind with the kind's picture, and the size of its stored form in bytes.

#include <QDialog>

class QLabel;
class QLineEdit;
class TQuestion;
class ToxTest;

class TQuestionPropertiesForm : public QDialog {
    Q_OBJECT

public:
    TQuestionPropertiesForm(const TQuestion& question, const ToxTest& test,
                            QWidget* parent = nullptr);

    // Shows the dialog until it is closed.
    static void Execute(QWidget* parent, const TQuestion& question, const ToxTest& test);

private:
    QLineEdit* edtCode_;
    QLineEdit* edtType_;
    QLineEdit* edtSize_;
    QLabel* imgQuestionClass_;
};
