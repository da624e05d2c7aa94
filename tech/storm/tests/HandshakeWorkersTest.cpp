#include <gtest/gtest.h>

#include "tech/storm/HandshakeWorkers.h"
#include "tech/storm/tests/StormTestSupport.h"

namespace {

THandshakeKeyTexts KeyTexts()
{
    const TStormKeyText& key = TestServerKey();
    THandshakeKeyTexts texts;
    const std::string items[5] = {key.P, key.Q, key.DP, key.DQ, key.C};
    for (int i = 0; i < 5; ++i)
        texts.LongTerm[i] = texts.Temporary[i] = items[i];
    texts.TemporaryModulus = key.N;
    return texts;
}

THandshakeWorkers::TJob HelloJob(int64_t connectionID)
{
    THandshakeWorkers::TJob job;
    job.ConnectionID = connectionID;
    job.Kind = THandshakeWorkers::TKind::ServerHello;
    return job;
}

}  // namespace

// The queued work of connections that went is dropped: a flood of peers that leave right
// after their hello does not keep the workers from those that stay.
TEST(HandshakeWorkers, TheQueuedJobsOfAConnectionThatWentAreDropped)
{
    THandshakeKeyTexts texts = KeyTexts();
    THandshakeWorkers workers(1, texts);
    constexpr int kGone = 100;
    for (int i = 0; i < kGone; ++i)
        workers.Submit(HelloJob(1));
    workers.Cancel(1);
    workers.Submit(HelloJob(2));
    // One worker takes jobs in order: once the last one is done, so is every earlier one.
    int gone = 0;
    bool stayed = false;
    for (int round = 0; round < 1000 && !stayed; ++round) {
        workers.ResultEvent().WaitFor(100);
        for (const THandshakeWorkers::TResult& r : workers.TakeResults()) {
            EXPECT_EQ(r.Error, "");
            gone += r.ConnectionID == 1 ? 1 : 0;
            stayed = stayed || r.ConnectionID == 2;
        }
    }
    EXPECT_TRUE(stayed);
    // At most the ones taken before the cancel.
    EXPECT_LT(gone, kGone / 10);
}
