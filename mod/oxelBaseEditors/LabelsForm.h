#pragma once
// A plain dialog for the labels of the selected questions, standing in for the full label
// editor: the labels in one line, separated by blanks. A selection whose labels differ offers
// to add, remove or replace; one whose labels agree only replaces.

#include <QDialog>
#include <string>
#include <vector>

#include "mod/oxelBaseEditors/TestEditorRules.h"

class QLineEdit;
class QPushButton;

class TLabelsForm : public QDialog {
    Q_OBJECT

public:
    TLabelsForm(const std::vector<std::string>& labels, bool mixed, QWidget* parent = nullptr);

    // Edits labels: true with labels and choice set, false when cancelled.
    static bool OpenModal(QWidget* parent, std::vector<std::string>& labels, bool mixed,
                          TLabelEditChoice& choice);

    std::vector<std::string> Labels() const;
    TLabelEditChoice Choice() const { return choice_; }

private:
    void UpdateButtons();

    QLineEdit* edtLabels_;
    std::vector<QPushButton*> choices_;
    TLabelEditChoice choice_ = TLabelEditChoice::Replace;
};
