#pragma once
// A running task as the live view's poller sees it, without a server: rows with versions that
// a test changes, GETPROGRESS answered as the test program answers it, and requests that can
// fail, or stall until released or cancelled.

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mod/oxelBase/SessionRecords.h"
#include "mod/oxelSystem/Transmitter.h"
#include "mod/oxelSystem/tests/TestTransmitters.h"
#include "tech/core/Event.h"
#include "tech/core/Streams.h"

class TFakeTask {
public:
    // Adds or changes a respondent; the row gets a new, larger version.
    void Set(TSID sid, const std::string& lastName, float weightRight = 0)
    {
        std::lock_guard<std::mutex> guard(lock_);
        Row& row = rows_[sid];
        row.Respondent.SID = sid;
        row.Respondent.LastName = lastName;
        row.Respondent.WeightTotal = 10;
        row.Respondent.WeightRight = weightRight;
        row.Version = ++version_;
    }

    // The reply to GETPROGRESS: the rows above the version, ordered by SID.
    std::string Progress(int64_t since)
    {
        std::unique_lock<std::mutex> guard(lock_);
        Requests.push_back(since);
        if (!failure_.empty())
            return ErrorReply(failure_);
        ToxWorkProgress progress;
        progress.ServerTime = 46000;
        int64_t newVersion = since;
        for (const auto& [sid, row] : rows_)
            if (row.Version > since) {
                progress.AddRespondent(row.Respondent.Clone());
                newVersion = std::max(newVersion, row.Version);
            }
        TFastMemoryStream reply;
        WriteStreamBoolean(reply, true);
        WriteStreamInt64(reply, newVersion);
        progress.SaveToStream(reply);
        return reply.ToString();
    }

    void Fail(const std::string& text)
    {
        std::lock_guard<std::mutex> guard(lock_);
        failure_ = text;
    }

    std::vector<int64_t> Requests;  // the versions asked for, under the task's lock
    std::vector<int64_t> RequestsSoFar()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return Requests;
    }

    // While reset, a request of a gated transmitter waits in the transmitter until Release (or a
    // cancel).
    TEvent Released{true, true};
    std::atomic<int> Waiting{0};

private:
    struct Row {
        ToxRespondent Respondent;
        int64_t Version = 0;
    };
    std::mutex lock_;
    std::map<TSID, Row> rows_;
    int64_t version_ = 0;
    std::string failure_;
};

class TFakeTaskTransmitter : public TTransmitter {
    OX_CLASS(TFakeTaskTransmitter, TTransmitter);

public:
    // A gated transmitter (the poller's) answers only while the task's Released is set.
    TFakeTaskTransmitter(TFakeTask& task, const std::string& password, bool gated)
        : TTransmitter("fake", {}, "teacher", password, true), task_(task), gated_(gated)
    {}
    static bool SupportsServerAddress(const std::string& address) { return address == "fake"; }
    void AbortConnection() override {}

protected:
    std::unique_ptr<TInputStream> TransmitRawMessage(TStream& message) override
    {
        const SentMessage m = ParseMessage(ReadWhole(message));
        OX_ASSERT(m.Command == "GETPROGRESS");
        TFastStringStream body(m.Body);
        TInputStream in(body, static_cast<int32_t>(m.Body.size()));
        // The reply is made when the request arrives, as a server would, and may then wait.
        std::string reply = task_.Progress(in.ReadInt64());
        if (gated_) {
            ++task_.Waiting;
            struct TDone {
                std::atomic<int>& n;
                ~TDone() { --n; }
            } done{task_.Waiting};
            WaitForEvent(task_.Released);  // honours the cancel event and the time-out
        }
        const auto size = static_cast<int32_t>(reply.size());
        return std::make_unique<TInputStream>(std::make_unique<TFastStringStream>(reply), size);
    }
    bool InitiateConnect() override { return false; }

private:
    TFakeTask& task_;
    bool gated_;
};
