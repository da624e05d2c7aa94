// What screen readers see of a paper viewer: an editable or read-only text whose characters are
// the content positions (pictures as U+FFFC, line breaks as "\n"), with the caret and the
// selection. Offsets are UTF-16 units as the accessibility bridge counts them; content
// positions are code points, so the two are mapped both ways.

#include <QAccessibleWidget>
#include <QScrollBar>
#include <algorithm>
#include <vector>

#include "mod/paperUi/PaperViewer.h"

namespace {

// Answers accessibility queries by rebuilding the content text and its offset table on demand,
// then converting between text offsets and content positions around calls to the viewer and its
// editing core. Nothing is cached here, so answers follow edits without invalidation, at a cost
// linear in the content. Caret and selection changes go through the viewer's SetSelection and are
// ignored while it is not selectable. The factory at the end creates these objects once the
// install function has registered it.
class TPaperViewerAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit TPaperViewerAccessible(TPaperViewer* viewer)
        : QAccessibleWidget(viewer, QAccessible::EditableText)
    {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast must happen before the pointer becomes void*: the text interface is the second
        // base, so its address differs from that of the object.
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::Role role() const override
    {
        // Read at query time because ReadOnly can change after construction, where the role is
        // fixed as EditableText.
        return Viewer().ReadOnly() ? QAccessible::StaticText : QAccessible::EditableText;
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.multiLine = true;
        s.readOnly = Viewer().ReadOnly();
        s.editable = !Viewer().ReadOnly();
        s.selectableText = Viewer().Selectable();
        return s;
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return Text().Text;
        return QAccessibleWidget::text(t);
    }

    // ---- text interface

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override
    {
        *startOffset = *endOffset = 0;
        // The outputs are already zero here, so a caller with a bad index or no selection gets an
        // empty range.
        if (selectionIndex != 0 || selectionCount() == 0)
            return;
        const TText t = Text();
        TPaperEditCore& core = Viewer().Editor();
        *startOffset = t.Offset(core.SelStart());
        *endOffset = t.Offset(core.SelStart() + core.SelLength());
    }
    int selectionCount() const override
    {
        return Viewer().Selectable() && Viewer().Editor().HasSelection() ? 1 : 0;
    }
    void addSelection(int startOffset, int endOffset) override
    {
        setSelection(0, startOffset, endOffset);
    }
    void removeSelection(int selectionIndex) override
    {
        if (selectionIndex == 0 && Viewer().Selectable())
            Viewer().SetSelection(Viewer().Editor().Caret(), 0);
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override
    {
        if (selectionIndex != 0 || !Viewer().Selectable())
            return;
        const TText t = Text();
        // Reversed offsets are accepted by ordering them first, as SetSelection takes a start and
        // a length.
        const int start = t.Position(std::min(startOffset, endOffset));
        const int end = t.Position(std::max(startOffset, endOffset));
        Viewer().SetSelection(start, end - start);
    }
    int cursorPosition() const override { return Text().Offset(Viewer().Editor().Caret()); }
    void setCursorPosition(int position) override
    {
        if (Viewer().Selectable())
            Viewer().SetSelection(Text().Position(position), 0);
    }
    QString text(int startOffset, int endOffset) const override
    {
        const QString all = Text().Text;
        startOffset = std::clamp(startOffset, 0, static_cast<int>(all.size()));
        // The lower bound is the clamped start, so a reversed range gives an empty string: with 5
        // units, 3 to 1 becomes 3 to 3.
        endOffset = std::clamp(endOffset, startOffset, static_cast<int>(all.size()));
        return all.mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return static_cast<int>(Text().Text.size()); }
    QRect characterRect(int offset) const override
    {
        const QRect r = Viewer().PositionRect(Text().Position(offset));
        if (r.isEmpty())
            return {};
        return QRect(Viewer().viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    int offsetAtPoint(const QPoint& point) const override
    {
        const QPoint local = Viewer().viewport()->mapFromGlobal(point);
        if (!Viewer().viewport()->rect().contains(local))
            return -1;
        return Text().Offset(Viewer().PositionAtPoint(local));
    }
    void scrollToSubstring(int startIndex, int) override
    {
        const QRect r = Viewer().PositionRect(Text().Position(startIndex));
        // The top is relative to the viewport, so adding it brings the content to the upper edge:
        // value 100 and top -30 give 70.
        if (!r.isEmpty() && (r.top() < 0 || r.bottom() > Viewer().viewport()->height()))
            Viewer().verticalScrollBar()->setValue(Viewer().verticalScrollBar()->value() + r.top());
    }
    QString attributes(int offset, int* startOffset, int* endOffset) const override
    {
        *startOffset = *endOffset = offset;
        return {};
    }

private:
    // The text and where each content position starts in it.
    struct TText {
        QString Text;
        // Strictly ascending and never empty; "a", U+1F600, "b" gives 0, 1, 3, 4.
        std::vector<int> Offsets;  // one per position and one for the end

        int Offset(int position) const
        {
            return Offsets[static_cast<size_t>(
                std::clamp(position, 0, static_cast<int>(Offsets.size()) - 1))];
        }
        int Position(int offset) const
        {
            // Finds the last position starting at or before the offset. In 0, 1, 3, 4, offset 2
            // lies inside the surrogate pair and gives position 1; a negative offset gives 0.
            const auto it = std::upper_bound(Offsets.begin(), Offsets.end(), offset);
            return std::max(static_cast<int>(it - Offsets.begin()) - 1, 0);
        }
    };

    TPaperViewer& Viewer() const { return *static_cast<TPaperViewer*>(widget()); }

    TText Text() const
    {
        TText t;
        const std::u32string content = Viewer().ContentText();
        t.Offsets.reserve(content.size() + 1);
        for (const char32_t c : content) {
            // Recorded before appending, since a character beyond U+FFFF adds two units.
            t.Offsets.push_back(static_cast<int>(t.Text.size()));
            t.Text += QString::fromUcs4(&c, 1);
        }
        // Gives the caret after the last character an offset, and keeps the table usable for empty
        // content.
        t.Offsets.push_back(static_cast<int>(t.Text.size()));
        return t;
    }
};

QAccessibleInterface* PaperViewerFactory(const QString& className, QObject* object)
{
    // Qt also asks with the names of base classes, so subclasses of the viewer are served too. Qt
    // takes ownership of the returned object.
    if (className == QLatin1String("TPaperViewer") && object && object->isWidgetType())
        return new TPaperViewerAccessible(static_cast<TPaperViewer*>(object));
    return nullptr;
}

}  // namespace

void InstallPaperViewerAccessibility()
{
    // The static initializer runs once, so repeated calls do not register the factory again; the
    // comma expression supplies a value for it.
    static const bool installed = (QAccessible::installFactory(&PaperViewerFactory), true);
    (void)installed;
}
