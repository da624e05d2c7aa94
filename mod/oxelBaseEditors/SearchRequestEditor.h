#pragma once
// The dialog "Поиск вопросов": the conditions of a search request, each in its editor with a
// delete button, at most 20 of them, joined by AND or OR. It edits the request it is given in
// place; the caller passes a copy and keeps it only when the user chose "Найти".

#include <QDialog>
#include <QIcon>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QRadioButton;
class QToolButton;
class QVBoxLayout;
class TAndOrQuestionPredicate;
class TQuestionPredicateEditorForm;
class ToxTest;

class TSearchRequestEditorForm : public QDialog {
    Q_OBJECT

public:
    static constexpr int kMaxConditions = 20;

    TSearchRequestEditorForm(TAndOrQuestionPredicate& request, ToxTest& test,
                             QWidget* parent = nullptr);
    ~TSearchRequestEditorForm() override;

    // Edits request modally; true on "Найти".
    static bool Execute(TAndOrQuestionPredicate& request, ToxTest& test, const QIcon& icon,
                        QWidget* parent = nullptr);

    // A new condition of the class registered under name, as the menu adds it; replace: the
    // menu was opened from "Изменить условие".
    void AddPredicate(const std::string& name, bool replace);
    void DeletePredicate(int index);
    void ClearPredicates();
    int BlockCount() const { return static_cast<int>(blocks_.size()); }
    TQuestionPredicateEditorForm& BlockEditor(int index) const;
    QMenu& PredicateMenu() const { return *pmPredicateClasses_; }

private:
    struct TEditorBlock {
        QWidget* Panel = nullptr;  // holds the editor and the delete button
        TQuestionPredicateEditorForm* Editor = nullptr;
    };

    void BuildBlock(int index);
    void UpdateActions();
    void Confirm();

    TAndOrQuestionPredicate& request_;
    ToxTest& test_;
    std::vector<TEditorBlock> blocks_;
    QWidget* blockHost_ = nullptr;
    QVBoxLayout* blockLayout_ = nullptr;
    QMenu* pmPredicateClasses_ = nullptr;
    QToolButton* btnEditPredicate_ = nullptr;
    QToolButton* btnAddPredicate_ = nullptr;
    QAction* actClear_ = nullptr;
    QLabel* lblAndOr_ = nullptr;
    QRadioButton* rbAnd_ = nullptr;
    QRadioButton* rbOr_ = nullptr;
    QWidget* btnOk_ = nullptr;
    bool menuFromEdit_ = false;
};
