/*
 * Builds request bodies by chaining: the writers append to one in-memory stream in the order they
 * are called and return the request itself. The calls therefore have to follow the order in which
 * the command reads its parameters. Bytes() copies out what was written so far, while Truncated()
 * gives a shortened copy for requests that end too early. TReply carries the outcome back as a
 * status text and a stream to read the results from.
 */
#pragma once
// A request to a kernel channel under construction, its reply, and the refusals the channels
// give, for the kernel's command tests.

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "mod/oxelSystem/Identifiers.h"
#include "mod/oxelSystem/Subjects.h"
#include "tech/core/Streams.h"

inline constexpr char kDenied[] = "Доступ запрещен.";
inline constexpr char kBadArgument[] = "Неверный параметр.";

// A request under construction.
class TRequest {
public:
    TRequest& SID(TSID v)
    {
        WriteStreamInt64(stream_, v);
        return *this;
    }
    TRequest& SIDs(const std::vector<TSID>& v)
    {
        // The count goes first, so an empty list is still written, as a count of 0.
        WriteStreamInteger(stream_, static_cast<int32_t>(v.size()));
        for (TSID s : v)
            WriteStreamInt64(stream_, s);
        return *this;
    }
    TRequest& Int(int32_t v)
    {
        WriteStreamInteger(stream_, v);
        return *this;
    }
    TRequest& Bool(bool v)
    {
        WriteStreamBoolean(stream_, v);
        return *this;
    }
    TRequest& Text(const std::string& s)
    {
        WriteStreamSizedString(stream_, s);
        return *this;
    }
    // Subject entries with extra texts for users.
    TRequest&
    Entries(const std::vector<std::tuple<TSID, std::string, TSubjectKind, std::string>>& e)
    {
        WriteStreamInteger(stream_, static_cast<int32_t>(e.size()));
        for (const auto& [sid, name, kind, extra] : e) {
            TExtSubjectInfo info;
            info.SID = sid;
            info.Name = name;
            info.Kind = kind;
            info.Extra = extra;
            // The entry's own SaveData lays out its bytes, so a change of that format needs no
            // edit here.
            info.SaveData(stream_);
        }
        return *this;
    }
    TRequest& ID(TID id)
    {
        WriteStreamInt64(stream_, id);
        return *this;
    }
    TRequest& Int64(int64_t v)
    {
        WriteStreamInt64(stream_, v);
        return *this;
    }
    TRequest& IDs(const std::vector<TID>& ids)
    {
        WriteStreamIDs(stream_, ids);
        return *this;
    }
    TRequest& Texts(const std::vector<std::string>& list)
    {
        WriteStreamSizedStrings(stream_, list);
        return *this;
    }
    TRequest& Raw(const std::string& bytes)
    {
        // Unlike Text(), this puts no length in front of the bytes.
        WriteStreamRawString(stream_, bytes);
        return *this;
    }
    TFastMemoryStream& Stream() { return stream_; }
    std::string Bytes() { return stream_.ToString(); }
    // The bytes so far without the last n.
    std::string Truncated(size_t n)
    {
        const std::string all = stream_.ToString();
        // The comparison keeps the unsigned subtraction from wrapping: of 10 bytes, n = 4 leaves
        // the first 6, and n = 12 gives an empty string.
        return all.substr(0, all.size() > n ? all.size() - n : 0);
    }

private:
    TFastMemoryStream stream_;
};

struct TReply {
    std::string Status;  // "ok" or the error text
    std::unique_ptr<TInputStream> In;
    bool Ok() const { return Status == "ok"; }
};
