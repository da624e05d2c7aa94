/*
 * Turns drawn plans into rows ready to insert and keeps a bounded queue of them, filled by worker
 * threads and emptied by Take. The queue, the count of draws in progress and the stop flag share
 * one lock, which is not held while a plan is drawn. A draw that fails is queued like a plan, and
 * its error is raised to whoever takes it.
 */
#include "server/PlanStock.h"

#include <utility>

#include "mod/oxelBase/Plan.h"
#include "server/StoredAlterants.h"
#include "tech/core/Exceptions.h"
#include "tech/core/MiscUtils.h"

namespace {

constexpr int kTitleLength = 200;  // NODE_QUESTIONS.TITLE

}  // namespace

TStockedPlan StockPlan(const ToxPlan& plan)
{
    TStockedPlan stocked;
    stocked.TotalWeight = plan.GetTotalWeight();
    stocked.Rows.reserve(static_cast<size_t>(plan.GetItemCount()));
    for (int i = 0; i < plan.GetItemCount(); ++i) {
        const ToxPlanItem& item = plan.GetItems(i);
        TPlanRow& row = stocked.Rows.emplace_back();
        row.SourceIndex = item.FlatIndex;
        row.Title = TruncateWithEllipsis(item.Title, kTitleLength);
        row.Weight = item.Weight;
        if (item.Alterants->Count() > 0)
            row.Alterants = WriteStoredAlterants(*item.Alterants);
    }
    return stocked;
}

TPlanStock::TPlanStock(const TMakeDraw& makeDraw, size_t capacity, int threads)
    : capacity_(capacity), ownDraw_(makeDraw())
{
    StartWorkers(threads, [&] { return [this, draw = makeDraw()] { Work(draw); }; });
}

TPlanStock::~TPlanStock()
{
    // The workers use the queue, which is destroyed before the base class, so they must end here.
    StopWorkers();
}

TPlanStock::TEntry TPlanStock::DrawEntry(const TDraw& draw)
{
    TEntry entry;
    try {
        entry.Plan = draw();
    } catch (...) {
        entry.Error = std::current_exception();
    }
    return entry;
}

TStockedPlan TPlanStock::Take()
{
    TEntry entry;
    {
        std::unique_lock lock(mutex_);
        if (!ready_.empty()) {
            entry = std::move(ready_.front());
            ready_.pop_front();
            // The freed place lets a worker draw again; an entry that holds an error frees its
            // place too.
            lock.unlock();
            wake_.notify_one();
            if (entry.Error)
                std::rethrow_exception(entry.Error);
            return std::move(entry.Plan);
        }
    }
    return ownDraw_();
}

size_t TPlanStock::Ready()
{
    std::lock_guard guard(mutex_);
    return ready_.size();
}

void TPlanStock::Work(const TDraw& draw)
{
    std::unique_lock lock(mutex_);
    for (;;) {
        // Draws in progress count as places taken: with capacity 4, three ready and one drawing
        // make the workers wait, so the queue cannot outgrow 4.
        wake_.wait(lock, [this] { return stopping_ || ready_.size() + drawing_ < capacity_; });
        if (stopping_)
            return;
        ++drawing_;
        lock.unlock();
        TEntry entry = DrawEntry(draw);
        lock.lock();
        --drawing_;
        ready_.push_back(std::move(entry));
    }
}
