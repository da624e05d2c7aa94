/*
 * Implements a waitable event on an eventfd, whose non-zero counter makes the descriptor readable.
 * Setting the event bumps an atomic count and then writes to the descriptor; waiting polls the
 * descriptors, consumes the signal if the event is auto-reset, and then reads that count to see
 * the setter's memory. Waiting for one event goes through the same loop as waiting for several.
 */
#include "tech/core/Event.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "tech/core/Exceptions.h"

int64_t MonotonicMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The descriptor is non-blocking so that reading an unset event returns EAGAIN instead of hanging
// ResetEvent or TryConsume.
TEvent::TEvent(bool manualReset, bool initialState)
    : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), manual_(manualReset)
{
    if (fd_ < 0)
        throw Exception(Format("Cannot create an event (errno %d).", errno));
    if (initialState)
        SetEvent();
}

TEvent::~TEvent()
{
    close(fd_);
}

void TEvent::SetEvent()
{
    // Must come before the write: a waiter may wake as soon as the descriptor is readable, and its
    // acquire has to find this release.
    sets_.fetch_add(1, std::memory_order_release);
    const uint64_t one = 1;
    // The counter only needs to be non-zero; EAGAIN at its maximum still leaves it set.
    while (write(fd_, &one, sizeof one) < 0 && errno == EINTR) {}
}

void TEvent::ResetEvent()
{
    uint64_t value;
    // One read takes the whole counter back to zero, however many SetEvent calls came before. On
    // an unset event EAGAIN ends the loop.
    while (read(fd_, &value, sizeof value) < 0 && errno == EINTR) {}
}

bool TEvent::IsSet() const
{
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN))
        return false;
    Acquire();
    return true;
}

void TEvent::Acquire() const
{
    (void)sets_.load(std::memory_order_acquire);
}

bool TEvent::TryConsume()
{
    if (manual_)
        return true;
    // The read is atomic, so of several waiters woken by one signal a single one gets the value.
    uint64_t value;
    for (;;) {
        if (read(fd_, &value, sizeof value) == sizeof value)
            return true;
        if (errno != EINTR)
            return false;  // another waiter took it
    }
}

bool TEvent::WaitFor(int timeoutMs)
{
    TEvent* self = this;
    return WaitForAny({self}, timeoutMs) == 0;
}

int TEvent::WaitForAny(const std::vector<TEvent*>& events, int timeoutMs)
{
    std::vector<pollfd> fds;
    fds.reserve(events.size());
    for (TEvent* e : events)
        fds.push_back(pollfd{e->fd_, POLLIN, 0});
    // A fixed deadline keeps interrupted polls and signals lost to other waiters from extending
    // the total wait.
    const int64_t deadline = timeoutMs < 0 ? 0 : MonotonicMs() + timeoutMs;
    for (;;) {
        int wait = -1;
        if (timeoutMs >= 0) {
            const int64_t left = deadline - MonotonicMs();
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        const int n = poll(fds.data(), fds.size(), wait);
        if (n < 0 && errno != EINTR)
            throw Exception(Format("Waiting for an event failed (errno %d).", errno));
        if (n > 0) {
            // A broken descriptor is reported again at once on every poll: without this the
            // loop would spin until the time-out, or for ever.
            for (size_t i = 0; i < fds.size(); ++i) {
                if (fds[i].revents & (POLLERR | POLLNVAL | POLLHUP))
                    throw Exception(Format("Waiting for an event failed (descriptor %d: %s).",
                                           fds[i].fd,
                                           (fds[i].revents & POLLNVAL) ? "not open" : "error"));
            }
            // The lowest signalled index wins; the other events are not consumed and stay
            // signalled for a later wait.
            for (size_t i = 0; i < fds.size(); ++i) {
                if ((fds[i].revents & POLLIN) && events[i]->TryConsume()) {
                    events[i]->Acquire();
                    return static_cast<int>(i);
                }
            }
        }
        // Checked after the poll, so a time-out of 0 still looks at the events once.
        if (timeoutMs >= 0 && MonotonicMs() >= deadline)
            return -1;
    }
}
