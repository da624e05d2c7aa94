/*
 * Holds one stored object per editor window and tracks unsaved changes by comparing the object's
 * change counter with the value noted at hand-over or at the last save. A save tries the store's
 * version check first and, after a conflict, overwrites only if the user agrees; then the new
 * counter is noted and the other windows are told. Closing and the class functions go through the
 * same confirmation, where false means the caller must stop. The class functions find editors
 * through the main window's list and find none without a main window. An object has to be set
 * before Setup or Save.
 */
#include "mod/oxelShell/EditorForm.h"

#include <QPixmap>
#include <QPointer>
#include <vector>

#include "mod/oxelWorkspace/StorageFacility.h"
#include "mod/quarShell/MainForm.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/Exceptions.h"
#include "tech/ui/DialogSeams.h"
#include "tech/ui/FormUtils.h"
#include "tech/ui/ListUtils.h"

namespace {

// The registered windows as they stand now; a window freed meanwhile reads as null.
std::vector<QPointer<TBasicForm>> RegisteredWindows()
{
    std::vector<QPointer<TBasicForm>> windows;
    if (TMainForm* main = MainForm())
        for (int i = 0; i < main->GetOpenWindowCount(); ++i)
            windows.emplace_back(main->GetOpenWindows(i));
    return windows;
}

}  // namespace

ToxEditorForm::ToxEditorForm(QWidget* parent) : TBasicForm(parent) {}

// The object goes with the members, before the window's own parts.
ToxEditorForm::~ToxEditorForm() = default;

void ToxEditorForm::SetObj(std::unique_ptr<TStoredObject> obj)
{
    OX_ASSERT(!obj_);
    OX_ASSERT(obj != nullptr);
    obj_ = std::move(obj);
    // From here the object counts as unchanged, whatever its counter stood at when it came.
    savedVersion_ = obj_->GetVersion();
}

void ToxEditorForm::Setup()
{
    OX_ASSERT(obj_ != nullptr);
    setWindowTitle(QString::fromStdString(obj_->Name));
    if (UseRegistryIcon())
        if (const QIcon icon = StoredObjectIcon(NiceClassName(obj_->ClassType())); !icon.isNull())
            setWindowIcon(icon);
}

bool ToxEditorForm::UseRegistryIcon() const
{
    return true;
}

bool ToxEditorForm::IsAssociatedWith(TID /*id*/) const
{
    return false;
}

bool ToxEditorForm::Dirty() const
{
    // Tests for a difference only; how far the counter has moved does not matter.
    return obj_ && obj_->GetVersion() != savedVersion_;
}

bool ToxEditorForm::CanSave() const
{
    return Dirty();
}

bool ToxEditorForm::SaveOnce(TCheckVersionFlag flag)
{
    // Lives just for this call, so the wait cursor is gone before Save asks its question.
    const TWaitCursor wait;
    return StorageFacility().SaveObject(*obj_, flag);
}

bool ToxEditorForm::Save()
{
    OX_ASSERT(obj_ != nullptr);
    // False here means a version conflict. An exception passes straight through and leaves
    // savedVersion_ alone, so the editor stays dirty.
    if (!SaveOnce(cvfCheckStoredVersion)) {
        const std::string caption = windowTitle().toStdString();
        const std::string question =
            Format("Другой пользователь редактировал \"%s\" одновременно с вами. Внесенные этим "
                   "пользователем изменения будут потеряны при сохранении вашей версии. "
                   "Продолжить?",
                   caption.c_str());
        if (TMessageBox::Show(this, TMessageKind::Warning, "Конфликт версий", question,
                              mbYes | mbNo, mbNo) != mbYes)
            return false;
        // The store takes this version whatever it holds; should it still refuse, nothing was
        // saved and the editor must stay dirty.
        if (!SaveOnce(cvfIgnoreStoredVersion))
            return false;
    }
    // Read after the store call, so a change of the counter during the save counts as saved. It
    // also has to come before the signal and the notification, whose receivers may ask Dirty.
    savedVersion_ = obj_->GetVersion();
    emit StateChanged();
    if (TMainForm* main = MainForm())
        main->NotifyWindows<IoxObjectSaved>(
            [this](IoxObjectSaved& window) { window.ObjectSaved(*this); });
    return true;
}

bool ToxEditorForm::SaveWithConfirmation()
{
    if (!CanSave())
        return true;
    EnsureVisibility();
    const std::string caption = windowTitle().toStdString();
    switch (TMessageBox::Show(this, TMessageKind::Question, "Подтверждение",
                              Format("Сохранить изменения в \"%s\"?", caption.c_str()),
                              mbYes | mbNo | mbCancel, mbYes)) {
    case mbYes:
        return Save();
    // The caller may go on, but nothing is reset: the object keeps its changes and the editor
    // still counts as dirty.
    case mbNo:
        return true;
    // Cancel, and any other answer that is neither Yes nor No.
    default:
        return false;
    }
}

bool ToxEditorForm::CloseQuery()
{
    return SaveWithConfirmation();
}

void ToxEditorForm::OpenObject(TID id, const TMetaClass& cls)
{
    std::unique_ptr<TStoredObject> obj;
    {
        const TWaitCursor wait;
        obj = StorageFacility().FindTypedObject(id, cls);
    }
    SetObj(std::move(obj));
    Setup();
}

ToxEditorForm* ToxEditorForm::GetFirstForID(TID id)
{
    TMainForm* main = MainForm();
    if (!main)
        return nullptr;
    for (int i = 0; i < main->GetOpenWindowCount(); ++i)
        if (auto* editor = dynamic_cast<ToxEditorForm*>(main->GetOpenWindows(i)))
            if (editor->obj_ && editor->obj_->ID == id)
                return editor;
    return nullptr;
}

bool ToxEditorForm::SaveAllWithConfirmationForID(TID id, bool includeAssociated)
{
    // A save notifies every window, and a window may close others on the way.
    for (const QPointer<TBasicForm>& window : RegisteredWindows()) {
        // A window freed since the list was made reads as null, and the cast keeps it null, so one
        // test skips both it and windows of other kinds.
        auto* editor = dynamic_cast<ToxEditorForm*>(window.data());
        if (!editor || !editor->obj_)
            continue;
        if (editor->obj_->ID != id && !(includeAssociated && editor->IsAssociatedWith(id)))
            continue;
        if (!editor->SaveWithConfirmation())
            return false;
    }
    return true;
}

// Editors already saved for an earlier ID stay saved when a later one gives false.
bool ToxEditorForm::SaveAllWithConfirmationForIDs(const TIDArray& ids, bool includeAssociated)
{
    for (const TID id : ids)
        if (!SaveAllWithConfirmationForID(id, includeAssociated))
            return false;
    return true;
}

// An unknown class and a class without the category both end in a null icon and not in an error,
// which Setup relies on when it tests isNull.
QIcon StoredObjectIcon(std::string_view className)
{
    const TClassDescriptor* descriptor = ClassRegistry().GetClass(className);
    if (!descriptor)
        return {};
    const TCategoryDescriptor* category = descriptor->LookupCategory("catStoredObject");
    if (!category)
        return {};
    return TransparentBitmapIcon(category->ValueOf("Icon16"));
}
