/*
 * Drives the progress reporter with a mock clock and checks when a handler hears of a
 * transmission. A scripted transmitter calls OnTransmit inside Send, and the hook builds a
 * TNetProgress there, moves the clock and reports phases. The recording handler keeps each update,
 * so both the number and the content can be compared. The last test covers the process-wide
 * handler, which can be registered only once.
 */
#include <gtest/gtest.h>

#include <vector>

#include "mod/oxelSystem/NetProgress.h"
#include "mod/oxelSystem/tests/TestTransmitters.h"
#include "testing/MockClock.h"

namespace {

// The defaulted comparison covers all four fields, and the fractions are compared exactly; 0.5 and
// 0.0 have exact float forms.
struct TUpdate {
    std::string Caption;
    bool Connecting;
    TNetTransmitterPhase Phase;
    float Fraction;
    bool operator==(const TUpdate&) const = default;
};

// Stands in for a progress window: any update marks it shown, and closing hides it and is counted.
class TRecordingHandler : public TAbstractStormProgressHandler {
public:
    std::vector<TUpdate> Updates;
    int Closes = 0;
    bool Shown = false;

    void UpdateProgress(const std::string& caption, bool connecting, TNetTransmitterPhase phase,
                        float fraction) override
    {
        Shown = true;
        Updates.push_back({caption, connecting, phase, fraction});
    }
    void CloseProgress() override
    {
        Shown = false;
        ++Closes;
    }
    bool IsProgressShown() override { return Shown; }
};

// One string serves for both logon arguments. With a non-empty one, the first Send transmits
// twice, the logon and then the command.
std::unique_ptr<TScriptedTransmitter> Transmitter(bool silent, const std::string& logon = {})
{
    return TTransmitter::Create<TScriptedTransmitter>("script", {}, logon, logon, silent);
}

}  // namespace

TEST(NetProgressTest, NothingInTheFirst400MsThenAtMostEvery250UnlessForced)
{
    TMockClock clock(5000);
    TRecordingHandler handler;
    auto t = Transmitter(false);
    std::vector<size_t> counts;  // updates seen after each step
    t->OnTransmit = [&] {
        TNetProgress progress(*t, &handler);
        // Moves the clock first, then acts, then notes the running total, so each entry in counts
        // belongs to one moment.
        auto step = [&](int64_t ms, auto action) {
            clock.Advance(ms);
            action(progress);
            counts.push_back(handler.Updates.size());
        };
        step(0, [](TNetProgress& p) { p.BeginPhase(ntpSend); });  // forced, but too early
        step(399, [](TNetProgress& p) { p.Update(false); });
        step(1, [](TNetProgress& p) {  // 400 ms: the window appears
            p.SetProgress(0.5f);
            p.Update(false);
        });
        // The interval must be exceeded, not just reached: the last update was at 400 ms, so 650
        // ms is silent and 651 ms reports.
        step(250, [](TNetProgress& p) { p.Update(false); });       // not more than 250 ms yet
        step(1, [](TNetProgress& p) { p.Update(false); });         // 251 ms
        step(10, [](TNetProgress& p) { p.BeginPhase(ntpWait); });  // a new phase at once
        step(10, [](TNetProgress& p) { p.Update(true); });
    };
    t->Send(3, "CMD", nullptr, "Загрузка");
    // The steps fall at 0, 399, 400, 650, 651, 661 and 671 ms. The last two come only 10 ms apart,
    // yet both report because a new phase and a forced update skip the 250 ms wait.
    EXPECT_EQ(counts, (std::vector<size_t>{0, 0, 1, 1, 2, 3, 4}));
    ASSERT_EQ(handler.Updates.size(), 4u);
    EXPECT_EQ(handler.Updates[0], (TUpdate{"Загрузка", false, ntpSend, 0.5f}));
    // Starting a phase resets the fraction, so the earlier 0.5 is gone.
    EXPECT_EQ(handler.Updates[2], (TUpdate{"Загрузка", false, ntpWait, 0.0f}));
}

TEST(NetProgressTest, LogonReportsConnectingAndSilentTransmittersNothing)
{
    TMockClock clock;
    TRecordingHandler handler;
    auto t = Transmitter(false, "ivanov");
    t->OnTransmit = [&] {
        TNetProgress progress(*t, &handler);
        // Passes the 400 ms threshold; without it BeginPhase would report nothing.
        clock.Advance(500);
        progress.BeginPhase(ntpReceive);
    };
    t->Send(3, "CMD", nullptr, "Загрузка");
    ASSERT_EQ(handler.Updates.size(), 2u);  // the logon, then the command
    EXPECT_EQ(handler.Updates[0], (TUpdate{"Соединение с сервером", true, ntpReceive, 0.0f}));
    EXPECT_EQ(handler.Updates[1], (TUpdate{"Загрузка", false, ntpReceive, 0.0f}));
    TNetProgress(*t, &handler).Close();
    // A single close after two transmissions shows that the end of a transmission does not close
    // the window; the explicit Close does.
    EXPECT_EQ(handler.Closes, 1);

    TRecordingHandler quiet;
    auto s = Transmitter(true);
    s->OnTransmit = [&] {
        TNetProgress progress(*s, &quiet);
        clock.Advance(5000);
        progress.BeginPhase(ntpSend);
        progress.Update(true);
    };
    s->Send(3, "CMD", nullptr, "Загрузка");
    TNetProgress(*s, &quiet).Close();
    EXPECT_TRUE(quiet.Updates.empty());
    EXPECT_EQ(quiet.Closes, 0);
}

TEST(NetProgressTest, OneHandlerRegistersOnce)
{
    // The registration keeps the pointer after the test ends, so the handlers must have static
    // lifetime.
    static TRecordingHandler first;
    static TRecordingHandler second;
    // Holds only while nothing earlier in the process has registered a handler.
    EXPECT_EQ(RegisteredProgressHandler(), nullptr);  // no visual library in this program
    RegisterProgressHandler(&first);
    EXPECT_EQ(RegisteredProgressHandler(), &first);
    EXPECT_THROW(RegisterProgressHandler(&second), EAssertionFailed);
    EXPECT_EQ(RegisteredProgressHandler(), &first);
}
