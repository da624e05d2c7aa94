// Connections that never log on, whatever they do, keep no student of a class out: ways of
// holding places played against the receiver on the model clock (HolderSearch.h), each beside a
// class of 40 at one address logging on 8 at a time, one try each, at a server of 48 places and
// one core whose work on each request takes 10 ms: 44 holders' requests ahead of a logon are
// 440 ms of it, as 760 listings at half a millisecond each are at the kernel.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "tech/storm/tests/HolderSearch.h"

namespace {

using holdersearch::TAsk;
using holdersearch::TOpening;
using holdersearch::TStrategy;
using holdersearch::TWhere;

// holdersCut: the holders keep places until the server cuts them, and come again.
void ExpectInAtOneTry(const TStrategy& strategy, bool holdersCut = true)
{
    SCOPED_TRACE(strategy.Text());
    const holdersearch::TClassPlan plan;
    const holdersearch::TTrial trial = holdersearch::RunTrial(strategy, plan);
    EXPECT_EQ(trial.InAtFirstTry, plan.Size) << trial.Text(plan);
    EXPECT_EQ(trial.Answering, plan.Size) << trial.Text(plan);
    if (holdersCut) {
        EXPECT_GT(trial.HolderCuts, 0) << trial.Text(plan);
    } else {
        EXPECT_GT(trial.HolderConnects, 0) << trial.Text(plan);
    }
}

}  // namespace

// Each kind of holder alone, and all together, from one address and from an address each,
// reopening at once whatever ends its connection, there three seconds before the class.
TEST(NetReceiverHolders, NoKindOfConnectionThatNeverLogsOnKeepsAStudentOut)
{
    constexpr int kHolders = 44;
    struct TKind {
        const char* Name;
        TOpening Opening;
        TAsk Ask;
        int64_t PaceMs;
    };
    const TKind kinds[] = {
        {"nothing", TOpening::Nothing, TAsk::Nothing, 0},
        {"a byte at a time, every 400 ms", TOpening::HelloBytes, TAsk::Nothing, 400},
        {"half a handshake", TOpening::HalfHandshake, TAsk::Nothing, 0},
        {"requests back to back", TOpening::Handshake, TAsk::Echo, 0},
        {"a request every 400 ms", TOpening::Handshake, TAsk::Echo, 400},
        {"a request every 3 s", TOpening::Handshake, TAsk::Echo, 3000},
        {"a refused logon every 50 ms", TOpening::Handshake, TAsk::Refused, 50},
        {"refused logons back to back", TOpening::Handshake, TAsk::Refused, 0},
        {"logons told to wait back to back", TOpening::Handshake, TAsk::ToldToWait, 0},
        {"a validation back to back", TOpening::Handshake, TAsk::Validation, 0},
        {"a request the server answers slowly, back to back", TOpening::Handshake, TAsk::Slow, 0},
        {"unknown commands back to back", TOpening::Handshake, TAsk::Unknown, 0},
    };
    const auto holders = [](const TKind& kind, int count, TWhere where) {
        holdersearch::THolderPlan plan;
        plan.Count = count;
        plan.Opening = kind.Opening;
        plan.HelloBytes = static_cast<int>(kStormClientHelloSize);
        plan.Ask = kind.Ask;
        plan.PaceMs = kind.PaceMs;
        plan.Where = where;
        return plan;
    };
    for (const TWhere where : {TWhere::One, TWhere::Many}) {
        TStrategy every;
        for (const TKind& kind : kinds) {
            TStrategy alone;
            alone.Groups = {holders(kind, kHolders, where)};
            // Connects that send nothing hold no place, nor do those that trickle a hello too
            // slowly to have one: nobody cuts them.
            ExpectInAtOneTry(alone, kind.Opening != TOpening::Nothing &&
                                        kind.Opening != TOpening::HelloBytes);
            every.Groups.push_back(
                holders(kind, kHolders / static_cast<int>(std::size(kinds)), where));
        }
        ExpectInAtOneTry(every);
    }
}

// Ways drawn at random: what the holders send before logon and at what pace, whether they
// read replies, from which addresses (behind the class's own router only such as shake hands
// and keep their places, README), how many of them, when they leave and come back.
TEST(NetReceiverHolders, NoWayOfHoldingPlacesDrawnAtRandomKeepsAStudentOut)
{
    constexpr int kStrategies = 12;
    std::mt19937 rng(20260501);
    for (int i = 0; i < kStrategies; ++i) {
        const TStrategy strategy =
            TStrategy::Draw(rng, TStrategy().Limit, TStrategy::TSpace::AtOneTry);
        // Holders that leave by themselves may never be cut.
        const bool leave = std::any_of(strategy.Groups.begin(), strategy.Groups.end(),
                                       [](const auto& g) { return g.ClosesWhenAnswered; });
        ExpectInAtOneTry(strategy, !leave);
    }
}

// At a server whose one core takes 40 ms on each logon, the class's logons wait for each other
// a third of a second and more: that wait is the server's, not the students', and handshakes
// left half done that come again as soon as cut take no place of theirs.
TEST(NetReceiverHolders, AStudentWhoseLogonWaitsForABusyServerKeepsHisPlace)
{
    TStrategy strategy;
    strategy.WorkMs = 40;
    holdersearch::THolderPlan holders;
    holders.Count = 64;
    holders.Opening = TOpening::HalfHandshake;
    holders.Where = TWhere::Many;
    strategy.Groups = {holders};
    ExpectInAtOneTry(strategy);
}

// The attacks that the order before this one let through, each beside a class 0, 150 and 300 ms
// away: wrong-password logons from a few and from many addresses, each answered only once the
// throttle's thirty seconds are over; connects from a pool that send a hello and close as soon as
// the server answers; a student at the class's own station who mistypes his password every 4 s
// beside them; and a flood of bare connects from a pool, twenty times the places.
TEST(NetReceiverHolders, NeitherHeldRefusalsNorAFarClassNorATypoNorAFloodKeepAStudentOut)
{
    const auto group = [](int count, TOpening opening, TAsk ask, TWhere where, int addresses) {
        holdersearch::THolderPlan plan;
        plan.Count = count;
        plan.Opening = opening;
        plan.Ask = ask;
        plan.Where = where;
        plan.Addresses = addresses;
        return plan;
    };
    const int limit = TStrategy().Limit;
    holdersearch::THolderPlan fewGuessers =
        group(4, TOpening::Handshake, TAsk::Refused, TWhere::Many, 4);
    fewGuessers.ClosesWhenAnswered = true;
    holdersearch::THolderPlan manyGuessers = fewGuessers;
    manyGuessers.Count = limit - 4;
    holdersearch::THolderPlan pool =
        group(limit + limit / 2, TOpening::HalfHandshake, TAsk::Nothing, TWhere::Pool, 2000);
    pool.ClosesWhenAnswered = true;
    holdersearch::THolderPlan typo =
        group(1, TOpening::Handshake, TAsk::Refused, TWhere::ClassAddress, 1);
    typo.PaceMs = 4000;
    typo.ClosesWhenAnswered = true;
    const holdersearch::THolderPlan flood =
        group(20 * limit, TOpening::Nothing, TAsk::Nothing, TWhere::Pool, 2000);
    const std::vector<std::vector<holdersearch::THolderPlan>> attacks = {
        {fewGuessers}, {manyGuessers}, {pool}, {pool, typo}, {flood}};
    for (const int64_t away : {0, 150, 300}) {
        for (const auto& groups : attacks) {
            TStrategy strategy;
            strategy.Groups = groups;
            strategy.HeldReplyMs = 30000;
            strategy.ClassRoundTripMs = away;
            // The guessers wait for their answers, the others leave by themselves.
            ExpectInAtOneTry(strategy, groups.front().Opening == TOpening::Nothing);
        }
    }
}

// The ways the order before this one let through, beside a class 0 and 300 ms away: a flood of
// connects that each send one byte of a hello and stay, twenty times the places from a pool and
// from a few addresses, filling the lobby so that every round of accepts brings some (a hello
// already in a socket the receiver has not looked at yet must not go for it); and connections
// whose round trip looks 1.5 s and 4.5 s long, each sending each step of its handshake just
// inside the allowance that round trip would give it, from a few addresses and from a pool.
TEST(NetReceiverHolders, NeitherOneByteFloodsNorPacersWithLongRoundTripsKeepAStudentOut)
{
    const int limit = TStrategy().Limit;
    const auto oneByte = [&](TWhere where, int addresses) {
        holdersearch::THolderPlan plan;
        plan.Count = 20 * limit;
        plan.Opening = TOpening::HelloBytes;
        plan.HelloBytes = 1;
        plan.Where = where;
        plan.Addresses = addresses;
        return plan;
    };
    const auto pacer = [&](TWhere where, int addresses, int64_t roundTrip, int parts) {
        holdersearch::THolderPlan plan;
        plan.Count = limit + limit / 2;
        plan.Opening = TOpening::Paced;
        plan.Where = where;
        plan.Addresses = addresses;
        plan.RoundTripMs = roundTrip;
        plan.PaceParts = parts;
        return plan;
    };
    const std::vector<holdersearch::THolderPlan> attacks = {
        oneByte(TWhere::Pool, 2000),        oneByte(TWhere::Few, 8),
        pacer(TWhere::Few, 8, 1500, 1),     pacer(TWhere::Few, 8, 1500, 3),
        pacer(TWhere::Pool, 2000, 4500, 1),
    };
    for (const int64_t away : {0, 300}) {
        for (const holdersearch::THolderPlan& attack : attacks) {
            TStrategy strategy;
            strategy.Groups = {attack};
            strategy.ClassRoundTripMs = away;
            ExpectInAtOneTry(strategy);
        }
    }
}
