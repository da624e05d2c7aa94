#pragma once
// The test editor: the working window in which a teacher edits one stored test, its tree of
// sections, the questions of the selected section with their weights, labels, modifiers and
// disabled flags, and the selected question in its kind's editor. Every edit changes the test
// at once, each operation in one modify block, and the editor base saves it with the version
// check. Opened by the navigator's "Открыть" and by the test opener, a new window each time.

#include <QIcon>
#include <QKeySequence>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mod/oxelBaseEditors/QuestionDrag.h"
#include "mod/oxelBaseEditors/TestEditorRules.h"
#include "mod/oxelShell/EditorForm.h"
#include "tech/ui/AppSignals.h"

class QAction;
class QLabel;
class QMenu;
class QSplitter;
class QTabWidget;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class TAdvListView;
class TGuardedTimer;
class TAndOrQuestionPredicate;
class TQuestion;
class TQuestionEditorForm;
class TQuestionMarker;
class TTestSearchController;
class TQuestionEditorHost;
class TQuestionPreviewArea;
class ToxModifierList;
class ToxSection;
class ToxTest;
class ToxTestProfileCollection;

class ToxTestEditorForm : public ToxEditorForm, public IQuestionSelector, public IoxObjectSaved {
    Q_OBJECT

public:
    explicit ToxTestEditorForm(QWidget* parent = nullptr);
    ~ToxTestEditorForm() override;

    // A new window on the stored test, shown maximised; a failure frees the window and reaches
    // the caller.
    static ToxTestEditorForm* OpenTest(TID testID);

    void Setup() override;
    ToxTest& Test() const;

    // ---- the main window's commands
    bool CanDelete() const override;
    void DeleteSelection() override;
    bool CanSelectAll() const override;
    void SelectAll() override;

    void SelectQuestion(TQuestion& question) override;
    bool Save() override;
    // A save of this test's profiles in their editor reloads the preview's profile choice.
    void ObjectSaved(ToxEditorForm& editor) override;

    // ---- what the window shows (tests and the results viewer read it)
    QAction* ActionByName(const char* name) const;
    QTreeWidget& SectionTree() const { return *tvSections_; }
    TAdvListView& QuestionList() const { return *lvQuestions_; }
    QToolBar& CommandToolBar() const { return *tbrCommands_; }
    QToolButton& DisableButton() const { return *tbDisable_; }
    QMenu& AddQuestionMenu() const { return *pmAddQuestion_; }
    QMenu& CopyMoveMenu() const { return *pmCopyMove_; }
    TQuestionEditorHost& EditorHost() const { return *host_; }
    TQuestionPreviewArea& PreviewArea() const { return *preview_; }
    QTabWidget& QuestionTabs() const { return *tbcQuestion_; }
    std::string StatusText(int panel) const;
    const std::vector<TQuestionKind>& QuestionKinds() const { return kinds_; }

    ToxSection* SelectedSection() const;
    QTreeWidgetItem* NodeOf(const ToxSection& section) const;
    void SelectSection(const ToxSection& section);
    TQuestion* RowQuestion(int row) const;
    std::vector<TQuestion*> SelectedQuestions() const;
    std::vector<int> SelectedRows() const;
    // Makes exactly these rows selected (the first one current), as a click and Shift-clicks.
    void SelectRows(const std::vector<int>& rows);
    // Runs a waiting selection change now: opens the single selected question's editor.
    void FlushSelectionChange();

    // ---- the preview's profile choice
    // Reads the test's stored profile collection again (none for a test never stored).
    void ReloadProfiles();
    // Takes a copy of the test's profiles as just saved; the chosen profile stays when it is
    // still there, else the first one is chosen (a default profile when there are none).
    void ReloadProfiles(const ToxTestProfileCollection& profiles);

    // ---- operations (the actions run them)
    void ChooseQuestionKind(int index);
    void AddQuestion();
    void DeleteSelectedQuestions();
    void MoveQuestions(bool up);
    void EditWeight();
    void SetQuestionsDisabled(bool disabled);
    void EditLabels();
    void ShowQuestionProperties();
    void EditQuestionModifiers();
    void AddSection();
    void RenameSection();
    void DeleteSection();
    void EditSectionModifiers();
    void MoveSection(bool up);

    // ---- dragging questions
    // The payload of a drag of the selected rows; null with nothing selected.
    std::shared_ptr<TQuestionDragObject> CreateQuestionDrag();
    bool AcceptsQuestionDrag(const TQuestionDragObject& drag) const;
    // Pops the copy-or-move menu for a drop on the list (target null) or on a section's node;
    // its items finish the drop.
    void DropQuestions(std::shared_ptr<TQuestionDragObject> drag, ToxSection* target,
                       const QPoint& globalPos);

    // ---- searches (page 0: the problems, page 1: the last custom search)
    TTestSearchController& SearchController() const { return *search_; }
    const TAndOrQuestionPredicate& SearchRequest() const { return *searchRequest_; }
    QWidget& SearchPanel() const { return *pnlSearchResults_; }
    QToolButton& ProblemSearchButton() const { return *btnProblemSearch_; }
    QToolButton& CustomSearchButton() const { return *btnCustomSearch_; }
    void FindQuestion();
    void ShowProblems();
    void CloseProblems();
    void CloseSearchResults();
    // The background a row of the question list gets from the current page; invalid: none.
    QColor SearchRowColor(int row) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildActions();
    // One window command: its shortcut works anywhere in the window; Run may be null.
    struct TActionDef {
        const char* Name;
        const char* Caption;
        QKeySequence Shortcut;
        void (ToxTestEditorForm::*Run)();
    };
    void AddActions(std::initializer_list<TActionDef> defs);
    void BuildLayout();
    void BuildMenus();
    void BuildCommandBar();
    void FillKindMenus();
    void UpdateActions();
    void UpdateStatus();
    void RunCommand(const std::string& name);

    void BuildTree();
    QTreeWidgetItem* AddNode(QTreeWidgetItem* parent, ToxSection& section);
    void RefreshNode(QTreeWidgetItem& node);
    void RefreshSubtree(QTreeWidgetItem& node);
    void SectionSelected();
    void FillList(int keepRow);
    QTreeWidgetItem* AppendRow(TQuestion& question);
    void RefreshRow(QTreeWidgetItem& row, int index);
    void Renumber();
    void SelectOnly(QTreeWidgetItem* row);
    void CloseEditor();
    void OpenEditor(TQuestion& question);
    void EditorChanged(TQuestionEditorForm& editor);
    void QuestionTabChanged();
    bool PreviewTabCurrent() const;
    TQuestion* ShownQuestion() const;
    QWidget* ShownForm() const;
    void SelectionTick();
    void EditModifiers(ToxModifierList& list, TQuestion* context, const std::string& caption);
    void FinishDrop(bool move);
    QIcon KindIcon(const TQuestion& question) const;

    void BuildSearchActions();
    QWidget* BuildSearchPanel(QWidget* parent);
    void SetupSearch();
    void SearchChanged();
    void SearchActivated(const TQuestionMarker& marker, int64_t tag);
    void ShowSearchPage(int page);
    void FollowSelectedQuestion();
    void StepSearchResult(int delta);
    void UpdateSearchActions();
    void RecolorRow(QTreeWidgetItem& row);
    void RecolorRows();
    // The question just added is listed as a problem again.
    void ClearSearchExclusion();

    TAdvListView* lvQuestions_ = nullptr;
    QTreeWidget* tvSections_ = nullptr;
    QToolBar* tbrMain_ = nullptr;
    QToolBar* tbrCommands_ = nullptr;
    QToolBar* tbrSections_ = nullptr;
    QToolButton* tbDisable_ = nullptr;
    QToolButton* tbAddQuestion_ = nullptr;
    QTabWidget* tbcQuestion_ = nullptr;
    TQuestionEditorHost* host_ = nullptr;
    TQuestionPreviewArea* preview_ = nullptr;
    QLabel* lblStatusCount_ = nullptr;
    QLabel* lblStatusLabels_ = nullptr;
    QWidget* pnlLeft_ = nullptr;
    QMenu* pmQuestions_ = nullptr;
    QMenu* pmSections_ = nullptr;
    QMenu* pmAddQuestion_ = nullptr;
    QMenu* miAddQuestion_ = nullptr;
    QMenu* pmCopyMove_ = nullptr;
    QAction* miDragMove_ = nullptr;
    TGuardedTimer* tmSelectionChange_ = nullptr;
    std::map<std::string, QAction*> actions_;
    std::vector<TQuestionKind> kinds_;
    std::vector<QIcon> kindIcons_;
    int newKind_ = -1;  // index into kinds_, -1: none

    struct TPendingDrop {
        std::shared_ptr<TQuestionDragObject> Drag;
        ToxSection* Target = nullptr;  // null: the list's section
    };
    TPendingDrop pending_;

    std::unique_ptr<TTestSearchController> search_;
    std::unique_ptr<TAndOrQuestionPredicate> searchRequest_;
    QWidget* pnlSearchResults_ = nullptr;
    QToolButton* btnProblemSearch_ = nullptr;
    QToolButton* btnCustomSearch_ = nullptr;
    QToolButton* btnShowProblems_ = nullptr;
    QMenu* pmSearchResultsListView_ = nullptr;
    TAppSignals appSignals_{this};
};
