// The plan stock: plans drawn ahead on its threads up to its capacity, the taker drawing for
// himself when none is ready, and a draw's error reaching the taker of that plan.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "server/PlanStock.h"

namespace {

using namespace std::chrono_literals;

// Draws plans of one row whose source index counts the draws; the stock's threads wait
// while held, and a chosen draw fails.
class TDrawer {
public:
    TPlanStock::TMakeDraw Maker()
    {
        return [this] { return [this] { return Draw(); }; };
    }
    void Hold(bool held)
    {
        {
            std::lock_guard guard(mutex_);
            held_ = held;
        }
        wake_.notify_all();
    }
    void FailDraw(int n) { failing_ = n; }
    int Draws() const { return draws_; }
    // Waits (bounded) until the threads have drawn count plans.
    bool WaitForDraws(int count) const
    {
        for (int i = 0; i < 500 && draws_ < count; ++i)
            std::this_thread::sleep_for(10ms);
        return draws_ >= count;
    }
    std::thread::id Taker = std::this_thread::get_id();

private:
    TStockedPlan Draw()
    {
        if (std::this_thread::get_id() != Taker) {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return !held_; });
        }
        const int n = ++draws_;
        if (n == failing_)
            throw std::runtime_error("draw " + std::to_string(n) + " failed");
        TStockedPlan plan;
        plan.Rows.push_back({n, std::this_thread::get_id() == Taker ? "taker" : "stock", 1, {}});
        plan.TotalWeight = 1;
        return plan;
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool held_ = false;
    std::atomic<int> draws_{0};
    std::atomic<int> failing_{0};
};

// Waits (bounded) until count plans wait in the stock: a draw is counted before its plan is in.
bool WaitForReady(TPlanStock& stock, size_t count)
{
    for (int i = 0; i < 500 && stock.Ready() < count; ++i)
        std::this_thread::sleep_for(10ms);
    return stock.Ready() >= count;
}

TEST(PlanStockTest, PlansAreDrawnAheadUpToTheCapacityAndTakenInTheirOrder)
{
    TDrawer drawer;
    TPlanStock stock(drawer.Maker(), 3, 2);
    ASSERT_TRUE(WaitForReady(stock, 3));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(drawer.Draws(), 3) << "the stock keeps no more than its capacity";

    // Each plan taken makes room for one more.
    std::vector<int> taken;
    for (int i = 0; i < 3; ++i) {
        const TStockedPlan plan = stock.Take();
        ASSERT_EQ(plan.Rows.size(), 1u);
        EXPECT_EQ(plan.Rows[0].Title, "stock");
        taken.push_back(plan.Rows[0].SourceIndex);
    }
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ(taken, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(drawer.WaitForDraws(6));
}

TEST(PlanStockTest, AnEmptyStockLetsTheTakerDrawAtOnce)
{
    TDrawer drawer;
    drawer.Hold(true);
    TPlanStock stock(drawer.Maker(), 4, 1);
    const TStockedPlan plan = stock.Take();
    ASSERT_EQ(plan.Rows.size(), 1u);
    EXPECT_EQ(plan.Rows[0].Title, "taker");
    drawer.Hold(false);  // the destructor waits for the draw in progress
}

TEST(PlanStockTest, ADrawsErrorReachesWhoTakesThatPlanAndTheStockGoesOn)
{
    TDrawer drawer;
    drawer.FailDraw(1);
    TPlanStock stock(drawer.Maker(), 1, 1);
    ASSERT_TRUE(WaitForReady(stock, 1));
    try {
        stock.Take();
        ADD_FAILURE() << "the failed draw was not raised";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "draw 1 failed");
    }
    ASSERT_TRUE(WaitForReady(stock, 1));
    EXPECT_EQ(stock.Take().Rows.at(0).SourceIndex, 2);
}

}  // namespace
