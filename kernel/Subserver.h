#pragma once
// The base of the kernel's managers: database helpers on the kernel's connection, inside the
// transaction of the request being processed, and the caller's session.

#include <cstdint>
#include <memory>
#include <string>

class ToxKernel;
class ToxelSession;
class TDBConnection;
class TDBQuery;
class TDBStoredProc;

// The generators the kernel draws from; a generator's name goes into the statement's text, so
// no other name is accepted.
inline constexpr char kGenObj[] = "GEN_OBJ";
inline constexpr char kGenCell[] = "GEN_CELL";
inline constexpr char kGenSID[] = "GEN_SID";
inline constexpr char kGenVersion[] = "GEN_VERSION";

// A prepared "SELECT GEN_ID(<generator>, <count>) FROM RDB$DATABASE" for repeated use.
class TGenIDFacility {
public:
    // generator must be one of the names above ("Unknown generator "%s"." otherwise);
    // count >= 0.
    TGenIDFacility(std::unique_ptr<TDBQuery> query, const std::string& generator, int32_t count);
    ~TGenIDFacility();
    TGenIDFacility(const TGenIDFacility&) = delete;
    TGenIDFacility& operator=(const TGenIDFacility&) = delete;

    // Advances the generator by count and returns the first of the count values now
    // reserved for the caller; with count 0 the current value, unchanged.
    int64_t Fetch();
    int32_t Count() const { return count_; }

private:
    std::unique_ptr<TDBQuery> query_;
    int32_t count_;
};

class TSubserver {
public:
    // Works on the kernel thread, with the kernel's connection and current session.
    explicit TSubserver(ToxKernel& kernel) : kernel_(kernel) {}
    // Works on a thread of its own: connection is that thread's, and the current session is
    // the subserver's own, so nothing of the kernel thread's request is shared.
    TSubserver(ToxKernel& kernel, TDBConnection& connection)
        : kernel_(kernel), connection_(&connection)
    {}
    virtual ~TSubserver() = default;
    TSubserver(const TSubserver&) = delete;
    TSubserver& operator=(const TSubserver&) = delete;

    ToxKernel& Kernel() const { return kernel_; }
    TDBConnection& Connection() const;
    // The caller of the request being processed, null between requests.
    ToxelSession* CurrentSession() const;
    void SetCurrentSession(ToxelSession* session);

    std::unique_ptr<TDBQuery> NewQuery();
    // Prepared; needs the request's transaction.
    std::unique_ptr<TDBStoredProc> NewStoredProc(const std::string& name);
    // Reserves count consecutive values of the generator with one call; returns the first.
    int64_t GenID(const std::string& generator, int32_t count);
    std::unique_ptr<TGenIDFacility> NewGenIDFacility(const std::string& generator, int32_t count);
    // The caller of the request being processed; asserts that there is one.
    ToxelSession& Session() const;

private:
    ToxKernel& kernel_;
    TDBConnection* connection_ = nullptr;  // own connection, null on the kernel thread
    ToxelSession* session_ = nullptr;      // current session when the connection is own
};
