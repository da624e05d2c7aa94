#pragma once
// The results panel of the test editor's searches: pages of live searches over one test (the
// problem page and a custom search), each with its remembered selection, and a list that shows
// the hits of the current page, one row per marker, drawn on demand with the hit in bold. The
// pages follow every change notification of the test.

#include <QIcon>
#include <QObject>
#include <functional>
#include <memory>
#include <vector>

#include "mod/oxelBaseEditors/TestSearcher.h"
#include "tech/bag/Versioned.h"

class QListView;
class QMenu;
class QWidget;
class TSearchResultsModel;

// One page: its search, the icon of a question's first row, and the selection to come back to.
struct TSearchPage {
    std::unique_ptr<TTestSearcher> Searcher;
    QIcon Icon;
    int64_t SelTag = -1;
    int32_t SelMarker = -1;
    int32_t SelRow = -1;
};

// One row of the list: a marker of a searched question.
struct TSearchResult {
    const TSearchedQuestion* Question = nullptr;
    int32_t MarkerIndex = 0;

    const TQuestionMarker& Marker() const;
};

class TTestSearchController : public QObject, public IOnNotify {
    Q_OBJECT

public:
    // Builds the list into panel's layout with popup as its context menu and observes the test;
    // the list goes with the controller.
    TTestSearchController(ToxTest& test, QMenu* popup, QWidget& panel);
    ~TTestSearchController() override;

    // A page searching with a copy of predicate, searched at once; its index.
    int AddPage(const TQuestionPredicate& predicate, const QIcon& icon);
    void DeletePage(int index);
    int GetPageCount() const { return static_cast<int>(pages_.size()); }
    TSearchPage& GetPages(int index) const;
    int GetCurrentPage() const { return currentPage_; }
    // -1 shows no page.
    void SetCurrentPage(int index);

    int GetRowCount() const { return static_cast<int>(rows_.size()); }
    const TSearchResult& GetRows(int index) const;
    int GetSelectedRow() const;  // -1 when none
    // -1 clears the selection; otherwise makes the row current and scrolls it into view.
    void SelectRow(int index);
    // The first row of the question with that tag on the current page, or -1.
    int FirstRowOf(int64_t tag) const;

    // Calls OnActivate with the selected row's marker and tag.
    void Activate();
    // Updates every page; rebuilds the rows when the current page changed.
    void Refresh();
    void OnNotify(TObject& root) override;

    QListView& List() const { return *list_; }

    std::function<void(TTestSearchController&)> OnChange;
    std::function<void(TTestSearchController&, const TQuestionMarker&, int64_t tag)> OnActivate;

private:
    void RebuildRows();
    void RowSelected(int row);
    void Changed();

    ToxTest& test_;
    QListView* list_;
    TSearchResultsModel* model_;
    std::vector<std::unique_ptr<TSearchPage>> pages_;
    int currentPage_ = -1;
    std::vector<TSearchResult> rows_;
};
