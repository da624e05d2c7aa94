#pragma once
// The editor window of a test's profiles ("%s - Профили"): the stored profile collection in a
// list, the description of the selected profile, and the commands that create, change, delete
// and reorder profiles. Profiles dragged between such windows are always copied. Changes stay
// in the window until it saves; the test's editor then takes the saved profiles. One window per
// test when opened for a test; a window opened on the stored collection itself stands apart.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelShell/EditorForm.h"

class QAction;
class QMenu;
class QMimeData;
class QPlainTextEdit;
class QTreeWidgetItem;
class TAdvListView;

// "Профиль %d" with the smallest n from 1 that no profile of the collection has as its title,
// compared regardless of case.
std::string NewProfileTitle(const ToxTestProfileCollection& collection);

// The payload of a drag of profiles: copies of them, travelling as a bag.
class ToxTestProfileCollectionDragObject : public TObject, public IStorable {
    OX_CLASS(ToxTestProfileCollectionDragObject, TObject);

public:
    ToxTestProfileCollection Profiles;

    void SaveData(TBagWriter& writer) const override;
    void LoadData(TBagReader& reader) override;

    std::unique_ptr<QMimeData> ToMimeData() const;
    // The payload of the data when it carries profiles, else null (a damaged one too).
    static std::unique_ptr<ToxTestProfileCollectionDragObject> FromMimeData(const QMimeData& data);
};

class ToxTestProfileCollectionEditorForm : public ToxEditorForm {
    Q_OBJECT

public:
    explicit ToxTestProfileCollectionEditorForm(QWidget* parent = nullptr);
    ~ToxTestProfileCollectionEditorForm() override;

    // A new window on the stored collection, shown; a failure frees the window and reaches
    // the caller.
    static ToxTestProfileCollectionEditorForm* OpenCollection(TID id);
    // The window of the test's profiles: the open one brought forward, else a new one on the
    // collection "profiles" inside the test, which is made empty when the test has none.
    // "Объект не найден." when the test does not exist.
    static ToxTestProfileCollectionEditorForm* OpenForTest(TID testID);

    // The test whose profiles are edited; 0 for a window opened on the collection itself.
    TID TestID() const { return testID_; }
    ToxTestProfileCollection& Collection() const;

    void Setup() override;
    bool UseRegistryIcon() const override;
    bool IsAssociatedWith(TID id) const override;
    bool CanDelete() const override;
    void DeleteSelection() override;
    bool CanSelectAll() const override;
    void SelectAll() override;

    // ---- what the window shows (tests read it)
    QAction* ActionByName(const char* name) const;
    TAdvListView& ProfileList() const { return *lvProfiles_; }
    QMenu& CopyMenu() const { return *pmCopy_; }
    std::string Description() const;
    std::vector<int> SelectedRows() const;
    // Makes exactly these rows selected, the first one current.
    void SelectRows(const std::vector<int>& rows);

    // ---- operations (the actions run them)
    void AddProfile();
    void EditProfile();
    void MoveProfiles(bool up);

    // ---- dragging profiles
    // Copies of the selected profiles in list order; none for the placeholder row.
    std::unique_ptr<ToxTestProfileCollectionDragObject> CreateProfileDrag() const;
    // Pops the copy menu; its "Скопировать" appends copies of the dragged profiles.
    void DropProfiles(std::unique_ptr<ToxTestProfileCollectionDragObject> drag,
                      const QPoint& globalPos);

private:
    void BuildActions();
    void BuildLayout();
    void FillList();
    void AddPlaceholder();
    // Appends copies of the profiles, each a new selected row, the first one current.
    void AppendProfiles(const std::vector<const ToxTestProfile*>& profiles);
    void SelectionChanged();
    void UpdateActions();
    void RowDoubleClicked();
    void FinishDrop();

    TID testID_ = 0;
    TAdvListView* lvProfiles_ = nullptr;
    QPlainTextEdit* memProfile_ = nullptr;
    QMenu* pmProfiles_ = nullptr;
    QMenu* pmCopy_ = nullptr;
    std::map<std::string, QAction*> actions_;
    std::unique_ptr<ToxTestProfileCollectionDragObject> pending_;
};
