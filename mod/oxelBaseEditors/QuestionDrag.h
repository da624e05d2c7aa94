#pragma once
// The payload of dragging questions between test editors of this program: the dragged
// questions (not owned) and the editor they come from. Between windows of one program the drag
// carries the payload itself; the MIME data only names its kind.

#include <QPointer>
#include <memory>
#include <vector>

class QMimeData;
class TQuestion;
class ToxTestEditorForm;

class TQuestionDragObject {
public:
    TQuestionDragObject(std::vector<TQuestion*> questions, ToxTestEditorForm* sourceForm);
    // When a move was asked for, the source editor deletes its selected questions now.
    ~TQuestionDragObject();
    TQuestionDragObject(const TQuestionDragObject&) = delete;
    TQuestionDragObject& operator=(const TQuestionDragObject&) = delete;

    int Count() const { return static_cast<int>(questions_.size()); }
    // "QuestionDragObject: Bad question index %d (count=%d)." for a bad index.
    TQuestion& Questions(int index) const;
    const std::vector<TQuestion*>& QuestionList() const { return questions_; }
    ToxTestEditorForm* SourceForm() const { return sourceForm_; }

    bool MoveRequested = false;

    // MIME data that holds the payload: the payload lives while the drag or a drop's menu
    // holds it, and the last holder's release ends it.
    static std::unique_ptr<QMimeData> CreateMimeData(std::shared_ptr<TQuestionDragObject> drag);
    // The payload of mime when it carries one of this program's question drags, else null.
    static std::shared_ptr<TQuestionDragObject> FromMimeData(const QMimeData* mime);

private:
    std::vector<TQuestion*> questions_;
    QPointer<ToxTestEditorForm> sourceForm_;
};
