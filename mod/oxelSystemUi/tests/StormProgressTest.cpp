/*
 * These tests drive the progress window through a scripted transmitter, with time taken from a
 * mock clock, so delays of hundreds of milliseconds are exact and cost no real waiting. Send runs
 * the transmitter's poll loop; each poll advances the clock, reports progress and then calls the
 * test's OnPoll hook, which inspects the window or queues input in the middle of the command. The
 * handler is one shared instance, so a test that calls UpdateProgress directly has to call
 * CloseProgress before it ends. Poll numbers start at zero, and at 20 ms each they convert
 * straight into elapsed time.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QFrame>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <functional>
#include <thread>

#include "mod/oxelSystem/Transmitter.h"
#include "mod/oxelSystemUi/StormProgress.h"
#include "tech/ui/ReadableColour.h"
#include "testing/ExceptionMessage.h"
#include "testing/MockClock.h"
#include "testing/UiTestEnvironment.h"
#include "testing/WindowChecks.h"
#include "tech/core/Streams.h"
#include "tech/ui/CommandGuard.h"

namespace {

// A transmitter that waits for a slow server the way the TCP one does: it polls every 20 ms
// of the (mock) clock, reporting progress each time, through the send, wait and receive
// phases. Each poll runs OnPoll, so a test can look at the screen or queue user input.
class TSlowTransmitter : public TTransmitter {
    OX_CLASS(TSlowTransmitter, TTransmitter);

public:
    // A logon name makes the first Send run a separate logon exchange before its own message,
    // which doubles the polls: with 20 per phase, 60 for the logon and 60 for the command. With
    // the default empty name there is no such exchange.
    TSlowTransmitter(TMockClock& clock, int pollsPerPhase, const std::string& logonName = {})
        : TTransmitter("slow", {}, logonName, logonName, false), clock_(clock),
          pollsPerPhase_(pollsPerPhase), progress_(*this)
    {}

    // Receives the number of polls completed so far. The count runs on across phases and across
    // Send calls until a test resets Polls, so with 20 per phase indexes 0-19 send, 20-39 wait and
    // 40-59 receive.
    std::function<void(int poll)> OnPoll;
    int Polls = 0;

    void AbortConnection() override { connected_ = false; }
    void CloseProgress() override { progress_.Close(); }

protected:
    std::unique_ptr<TInputStream> TransmitRawMessage(TStream& /*message*/) override
    {
        // The message content is ignored: whatever is sent, the same three phases run and the same
        // reply comes back.
        for (TNetTransmitterPhase phase : {ntpSend, ntpWait, ntpReceive}) {
            progress_.BeginPhase(phase);
            for (int i = 1; i <= pollsPerPhase_; ++i) {
                clock_.Advance(20);
                // The cast applies to i alone, which makes this a float division; with 20 polls
                // the fraction climbs from 0.05 to 1.
                progress_.SetProgress(static_cast<float>(i) / pollsPerPhase_);
                // Runs after the clock has moved and before OnPoll, so the hook sees the window as
                // this poll left it. An abort raised here leaves the loop at once: neither OnPoll
                // nor the increment of Polls happens for that poll.
                progress_.Update(false);
                if (OnPoll)
                    OnPoll(Polls);
                ++Polls;
            }
        }
        auto reply = std::make_unique<TFastMemoryStream>();
        WriteStreamBoolean(*reply, true);
        // Writing leaves the position at the end, so it has to go back to the start for the reader
        // to find the boolean.
        reply->SetPosition(0);
        const auto size = static_cast<int32_t>(reply->GetSize());
        return std::make_unique<TInputStream>(std::move(reply), size);
    }
    bool InitiateConnect() override
    {
        // True only when this call made the connection; after AbortConnection the next call
        // reports a new one again.
        const bool made = !connected_;
        connected_ = true;
        return made;
    }

private:
    TMockClock& clock_;
    int pollsPerPhase_;
    TNetProgress progress_;
    bool connected_ = false;
};

TStormProgressHandler& Handler()
{
    return TStormProgressHandler::Instance();
}

// Finds a child of the progress window by object name and type. The window must be shown, because
// Form() is dereferenced unchecked; a wrong name or type throws instead of returning null.
template <class T>
T& Child(const char* name)
{
    T* child = Handler().Form()->findChild<T*>(name);
    if (!child)
        throw std::runtime_error(std::string("no child ") + name);
    return *child;
}

// Joins the names of all pictures not hidden, so two at once give "imgSend+imgWait" and fail a
// comparison with a single name. isHidden looks at the label's own state, whereas isVisible would
// also depend on its parents.
std::string VisiblePicture()
{
    std::string shown;
    for (const char* name : {"imgConnect", "imgSend", "imgWait", "imgReceive"})
        if (!Child<QLabel>(name).isHidden())
            shown += shown.empty() ? name : std::string("+") + name;
    return shown;
}

class StormProgressTest : public TUiTest {
protected:
    TMockClock clock{1000000};
};

}  // namespace

TEST_F(StormProgressTest, HandlerIsRegisteredWhenTheLibraryLoads)
{
    EXPECT_EQ(RegisteredProgressHandler(), &Handler());
}

TEST_F(StormProgressTest, QuickCommandNeverShowsTheWindow)
{
    TSlowTransmitter transmitter(clock, 6);  // 18 polls of 20 ms: 360 ms
    transmitter.OnPoll = [](int) { EXPECT_FALSE(Handler().IsProgressShown()); };
    transmitter.Send(5, "PING", nullptr, "Проверка связи");
    EXPECT_EQ(transmitter.Polls, 18);
    EXPECT_FALSE(Handler().IsProgressShown());
    // IsProgressShown would not reveal a form that exists without being shown, so the top-level
    // widgets are searched as well.
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_NE(w->objectName(), "StormProgressForm");
}

TEST_F(StormProgressTest, SlowCommandShowsTheWindowAfterItsDelayAndClosesIt)
{
    TSlowTransmitter transmitter(clock, 20);  // 60 polls: 1200 ms
    std::vector<std::string> pictures;
    int firstShown = -1;
    transmitter.OnPoll = [&](int poll) {
        if (!Handler().IsProgressShown())
            return;
        if (firstShown < 0)
            firstShown = poll;
        EXPECT_TRUE(Handler().Form()->isVisible());
        EXPECT_EQ(Child<QLabel>("lblMain").text().toStdString(), "Загрузка теста");
        // Records a picture only when it changes, which reduces dozens of polls to the order of
        // the pictures; a flicker back to an earlier one would add an entry.
        if (pictures.empty() || pictures.back() != VisiblePicture())
            pictures.push_back(VisiblePicture());
        // The wait phase starts with a forced update at 0; the next comes more than 250 ms
        // later, at its 13th poll (65 %), and holds for the 250 ms after that.
        if (poll == 31) {
            EXPECT_EQ(Child<QProgressBar>("ProgressBar").value(), 0);
        }
        // Poll 33 has progress of 14/20, or 70 %, so a bar still at 65 shows that updates are
        // spaced out and not made on every poll.
        if (poll == 32 || poll == 33) {
            EXPECT_EQ(Child<QProgressBar>("ProgressBar").value(), 65) << poll;
        }
        if (poll == 33)
            SaveScreenshot(*Handler().Form(), "storm-progress-form");
    };
    transmitter.Send(5, "LOADTEST", nullptr, "Загрузка теста");
    // 400 ms are 20 polls: the 20th poll (index 19) is the first that may show it.
    EXPECT_EQ(firstShown, 19);
    // The window appears at the last poll of the send phase, so imgSend is seen by a single poll.
    EXPECT_EQ(pictures, (std::vector<std::string>{"imgSend", "imgWait", "imgReceive"}));
    EXPECT_FALSE(Handler().IsProgressShown());
    EXPECT_EQ(Handler().Form(), nullptr);
}

TEST_F(StormProgressTest, ConnectingShowsTheConnectPictureAndAnEmptyBar)
{
    TSlowTransmitter transmitter(clock, 20, "ivanov");  // connects and logs on first
    bool sawConnecting = false;
    transmitter.OnPoll = [&](int poll) {
        if (!Handler().IsProgressShown() || poll >= 60)
            return;  // the first 60 polls are the logon
        // The logon goes through the send, wait and receive phases with a rising fraction, yet the
        // connecting state must override both the picture and the bar.
        sawConnecting = true;
        EXPECT_EQ(VisiblePicture(), "imgConnect");
        EXPECT_EQ(Child<QProgressBar>("ProgressBar").value(), 0);
        EXPECT_EQ(Child<QLabel>("lblMain").text().toStdString(), "Соединение с сервером");
    };
    transmitter.Send(5, "LOADTEST", nullptr, "Загрузка теста");
    // Without this the test would pass if the window never appeared, since the checks above sit
    // behind an early return.
    EXPECT_TRUE(sawConnecting);
    EXPECT_EQ(transmitter.Polls, 120);
}

TEST_F(StormProgressTest, EscBeforeTheWindowAppearsAbortsAtItsFirstUpdate)
{
    QLineEdit somewhere;
    somewhere.show();
    TSlowTransmitter transmitter(clock, 20);
    transmitter.OnPoll = [&](int poll) {
        // The event is queued at 80 ms and stays in the queue until the first update processes
        // events at 400 ms. It is addressed to an ordinary edit field, so Esc has to be noticed
        // whichever widget it was meant for. postEvent takes ownership, hence the plain new.
        if (poll == 3)  // the user presses Esc long before the window is there
            QCoreApplication::postEvent(&somewhere,
                                        new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, {}));
    };
    EXPECT_EQ(MessageOf([&] { transmitter.Send(5, "LOADTEST", nullptr, "Загрузка теста"); }),
              "Операция прервана.");
    EXPECT_EQ(transmitter.Polls, 19);  // stopped inside the 20th poll, the first update
    EXPECT_FALSE(Handler().IsProgressShown());
    EXPECT_FALSE(transmitter.Busy());

    // The next command runs normally.
    transmitter.OnPoll = nullptr;
    // Polls still holds 19 from the aborted command; a full 60 afterwards shows that no trace of
    // the Esc stops the next one.
    transmitter.Polls = 0;
    transmitter.Send(5, "LOADTEST", nullptr, "Загрузка теста");
    EXPECT_EQ(transmitter.Polls, 60);
}

TEST_F(StormProgressTest, NoClickOrKeyReachesTheProgramWhileTheCommandRuns)
{
    QWidget window;
    auto* button = new QPushButton(QString::fromUtf8("Отправить"), &window);
    auto* edit = new QLineEdit(&window);
    edit->move(0, 40);
    window.show();
    TSlowTransmitter transmitter(clock, 20);
    int reentries = 0;
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] {
        ++clicks;
        // Counted apart from clicks to tell a click delivered during the command from one merely
        // delayed until after it.
        if (transmitter.Busy())
            ++reentries;
    });
    // A button reports a click only after both a press and a release inside it, so both are posted
    // at the same point. The release carries NoButton because the left button is no longer held by
    // then.
    auto click = [&](QWidget* target) {
        const QPointF at(5, 5);
        QCoreApplication::postEvent(target, new QMouseEvent(QEvent::MouseButtonPress, at, at,
                                                            target->mapToGlobal(at), Qt::LeftButton,
                                                            Qt::LeftButton, {}));
        QCoreApplication::postEvent(target, new QMouseEvent(QEvent::MouseButtonRelease, at, at,
                                                            target->mapToGlobal(at), Qt::LeftButton,
                                                            Qt::NoButton, {}));
    };
    transmitter.OnPoll = [&](int poll) {
        // One round of input in each phase: poll 5 comes before the window is shown, 25 falls in
        // the wait phase and 45 in the receive phase.
        if (poll == 5 || poll == 25 || poll == 45) {
            click(button);
            QCoreApplication::postEvent(edit, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, {}, "a"));
        }
    };
    transmitter.Send(5, "LOADTEST", nullptr, "Загрузка теста");
    // Delivers whatever is still queued, so the zero counts below prove that the input was
    // discarded, not postponed.
    QCoreApplication::processEvents();
    EXPECT_EQ(reentries, 0);
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(edit->text(), "");

    // Once the window is gone, input works again: the blocker went with it.
    click(button);
    QCoreApplication::processEvents();
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(reentries, 0);
}

TEST_F(StormProgressTest, TimersAndPostedWorkRunOnlyAfterTheCommand)
{
    TSlowTransmitter transmitter(clock, 20);
    QObject context;
    std::vector<std::string> ran;
    auto note = [&](const std::string& what) {
        // The suffix makes work that ran too early visible in the final comparison of names.
        ran.push_back(what + (transmitter.Busy() ? " inside the command" : ""));
    };
    TGuardedTimer ticker;
    // A zero interval fires as soon as events are processed, the hardest case for holding it back.
    // The tick stops the timer, so it leaves one entry.
    ticker.SetInterval(0);
    QObject::connect(&ticker, &TGuardedTimer::Timeout, [&] {
        note("tick");
        ticker.Stop();
    });
    transmitter.OnPoll = [&](int poll) {
        if (poll != 25)  // the window is up and processes events at every update
            return;
        // A timer whose job sends on this very transmitter, a result posted by a worker
        // thread, idle work that changes what the command's caller reads.
        TGuardedTimer::SingleShot(0, &context, [&] {
            note("timer");
            transmitter.Send(5, "PING", nullptr, "Проверка связи");
        });
        // Joining at once ensures the result is posted from the other thread before this poll
        // ends, and keeps the captured references valid while that thread runs.
        std::thread([&] { TCommandGuard::Post(&context, [&] { note("result"); }); }).join();
        TCommandGuard::RunWhenIdle(&context, [&] { note("idle"); });
        ticker.Start();
    };
    transmitter.Send(5, "LOADTEST", nullptr, "Загрузка теста");
    EXPECT_EQ(transmitter.Polls, 60);
    // The message is evaluated only if the check fails, so front() is not called on an empty
    // vector.
    EXPECT_TRUE(ran.empty()) << ran.front();
    transmitter.OnPoll = nullptr;
    QCoreApplication::processEvents();
    // The order among the four kinds of deferred work is not part of the test, so the names are
    // sorted before comparing.
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(ran, (std::vector<std::string>{"idle", "result", "tick", "timer"}));
    // The timer's job sends a command of 60 polls itself, so 60 + 60 = 120. The other work must
    // stay out of that command too.
    EXPECT_EQ(transmitter.Polls, 120) << "the timer's own command ran after the first";
    EXPECT_FALSE(transmitter.Busy());
}

TEST_F(StormProgressTest, WindowLooks)
{
    AtTestFonts([](const std::string& font) {
        // Calling the handler directly shows the window at once: the 400 ms delay belongs to the
        // transmitter's side.
        Handler().UpdateProgress("Загрузка результатов тестирования группы", false, ntpReceive,
                                 0.4f);
        ExpectWindowFits(*Handler().Form(), "storm-progress-form-" + font);
        EXPECT_EQ(Child<QLabel>("lblCancel").text().toStdString(), "Для отмены нажмите <Esc>");
        Handler().UpdateProgress("Соединение с сервером", true, ntpSend, 0);
        ExpectWindowFits(*Handler().Form(), "storm-progress-form-connecting-" + font);
        Handler().CloseProgress();
    });
}

TEST_F(StormProgressTest, TheGreyedHintReadsOnADarkDesktop)
{
    const QPalette light = QApplication::palette();
    QPalette dark = TUiTestEnvironment::DarkPalette();
    // Desktops that grey disabled text darker than the window's middle.
    dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x50, 0x50, 0x50));
    // Set before the window is created, so the form is built under the dark palette. The palette
    // belongs to the whole application, so the saved one is put back at the end.
    QApplication::setPalette(dark);
    Handler().UpdateProgress("Загрузка", false, ntpReceive, 0.4f);
    const QLabel& hint = Child<QLabel>("lblCancel");
    // Qt paints a disabled label from the Disabled colour group, so the contrast is measured on
    // the group actually in use.
    const QPalette::ColorGroup group = hint.isEnabled() ? QPalette::Active : QPalette::Disabled;
    EXPECT_GE(ContrastRatio(hint.palette().color(group, QPalette::WindowText),
                            hint.palette().color(group, QPalette::Window)),
              kReadableContrast);
    Handler().CloseProgress();
    QApplication::setPalette(light);
}

TEST_F(StormProgressTest, OpensOverTheActiveWindow)
{
    QWidget window;
    window.setGeometry(40, 60, 500, 300);
    window.show();
    window.activateWindow();
    // Activation is asynchronous; without an active window there is no place to compare with, so
    // the test stops here.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    Handler().UpdateProgress("Загрузка теста", false, ntpSend, 0);
    // Taken before closing, after which Form() returns null.
    const QPoint centre = Handler().Form()->frameGeometry().center();
    Handler().CloseProgress();
    // Two pixels of horizontal and vertical offset together allow for integer rounding of the two
    // centres.
    EXPECT_LE((centre - window.frameGeometry().center()).manhattanLength(), 2);
}
