#pragma once
// Plans drawn ahead of the students who will get them. A plan is drawn for nobody in
// particular, so threads of the stock draw a few in advance, with each item's row already
// written (the title cut to its column, the alterants in their stored form), and a
// registration only takes one and stores it. When the stock is empty the taker draws for
// himself rather than wait.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "server/WorkerThreads.h"

class ToxPlan;

// One plan item as NODE_QUESTIONS stores it.
struct TPlanRow {
    int32_t SourceIndex = 0;
    std::string Title;  // cut to the column
    int32_t Weight = 0;
    std::string Alterants;  // the stored form; empty for none
};

struct TStockedPlan {
    std::vector<TPlanRow> Rows;
    int64_t TotalWeight = 0;
};

// The rows of a drawn plan.
TStockedPlan StockPlan(const ToxPlan& plan);

class TPlanStock : private TWorkerThreads {
public:
    // Draws one plan; what it raises is what the taker of that plan gets.
    using TDraw = std::function<TStockedPlan()>;
    // Makes a draw function for one thread: the functions of two threads share nothing that
    // is not safe to share. Called here for the taker and for every thread of the stock.
    using TMakeDraw = std::function<TDraw()>;

    // Keeps up to capacity plans drawn.
    TPlanStock(const TMakeDraw& makeDraw, size_t capacity, int threads);
    // Joins the threads; a draw in progress ends first.
    ~TPlanStock();
    TPlanStock(const TPlanStock&) = delete;
    TPlanStock& operator=(const TPlanStock&) = delete;

    // A plan drawn ahead, else one drawn now on the caller's thread (always the same thread).
    TStockedPlan Take();
    // How many plans (or their errors) wait to be taken.
    size_t Ready();

private:
    struct TEntry {
        TStockedPlan Plan;
        std::exception_ptr Error;
    };
    static TEntry DrawEntry(const TDraw& draw);
    void Work(const TDraw& draw);

    const size_t capacity_;
    const TDraw ownDraw_;  // the taker's
    std::deque<TEntry> ready_;
    size_t drawing_ = 0;
};
