#pragma once
// How a window listens to what outlives it: the focus moving anywhere in the program, the
// clipboard, screens, the session manager, a model or service that stays after the window.
// A plain connection with the window as context lasts until QObject's destructor, which runs
// after the window's members and children have gone; and the focus moves while a focused
// child dies, so a handler run then works on a half-destroyed window. Every window listens
// through a TAppSignals member instead, declared after the members its handlers use (so it
// goes before them). Its handlers run only while the window is whole: not once the destructor
// of the window's most derived class has finished (Qt deletes the children after that, in
// QWidget's), not after Close(), and not once the member has gone. A destructor that tears
// the window down itself calls Close() first. Main thread only.

#include <QMetaMethod>
#include <QObject>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QWidget;

class TAppSignals {
public:
    // owner is the window (or widget) whose handlers these are; the class that declares the
    // member is the least the window must still be.
    template <class TOwner>
    explicit TAppSignals(TOwner* owner) : TAppSignals(owner, &TOwner::staticMetaObject)
    {}
    ~TAppSignals();
    TAppSignals(const TAppSignals&) = delete;
    TAppSignals& operator=(const TAppSignals&) = delete;

    // The focus moved from old to now (either may be null), in any window of the program.
    QMetaObject::Connection OnFocusChanged(std::function<void(QWidget* old, QWidget* now)> job);
    // What the clipboard holds changed.
    QMetaObject::Connection OnClipboardChanged(std::function<void()> job);
    // signal of sender, an object that outlives the window or goes before it; job takes the
    // signal's first arguments, or none. The connection ends with the window's listening, or
    // earlier by QObject::disconnect of what this returns.
    template <class Sender, class Signal, class Job>
    QMetaObject::Connection Listen(const Sender* sender, Signal signal, Job job)
    {
        const QMetaObject::Connection connection =
            QObject::connect(sender, signal, Receiver(), TGuarded<Job>{this, std::move(job)});
        Note(sender, QMetaMethod::fromSignal(signal), connection);
        return connection;
    }

    // Ends every listening now: the first statement of a destructor that deletes widgets or
    // frees what the handlers use before the members go.
    void Close();
    // Whether the handlers run now.
    bool Hears() const;

    // Tests: the connections to signal of sender made here and still in place, over every
    // window; what a sender's receivers count beyond them was connected past this class.
    static int LiveConnections(const QObject& sender, const QMetaMethod& signal);

private:
    template <class Job>
    struct TGuarded {
        const TAppSignals* Owner;
        Job Run;
        template <class... TArgs>
        auto operator()(TArgs&&... args)
            -> decltype(std::invoke(Run, std::forward<TArgs>(args)...), void())
        {
            if (Owner->Hears())
                std::invoke(Run, std::forward<TArgs>(args)...);
        }
    };
    struct TNoted {
        const QObject* Sender;
        int Signal;
        QMetaObject::Connection Connection;
    };
    class TReceiver;

    TAppSignals(QObject* owner, const QMetaObject* declaredBy);
    QObject* Receiver() const;
    void Note(const QObject* sender, const QMetaMethod& signal,
              const QMetaObject::Connection& connection);
    // The most derived class the owner has been seen as; a destructor that finished shows as
    // a base of it.
    void Learn() const;

    QObject* owner_;
    mutable const QMetaObject* whole_;
    std::unique_ptr<TReceiver> receiver_;  // null once closed
    std::vector<TNoted> noted_;            // for LiveConnections
};
