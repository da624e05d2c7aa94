// Round trips per second through the message hub and one command dispatcher whose processor
// does nothing: each client thread acts as its own receiver (open a connection, put a
// request, wait for the response event, fetch the reply), with 1 and with 8 client threads.

#include "tech/core/Event.h"
#include "tech/core/Streams.h"
#include "tech/transport/Dispatcher.h"
#include "tech/transport/Hub.h"
#include "tech/transport/Receiver.h"
#include "tech/core/ProcessUtils.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// Runs the hub and a dispatcher in one process with no network between them, so the figure is the
// cost of queueing, dispatch and thread wake-ups. Measure builds a fresh hub and server thread,
// waits until the dispatcher has reported ready, and only then starts the clock and the clients.
// Client keeps one request under way at a time. main prints the best of the rounds for each number
// of clients.
constexpr int64_t kChannel = 1;
constexpr int kRoundTrips = 100000;  // per measurement, shared by the client threads
constexpr int kRounds = 3;

// Gives the hub a receiver with a response event and does no work itself: Run reports that it is
// ready and sleeps until told to quit, while a client thread waits on the event in its place.
class TIdleReceiver : public TReceiver {
    OX_CLASS(TIdleReceiver, TReceiver);

public:
    TIdleReceiver() = default;

protected:
    void Run(const std::vector<std::string>&) override
    {
        InitCompleteEvent().SetEvent();
        QuitEvent().WaitFor();
    }
};

std::string RequestBytes()
{
    TFastMemoryStream s;
    // The channel comes before the command, and must be the number the processor in Measure is
    // made with.
    WriteStreamInt64(s, kChannel);
    WriteStreamSizedString(s, "NOOP");
    return s.ToString();
}

// One client: round trips on its own connection; returns how many failed.
int Client(THub& hub, int receiverIndex, int count, const std::string& bytes)
{
    const int64_t connection = hub.OpenConnection(receiverIndex, "bench");
    TEvent& event = hub.GetReceiver(receiverIndex).ResponseEvent();
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        auto request = std::make_unique<TInputStream>(std::make_unique<TFastStringStream>(bytes),
                                                      static_cast<int32_t>(bytes.size()));
        if (!hub.PutRequest(connection, request)) {
            ++failed;
            continue;
        }
        std::optional<THub::TFetchedResponse> fetched;
        // Fetching comes before waiting, so a response that is already there is taken without a
        // wait, and a wake-up with nothing to fetch just waits again.
        while (!(fetched = hub.FetchResponse(receiverIndex)))
            event.WaitFor();
        if (fetched->ConnectionID != connection || fetched->Response->Size() != 1)
            ++failed;
    }
    hub.CloseConnection(connection);
    return failed;
}

double Measure(int clients)
{
    THub hub(nullptr, {});
    for (int i = 0; i < clients; ++i)
        hub.AttachReceiver(std::make_unique<TIdleReceiver>(), {});
    TCommandDispatcher dispatcher;
    dispatcher.AddProcessor(std::make_unique<TCommandProcessor>(kChannel));  // Perform: nothing
    TEvent terminate(true, false), init(true, false);
    std::thread server([&] { dispatcher.Run(hub, nullptr, terminate, &init); });
    init.WaitFor();

    const std::string bytes = RequestBytes();
    std::atomic<int> failed{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    // Each client does a whole share, 100000 / 8 = 12500. The result below multiplies the share
    // back by the clients, so a remainder would not be counted as done.
    for (int i = 0; i < clients; ++i)
        threads.emplace_back([&, i] { failed += Client(hub, i, kRoundTrips / clients, bytes); });
    for (auto& t : threads)
        t.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Only after the clients are joined, as they need the dispatcher for their responses. The
    // server thread holds references to this function's locals, so it must be joined before they
    // go.
    terminate.SetEvent();
    server.join();
    if (failed != 0)
        std::printf("  %d round trips failed\n", failed.load());
    return (kRoundTrips / clients) * clients / seconds;
}

}  // namespace

int main()
{
    InitLinkedModules();
    std::printf("Hub and dispatcher round trips, no-op processor, %d per measurement, best of %d\n",
                kRoundTrips, kRounds);
    for (int clients : {1, 8}) {
        double best = 0;
        for (int round = 0; round < kRounds; ++round)
            best = std::max(best, Measure(clients));
        std::printf("  %d client thread%s: %.0f round trips/s\n", clients, clients == 1 ? "" : "s",
                    best);
    }
    return 0;
}
