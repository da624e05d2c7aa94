// Profiles dragged between the profile collection editors: the payload, made from the
// selection and taken by a drop through the copy menu.

#include <QMenu>
#include <QMimeData>

#include "mod/oxelBaseEditors/ProfileCollectionEditor.h"
#include "tech/bag/BagReader.h"
#include "tech/bag/BagWriter.h"
#include "tech/core/Exceptions.h"
#include "tech/ui/Clipboard.h"

namespace {

// Written at the head of the payload. Raise it when the layout changes, so that a reader with a
// lower number refuses the data.
constexpr uint16_t kDragFormat = 1;

}  // namespace

void ToxTestProfileCollectionDragObject::SaveData(TBagWriter& writer) const
{
    writer.WriteFormat(kDragFormat);
    writer.WriteStorable(Profiles, "Profiles");
}

void ToxTestProfileCollectionDragObject::LoadData(TBagReader& reader)
{
    // Formats 0 and 1 pass, 2 and above fail the check before any profile is read.
    CheckFormat(reader.ReadFormat() <= kDragFormat);
    // Read into a local first: if reading throws, Profiles keeps its former content.
    ToxTestProfileCollection loaded;
    reader.ReadStorable(loaded);
    Profiles.Assign(loaded);
}

std::unique_ptr<QMimeData> ToxTestProfileCollectionDragObject::ToMimeData() const
{
    return ObjectToMimeData(*this);
}

std::unique_ptr<ToxTestProfileCollectionDragObject>
ToxTestProfileCollectionDragObject::FromMimeData(const QMimeData& data)
{
    // A cheap test by format name that turns away foreign data before any decoding. Null is the
    // answer both here and for data that can't be decoded, so callers check just one thing.
    if (!data.hasFormat(QString::fromStdString(ClipboardFormatOf(StaticClass()))))
        return nullptr;
    auto drag = std::make_unique<ToxTestProfileCollectionDragObject>();
    try {
        ObjectFromMimeData(data, *drag);
    } catch (const Exception&) {
        return nullptr;  // not ours to take: the drop is refused
    }
    return drag;
}

// ---- dragging

std::unique_ptr<ToxTestProfileCollectionDragObject>
ToxTestProfileCollectionEditorForm::CreateProfileDrag() const
{
    auto drag = std::make_unique<ToxTestProfileCollectionDragObject>();
    // With no profiles the list still shows a placeholder row, which may be selected. Its row 0
    // has no profile behind it, so the drag object stays empty and startDrag gives up.
    if (Collection().GetProfileCount() > 0)
        for (const int r : SelectedRows())
            drag->Profiles.AddProfile(Collection().Profiles(r));
    return drag;
}

void ToxTestProfileCollectionEditorForm::DropProfiles(
    std::unique_ptr<ToxTestProfileCollectionDragObject> drag, const QPoint& globalPos)
{
    OX_ASSERT(drag != nullptr && drag->Profiles.GetProfileCount() > 0);
    // popup returns at once, before the user has chosen, so the payload has to wait in a member. A
    // further drop replaces the one still waiting.
    pending_ = std::move(drag);
    pmCopy_->popup(globalPos);
}

void ToxTestProfileCollectionEditorForm::FinishDrop()
{
    if (!pending_)
        return;
    // Taken out of the member, so the reset posted when the menu hides finds nothing to drop. The
    // local also keeps the profiles alive while AppendProfiles reads them through plain pointers.
    const std::unique_ptr<ToxTestProfileCollectionDragObject> drag = std::move(pending_);
    std::vector<const ToxTestProfile*> profiles;
    for (int i = 0; i < drag->Profiles.GetProfileCount(); ++i)
        profiles.push_back(&drag->Profiles.Profiles(i));
    AppendProfiles(profiles);
}
