/*
 * Carries dragged questions between test editors as a shared payload behind Qt's MIME data.
 * CreateMimeData wraps the payload, a drop gets it back through FromMimeData, and MoveRequested
 * set on it takes effect when the last holder lets go.
 */
#include "mod/oxelBaseEditors/QuestionDrag.h"

#include <QMimeData>

#include "mod/oxelBaseEditors/TestEditorForm.h"
#include "tech/core/Exceptions.h"
#include "tech/ui/SystemUi.h"

namespace {

constexpr char kMimeType[] = "application/x-oxel-questions";

// The payload travels beside its MIME data, which the drag owns and frees when it ends.
class TQuestionMimeData : public QMimeData {
public:
    explicit TQuestionMimeData(std::shared_ptr<TQuestionDragObject> drag) : drag_(std::move(drag))
    {
        setData(kMimeType, QByteArray());
    }
    std::shared_ptr<TQuestionDragObject> Drag() const { return drag_; }

private:
    std::shared_ptr<TQuestionDragObject> drag_;
};

}  // namespace

TQuestionDragObject::TQuestionDragObject(std::vector<TQuestion*> questions,
                                         ToxTestEditorForm* sourceForm)
    : questions_(std::move(questions)), sourceForm_(sourceForm)
{}

TQuestionDragObject::~TQuestionDragObject()
{
    // The QPointer turns null when the source editor is destroyed first, and then there is nothing
    // to delete from.
    if (!MoveRequested || !sourceForm_)
        return;
    try {
        sourceForm_->DeleteSelectedQuestions();
    } catch (const std::exception& e) {
        // A destructor that lets an exception out ends the program, so a failed delete is reported
        // here.
        ShowException(e);
    }
}

TQuestion& TQuestionDragObject::Questions(int index) const
{
    if (index < 0 || index >= Count())
        throw Exception(
            Format("QuestionDragObject: Bad question index %d (count=%d).", index, Count()));
    return *questions_[static_cast<size_t>(index)];
}

std::unique_ptr<QMimeData>
TQuestionDragObject::CreateMimeData(std::shared_ptr<TQuestionDragObject> drag)
{
    return std::make_unique<TQuestionMimeData>(std::move(drag));
}

std::shared_ptr<TQuestionDragObject> TQuestionDragObject::FromMimeData(const QMimeData* mime)
{
    // The cast is the whole test: it gives null for a null pointer and for MIME data of another
    // class, whatever formats that lists.
    const auto* data = dynamic_cast<const TQuestionMimeData*>(mime);
    return data ? data->Drag() : nullptr;
}
