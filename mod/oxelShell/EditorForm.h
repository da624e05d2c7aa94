#pragma once
// The base of the working windows that edit one stored object (the test editor, the profile
// collection editor, the repository editor). It owns the object, knows whether it changed
// since it was handed over or last saved (by the object's change counter, so an edit undone
// by hand still counts), saves it through the storage facility with the store's version
// check, asks before overwriting another user's version and before closing with unsaved
// changes, and tells every window that shows stored objects (IoxObjectSaved) that it saved.
// Class functions find and save the open editors of given objects before commands that need
// the stored state.
//
// Opening one: make the window, then OpenObject (or SetObj and Setup), then show it.

#include <QIcon>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "mod/oxelSystem/Identifiers.h"
#include "mod/oxelSystem/ObjectHeaders.h"
#include "mod/oxelSystem/StoredObjects.h"
#include "mod/quarShell/BasicForm.h"

class ToxEditorForm;

// Windows that show stored objects implement it; the editor that has just saved its object
// calls every one of them (its ObjectID names the object).
class IoxObjectSaved {
public:
    virtual ~IoxObjectSaved() = default;
    virtual void ObjectSaved(ToxEditorForm& editor) = 0;
};

class TQuestion;

// Editor windows that can show one question of their test (the results windows lead there).
class IQuestionSelector {
public:
    virtual ~IQuestionSelector() = default;
    // Selects the question's section and row alone and opens its editor.
    virtual void SelectQuestion(TQuestion& question) = 0;
};

class ToxEditorForm : public TBasicForm {
    Q_OBJECT

public:
    explicit ToxEditorForm(QWidget* parent = nullptr);
    // Frees the object, then the window.
    ~ToxEditorForm() override;

    // Takes the object and remembers its change counter; a second object is an internal error.
    virtual void SetObj(std::unique_ptr<TStoredObject> obj);
    // The caption becomes the object's name and, when UseRegistryIcon, the window takes the
    // icon of the object's class (StoredObjectIcon). Subclasses extend it and call this one.
    virtual void Setup();
    // [true]
    virtual bool UseRegistryIcon() const;
    // An editor that also edits other stored objects answers true for their IDs [false].
    virtual bool IsAssociatedWith(TID id) const;

    // The edited object; null until SetObj.
    TStoredObject* Obj() const { return obj_.get(); }
    // The edited object's ID, 0 without one.
    TID ObjectID() const { return obj_ ? obj_->ID : 0; }

    // The object changed since SetObj or the last save; false without an object.
    bool Dirty() const;
    bool CanSave() const override;  // Dirty
    // Saves the object with the version check. Another version stored meanwhile asks "Конфликт
    // версий": Yes overwrites it, No keeps it (false, and the editor stays dirty). A save
    // clears Dirty and notifies every IoxObjectSaved window. Errors of the store reach the
    // caller, the editor still dirty.
    bool Save() override;
    // Nothing to save: true. Else brings the window forward and asks "Сохранить изменения в
    // "%s"?": Yes saves (its result), No drops the changes (true), Cancel gives false.
    bool SaveWithConfirmation();
    bool CloseQuery() override;  // SaveWithConfirmation

    // Loads the object of that class under the wait cursor, then SetObj and Setup. The caller
    // frees the window when this raises.
    void OpenObject(TID id, const TMetaClass& cls);

    // The first registered editor (in the main window's order) of the object; null when none.
    static ToxEditorForm* GetFirstForID(TID id);
    // SaveWithConfirmation of every registered editor of the object (and, with
    // includeAssociated, of those associated with it), in the main window's order; false at
    // the first that gives false, and the later ones are not asked.
    static bool SaveAllWithConfirmationForID(TID id, bool includeAssociated);
    // The same for each ID in turn; false at the first false.
    static bool SaveAllWithConfirmationForIDs(const TIDArray& ids, bool includeAssociated);

private:
    bool SaveOnce(TCheckVersionFlag flag);

    std::unique_ptr<TStoredObject> obj_;
    uint64_t savedVersion_ = 0;  // the object's change counter when handed over or saved
};

// The 16-pixel icon of a stored object's class (property "Icon16" of its "catStoredObject"
// category in the class registry, transparent in the colour of its top-left pixel); a null
// icon when the class is not registered or has none. "Недопустимый формат рисунка." when the
// property holds no picture.
QIcon StoredObjectIcon(std::string_view className);
