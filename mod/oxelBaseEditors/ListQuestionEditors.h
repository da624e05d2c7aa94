#pragma once
// The editors of the question kinds whose answers are lists of content items: ordering (the
// right order and the distractors on two tabs), matching (pairs, then extra right items) and
// classification (categories, each a title and its items). Each shows one growing paper frame
// per item under the question text, with a tool bar of its own; every change goes into the
// question at once. What a command does to the lists is decided by ListQuestionEditing.h; the
// editors rebuild their frames from the question and focus the frame it names.

#include <QIcon>
#include <functional>
#include <optional>
#include <vector>

#include "mod/oxelBaseEditors/ListQuestionEditing.h"
#include "mod/oxelBaseEditors/PaperQuestionEditor.h"
#include "tech/ui/AppSignals.h"

class QAction;
class QTabWidget;
class QToolBar;
class TArrangeQuestion;
class TBindQuestion;
class TContentPackage;
class TEditorRowList;
class TPaperEditorFrame;
class TSequenceQuestion;
class TSpotQuestionMarker;

// The options command's picture: another one while the options are not the defaults.
QIcon ListOptionsIcon(bool set);

class TListQuestionEditorForm : public TPaperQuestionEditorForm {
    Q_OBJECT

public:
    QToolBar& ItemToolBar() const { return *itemToolBar_; }
    // Recomputes what the commands may do now.
    virtual void UpdateActions() = 0;

protected:
    TListQuestionEditorForm(TQuestion& question, const char* toolBarName);

    // A command of the item tool bar; key (F5, F6) works while the focus is in the editor.
    QAction* AddAction(const char* name, const char* caption, const char* hint, const QIcon& icon,
                       std::function<void()> run, QKeySequence key = {});
    void AddSeparator();
    void Enable(const char* action, bool enabled) const;
    // The rest of every kind's tool bar: the delete command (name, caption = hint), a
    // separator, "Переместить выше" and "Переместить ниже" with their hints, a separator and
    // the options.
    void AddEditCommands(const char* deleteName, const char* deleteCaption, const char* upHint,
                         const char* downHint, std::function<void()> remove,
                         std::function<void(bool up)> move, std::function<void()> options);
    // A list of rows filling the rest of the editor.
    TEditorRowList* AddRowList(const char* name, const char* accessibleName);
    // The options action shows whether they are set.
    void ShowOptionsState(bool set);

    // Gives the frame the focus through its tool panel, after the rows are laid out.
    static void FocusFrame(TPaperEditorFrame& frame);
    // Focuses the frame's viewer and selects the marker's range there.
    static void SelectMarked(TPaperEditorFrame& frame, const TSpotQuestionMarker& marker);
    // Builds one row per item of items into rows, cleared first.
    void FillRows(TEditorRowList& rows, TContentPackage& items, const QString& name);
    // The frame of an item, whose menu gets the commands on the item (their buttons take no
    // focus: the menu is their keys' way).
    TPaperEditorFrame& WithItemCommands(TPaperEditorFrame& frame) const;
    // The frame of rows that has the focus, -1 for none.
    static int FocusedFrameRow(const TEditorRowList& rows);

private:
    QToolBar* itemToolBar_;
    QAction* actOptions_ = nullptr;
    QList<QAction*> itemCommands_;  // delete, move up and down, options
    TAppSignals appSignals_{this};
};

class TSequenceQuestionEditorForm : public TListQuestionEditorForm {
    Q_OBJECT
    OX_CLASS(TSequenceQuestionEditorForm, TPaperQuestionEditorForm);

public:
    explicit TSequenceQuestionEditorForm(TQuestion& question);

    void Shown() override;
    bool ShowMarker(const TQuestionMarker& marker) override;
    void UpdateActions() override;

    TSequenceQuestion& SequenceQuestion() const;
    QTabWidget& Pages() const { return *pgcItems_; }
    TEditorRowList& Rows(bool isSequence) const { return isSequence ? *sbxSequence_ : *sbxTrash_; }
    bool SequenceTabActive() const;

    // The commands, as the tool bar runs them.
    void AddItem();
    void DeleteItem();
    void MoveItem(bool up);
    void EditOptions();

private:
    TItemListEditing ActiveList() const;
    void Rebuild(bool isSequence, int focus);
    void AfterChange(bool isSequence, int focus);
    void UpdateTabs();

    QTabWidget* pgcItems_;
    TEditorRowList* sbxSequence_;
    TEditorRowList* sbxTrash_;
};

class TBindQuestionEditorForm : public TListQuestionEditorForm {
    Q_OBJECT
    OX_CLASS(TBindQuestionEditorForm, TPaperQuestionEditorForm);

public:
    explicit TBindQuestionEditorForm(TQuestion& question);

    void Shown() override;
    bool ShowMarker(const TQuestionMarker& marker) override;
    void UpdateActions() override;

    TBindQuestion& BindQuestion() const;
    TEditorRowList& Rows() const { return *sbxItems_; }
    // The frame of a cell, null where the row has none.
    TPaperEditorFrame* Frame(const TBindCell& cell) const;
    // The cell whose frame has the focus.
    std::optional<TBindCell> FocusedCell() const;

    void AddPair();
    void AddDistractor();
    void Delete();
    void MoveItem(bool up);
    void EditOptions();

private:
    void Rebuild(std::optional<TBindCell> focus);
    void AppendRow(int row);
    void AfterChange(std::optional<TBindCell> focus);

    TEditorRowList* sbxItems_;
    // Per row its left and right frame, null where there is none.
    std::vector<std::pair<TPaperEditorFrame*, TPaperEditorFrame*>> frames_;
};

class TArrangeQuestionEditorForm : public TListQuestionEditorForm {
    Q_OBJECT
    OX_CLASS(TArrangeQuestionEditorForm, TPaperQuestionEditorForm);

public:
    explicit TArrangeQuestionEditorForm(TQuestion& question);

    void Shown() override;
    bool ShowMarker(const TQuestionMarker& marker) override;
    void UpdateActions() override;

    TArrangeQuestion& ArrangeQuestion() const;
    TEditorRowList& Rows() const { return *sbxItems_; }
    TPaperEditorFrame* Frame(const TArrangeSpot& spot) const;
    std::optional<TArrangeSpot> FocusedSpot() const;

    void AddItem();
    void AddCategory();
    void Delete();
    void MoveItem(bool up);
    void EditOptions();

private:
    void Rebuild(std::optional<TArrangeSpot> focus);
    void AppendFrame(const TArrangeSpot& spot);
    void AfterChange(std::optional<TArrangeSpot> focus);

    TEditorRowList* sbxItems_;
};
