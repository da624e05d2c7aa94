#pragma once
// The modal editor of a modifier list ("Модификаторы") for a test, a section, a question or a
// test profile: the modifiers' titles along the top, the selected modifier's own editor below.
// Everything is edited in a working copy; the caller's list changes only on OK.

#include <QDialog>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QIcon;
class QLabel;
class QListWidget;
class QMenu;
class QPushButton;
class QToolButton;
class QWidget;
class TModifierEditorForm;
class ToxModifier;
class ToxModifierList;
class TQuestion;

// A modifier kind of the add menu: its registry name and title.
struct TModifierKind {
    std::string Name;
    std::string Title;
};

// The registered modifier kinds in menu order (their Priority values as integers).
std::vector<TModifierKind> ModifierKinds();

class TModifierListEditorForm : public QDialog {
    Q_OBJECT

public:
    explicit TModifierListEditorForm(QWidget* parent = nullptr);
    ~TModifierListEditorForm() override;

    // Edits list in the dialog. The caption and the icon replace the default ones unless they
    // are empty; question is the question whose own list this is (null for a test's, a
    // section's or a profile's). True exactly when the dialog closed with OK; list takes the
    // edits only then, and only when editable.
    static bool OpenModal(ToxModifierList& list, bool editable, const std::string& caption,
                          const QIcon& icon, TQuestion* question);

    // Before the dialog is shown: the list (not owned) is copied into the working copy.
    void Setup(ToxModifierList& list, bool editable, TQuestion* question);
    ToxModifierList& WorkingCopy() const { return *working_; }
    // The embedded editor of the selected modifier, if any.
    TModifierEditorForm* Editor() const { return editor_; }
    // The add menu, rebuilt each time it opens.
    QMenu* AddMenu() const { return pmModifiers_; }

public slots:
    void accept() override;
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void UpdateActions();
    void Commit();
    void FreeEditor();
    void ShowModifierEditor();
    void FocusEditor();
    void CurrentModifierMaybeChanged();
    void SelectRow(int row);  // without the selection's signals
    void OpenAddMenu();
    void RebuildAddMenu();
    void AddModifier(const std::string& name);
    void DeleteModifier();
    void MoveModifier(int delta);
    bool CancelAllowed();

    ToxModifierList* list_ = nullptr;  // the caller's
    std::unique_ptr<ToxModifierList> working_;
    TQuestion* question_ = nullptr;
    bool editable_ = true;
    bool focusPending_ = false;
    TModifierEditorForm* editor_ = nullptr;  // a child of pnlMain_

    QAction* actAdd_;
    QAction* actDelete_;
    QAction* actMoveUp_;
    QAction* actMoveDown_;
    QToolButton* tbAdd_;
    QMenu* pmModifiers_;
    QListWidget* lbxModifiers_;
    QWidget* pnlMain_;
    QLabel* lblError_;
    QPushButton* btnOk_;
    QPushButton* btnCancel_;
};
