/*
 * Turns the hits of several searches over one test into a numbered, selectable list. A change in
 * the test reaches Refresh, which updates the searchers page by page; if the current page changed,
 * its hits are flattened into rows_ and the model is reset, and the model and delegate read the
 * rows back from the controller by index. The rows hold plain pointers into the current searcher's
 * results, so they must be rebuilt after an update that reports a change and before that page is
 * destroyed. Each page remembers its selection, so a rebuild can return to the same hit.
 */
#include "mod/oxelBaseEditors/TestSearchController.h"

#include <QAbstractListModel>
#include <QKeyEvent>
#include <QLayout>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QStyledItemDelegate>
#include <algorithm>

#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/QuestionPredicates.h"
#include "tech/core/Exceptions.h"

namespace {

constexpr int kNumberLeft = 2;
constexpr int kNumberRight = 34;
constexpr int kTextGap = 8;

// Both ends are clamped, so a range past the text yields a shorter or empty string: of 10
// characters, from 8 with count 5 gives the last 2. The tail piece in paint relies on this by
// passing the whole length as its count.
QString Slice(const QList<uint>& chars, qsizetype from, qsizetype count)
{
    from = std::clamp<qsizetype>(from, 0, chars.size());
    count = std::clamp<qsizetype>(count, 0, chars.size() - from);
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.constData() + from), count);
}

// Draws the number and the marker's text with its hit in bold, each piece cut at the right.
class TSearchResultDelegate : public QStyledItemDelegate {
public:
    explicit TSearchResultDelegate(TTestSearchController& owner) : owner_(owner) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        // RebuildRows replaces rows_ before it resets the model, so for a moment the view may know
        // more rows than exist.
        if (index.row() >= owner_.GetRowCount())
            return;
        const QWidget* view = option.widget;
        const bool selected = option.state & QStyle::State_Selected;
        const bool focused = view && view->hasFocus();
        const QPalette& pal = option.palette;
        QColor back = pal.color(QPalette::Base);
        QColor text = pal.color(QPalette::Text);
        if (selected) {
            back = pal.color(focused ? QPalette::Highlight : QPalette::Button);
            text = pal.color(focused ? QPalette::HighlightedText : QPalette::ButtonText);
        }
        const QRect r = option.rect;
        painter->save();
        painter->fillRect(r, back);
        painter->setPen(text);
        const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
        const int iconSide = option.decorationSize.height();
        int left = r.left();
        if (!icon.isNull())
            icon.paint(painter,
                       QRect(left + 2, r.top() + (r.height() - iconSide) / 2, iconSide, iconSide));
        // The icon's width is skipped even when the row has none, which keeps the numbers aligned.
        // In a wide enough row starting at 0 with a 16-pixel icon, left becomes 20, the number box
        // covers 22 to 53 and the text starts at 62.
        left += iconSide + 4;
        const QFontMetrics fm(option.font);
        const QRect numberBox(left + kNumberLeft, r.top(),
                              std::min(kNumberRight, r.right() - left) - kNumberLeft, r.height());
        painter->setFont(option.font);
        painter->drawText(
            numberBox, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
            fm.elidedText(QString::number(index.row() + 1), Qt::ElideRight, numberBox.width()));
        int x = numberBox.right() + 1 + kTextGap;
        const TQuestionMarker& marker = owner_.GetRows(index.row()).Marker();
        // Working in code points rather than UTF-16 units keeps a character outside the basic
        // plane from being cut in two at a piece's edge.
        const QList<uint> chars = QString::fromStdString(marker.GetText()).toUcs4();
        QFont bold = option.font;
        bold.setWeight(QFont::Bold);
        struct TPiece {
            QString Text;
            const QFont* Font;
        };
        std::vector<TPiece> pieces;
        if (marker.GetMatchLength() > 0) {
            // Match positions count from 1: a start of 4 and a length of 3 give the pieces 0 to 2,
            // 3 to 5 and the rest from 6.
            const qsizetype start = marker.GetMatchStart() - 1;
            pieces = {{Slice(chars, 0, start), &option.font},
                      {Slice(chars, start, marker.GetMatchLength()), &bold},
                      {Slice(chars, start + marker.GetMatchLength(), chars.size()), &option.font}};
        } else {
            pieces = {{Slice(chars, 0, chars.size()), &option.font}};
        }
        for (const TPiece& piece : pieces) {
            const int room = r.right() - x;
            if (room <= 0)
                break;
            const QFontMetrics pm(*piece.Font);
            const QString shown = pm.elidedText(piece.Text, Qt::ElideRight, room);
            painter->setFont(*piece.Font);
            painter->drawText(QRect(x, r.top(), room, r.height()),
                              Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
            x += pm.horizontalAdvance(shown);
        }
        if (option.state & QStyle::State_HasFocus && focused) {
            QStyleOptionFocusRect frame;
            frame.initFrom(view);
            frame.rect = r;
            frame.backgroundColor = back;
            view->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &frame, painter, view);
        }
        painter->restore();
    }

private:
    TTestSearchController& owner_;
};

// Enter activates the selected row; the other keys go on.
class TSearchResultsView : public QListView {
public:
    std::function<void()> OnEnter;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && OnEnter) {
            OnEnter();
            return;
        }
        QListView::keyPressEvent(event);
    }
};

}  // namespace

// The rows of the current page as the list asks for them.
class TSearchResultsModel : public QAbstractListModel {
public:
    explicit TSearchResultsModel(TTestSearchController& owner) : owner_(owner) {}

    void Reset(int count, QIcon icon)
    {
        beginResetModel();
        count_ = count;
        icon_ = std::move(icon);
        endResetModel();
    }
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : count_; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= owner_.GetRowCount())
            return {};
        const TSearchResult& row = owner_.GetRows(index.row());
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return QString::fromStdString(row.Marker().GetText());
        if (role == Qt::DecorationRole && row.MarkerIndex == 0)
            return icon_;
        return {};
    }

private:
    TTestSearchController& owner_;
    int count_ = 0;
    QIcon icon_;
};

const TQuestionMarker& TSearchResult::Marker() const
{
    OX_ASSERT(Question != nullptr && MarkerIndex >= 0 &&
              MarkerIndex < static_cast<int32_t>(Question->Markers.size()));
    return *Question->Markers[static_cast<size_t>(MarkerIndex)];
}

TTestSearchController::TTestSearchController(ToxTest& test, QMenu* popup, QWidget& panel)
    : test_(test)
{
    auto* view = new TSearchResultsView;
    view->OnEnter = [this] { Activate(); };
    list_ = view;
    list_->setObjectName("lvSearchResults");
    list_->setAccessibleName(QStringLiteral("Результаты поиска"));
    list_->setUniformItemSizes(true);  // rows are laid out and drawn only when seen
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setIconSize(QSize(16, 16));
    model_ = new TSearchResultsModel(*this);
    // A view does not take ownership of its model or delegate, so both are made children of the
    // list and go with it.
    model_->setParent(list_);
    list_->setModel(model_);
    list_->setItemDelegate(new TSearchResultDelegate(*this));
    list_->itemDelegate()->setParent(list_);
    if (popup) {
        list_->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(list_, &QWidget::customContextMenuRequested, popup, [this, popup](const QPoint& p) {
            popup->popup(list_->viewport()->mapToGlobal(p));
        });
    }
    connect(list_, &QAbstractItemView::doubleClicked, this, [this] { Activate(); });
    // setModel gives the view a new selection model, so this connection has to come after it.
    connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { RowSelected(current.row()); });
    if (panel.layout())
        panel.layout()->addWidget(list_);
    else
        list_->setParent(&panel);
    test_.AddObserver(*this);
}

TTestSearchController::~TTestSearchController()
{
    // Notifications stop first. The list is deleted here, while rows_ and pages_ still exist,
    // because its model and delegate read them through the controller.
    test_.RemoveObserver(*this);
    delete list_;
}

int TTestSearchController::AddPage(const TQuestionPredicate& predicate, const QIcon& icon)
{
    // The searcher runs its search while being constructed; if that throws, pages_ is still
    // untouched. The new page is not made current.
    auto page = std::make_unique<TSearchPage>();
    page->Searcher = std::make_unique<TTestSearcher>(test_, predicate);
    page->Icon = icon;
    pages_.push_back(std::move(page));
    Changed();
    return GetPageCount() - 1;
}

void TTestSearchController::DeletePage(int index)
{
    OX_ASSERT(index >= 0 && index < GetPageCount());
    // rows_ points into the current page's results, so it is emptied before the page is erased.
    // Deleting an earlier page only shifts the index: with page 2 current, deleting page 0 makes
    // it 1, and the rows stay valid because each page lives on the heap.
    if (index == currentPage_) {
        currentPage_ = -1;
        RebuildRows();
    } else if (currentPage_ > index) {
        --currentPage_;
    }
    pages_.erase(pages_.begin() + index);
    Changed();
}

TSearchPage& TTestSearchController::GetPages(int index) const
{
    OX_ASSERT(index >= 0 && index < GetPageCount());
    return *pages_[static_cast<size_t>(index)];
}

void TTestSearchController::SetCurrentPage(int index)
{
    if (index == currentPage_)
        return;
    OX_ASSERT(index >= -1 && index < GetPageCount());
    currentPage_ = index;
    RebuildRows();
    Changed();
}

const TSearchResult& TTestSearchController::GetRows(int index) const
{
    OX_ASSERT(index >= 0 && index < GetRowCount());
    return rows_[static_cast<size_t>(index)];
}

int TTestSearchController::GetSelectedRow() const
{
    const QModelIndexList selected = list_->selectionModel()->selectedRows();
    return selected.isEmpty() ? -1 : selected.front().row();
}

void TTestSearchController::SelectRow(int index)
{
    if (index < 0) {
        // RowSelected ignores the resulting current row of -1, so the page keeps its remembered
        // selection for the next rebuild.
        list_->selectionModel()->clear();
        return;
    }
    OX_ASSERT(index < GetRowCount());
    const QModelIndex at = model_->index(index);
    list_->selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect);
    list_->scrollTo(at);
    // currentChanged is not emitted when the row is already current, so the choice is recorded
    // here as well.
    RowSelected(index);
}

// Rows follow the test's order, not the tags, so the search is linear. A question's rows are
// adjacent, which makes the first match its marker 0.
int TTestSearchController::FirstRowOf(int64_t tag) const
{
    for (size_t r = 0; r < rows_.size(); ++r)
        if (rows_[r].Question->Tag == tag)
            return static_cast<int>(r);
    return -1;
}

void TTestSearchController::RowSelected(int row)
{
    if (currentPage_ < 0 || row < 0 || row >= GetRowCount())
        return;
    TSearchPage& page = GetPages(currentPage_);
    page.SelTag = rows_[static_cast<size_t>(row)].Question->Tag;
    page.SelMarker = rows_[static_cast<size_t>(row)].MarkerIndex;
    page.SelRow = row;
}

void TTestSearchController::Activate()
{
    const int row = GetSelectedRow();
    if (row < 0 || !OnActivate)
        return;
    const TSearchResult& result = GetRows(row);
    OnActivate(*this, result.Marker(), result.Question->Tag);
}

void TTestSearchController::Refresh()
{
    bool current = false;
    try {
        // Update stands first in the condition so that hidden pages are searched too; with the
        // operands swapped they would go stale.
        for (int i = 0; i < GetPageCount(); ++i)
            if (GetPages(i).Searcher->Update() && i == currentPage_)
                current = true;
    } catch (...) {
        // A failed update emptied its page: no row may point into it any more.
        RebuildRows();
        Changed();
        throw;
    }
    if (current)
        RebuildRows();
    Changed();
}

void TTestSearchController::OnNotify(TObject& /*root*/)
{
    Refresh();
}

void TTestSearchController::RebuildRows()
{
    rows_.clear();
    TSearchPage* page = currentPage_ >= 0 ? &GetPages(currentPage_) : nullptr;
    if (page) {
        std::vector<const TSearchedQuestion*> hits;
        for (const auto& entry : page->Searcher->Results())
            if (!entry->Markers.empty())
                hits.push_back(entry.get());
        // Results are sorted by tag, while the list follows the test: a question with tag 9 at
        // position 0 comes before tag 5 at position 1.
        std::sort(hits.begin(), hits.end(),
                  [](const TSearchedQuestion* a, const TSearchedQuestion* b) {
                      return a->FlatIndex < b->FlatIndex;
                  });
        for (const TSearchedQuestion* q : hits)
            for (size_t m = 0; m < q->Markers.size(); ++m)
                rows_.push_back({q, static_cast<int32_t>(m)});
    }
    {
        // Keeps a current-row change during the reset from reaching RowSelected and overwriting
        // the selection that is restored below.
        const QSignalBlocker quiet(list_->selectionModel());
        model_->Reset(GetRowCount(), page ? page->Icon : QIcon());
    }
    if (!page)
        return;
    int row = -1;
    if (page->SelTag != -1) {
        row = FirstRowOf(page->SelTag);
        // The same marker number is tried first, then the row steps back to the question's last
        // remaining one: with first row 4 and marker 3 the try is row 7, and if only two markers
        // are left it ends at row 5.
        if (row >= 0 && page->SelMarker != -1) {
            const int first = row;
            row = std::min(first + page->SelMarker, GetRowCount() - 1);
            while (row > first && rows_[static_cast<size_t>(row)].Question->Tag != page->SelTag)
                --row;
        }
    }
    // No question is remembered or it has no hits any more, so the row number is kept as far as
    // the list allows: row 8 in a list now 6 long becomes 5. An empty list stores -1, and the next
    // hits then start at row 0.
    if (row < 0) {
        page->SelTag = -1;
        page->SelMarker = -1;
        row = rows_.empty()        ? -1
              : page->SelRow == -1 ? 0
                                   : std::min(page->SelRow, GetRowCount() - 1);
        page->SelRow = row;
    }
    if (row >= 0)
        SelectRow(row);
}

void TTestSearchController::Changed()
{
    if (OnChange)
        OnChange(*this);
}
