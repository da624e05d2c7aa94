#pragma once
// Work that waits while a command is in flight. A network command sent from the main thread
// waits there, and its progress window processes events meanwhile; a timer's slot or a posted
// result that ran then would send on the busy transmitter or change a model under the running
// command. Every timer, idle job and result posted from another thread goes through here: it
// runs at once when no command is in flight, else once the command has finished and the event
// loop is back (TCommandInFlight, set by the transmitter). Main thread, unless said otherwise.

#include <QObject>
#include <QTimer>
#include <cstddef>
#include <functional>

class TCommandGuard {
public:
    TCommandGuard() = delete;

    static bool CommandInFlight();
    // Runs job now when no command is in flight and nothing waits before it; otherwise queues
    // it to run after the command, in the order queued. A job whose context (when given) has
    // gone by then is dropped. A queued job that raises has its message shown as an error.
    static void RunWhenIdle(QObject* context, std::function<void()> job);
    // Any thread: hands job to the main thread, where it runs as RunWhenIdle runs it. Nothing
    // runs when context (when given) is gone before it arrives.
    static void Post(QObject* context, std::function<void()> job);
    // Jobs waiting for a command to finish.
    static size_t PendingJobs();
};

// A timer whose Timeout is emitted only while no command is in flight: ticks that fall inside
// a command become one Timeout after it. Stopping the timer drops a tick still waiting.
class TGuardedTimer : public QObject {
    Q_OBJECT

public:
    explicit TGuardedTimer(QObject* parent = nullptr);

    void SetInterval(int milliseconds) { timer_.setInterval(milliseconds); }
    int Interval() const { return timer_.interval(); }
    void SetSingleShot(bool value) { timer_.setSingleShot(value); }
    void Start() { timer_.start(); }
    void Stop();
    bool IsActive() const { return timer_.isActive(); }

    // Runs job once after milliseconds, outside commands; not when context has gone.
    static void SingleShot(int milliseconds, QObject* context, std::function<void()> job);

signals:
    void Timeout();

private:
    void Tick();

    QTimer timer_;
    unsigned generation_ = 0;  // a waiting tick of an earlier start is dropped
    bool waiting_ = false;
};
