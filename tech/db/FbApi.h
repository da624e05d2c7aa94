#pragma once
// Internal: the one door to the Firebird client library. Only the database layer's own .cpp
// files include this header; everything above sees our classes and EDatabaseError.

// The library's inline wrappers trip the optimizer's null-pointer analysis.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <firebird/Interface.h>
#pragma GCC diagnostic pop

#include <mutex>
#include <string>

namespace fbapi {

// The client library's entry points. The first call prepares the process environment (lock
// folder of the embedded engine, the root of its configuration, tech/db/DBEngineRoot.h) before
// the library reads its configuration.
Firebird::IMaster* Master();
Firebird::IProvider* Provider();
Firebird::IUtil* Util();

// Whether the client library (and with it the embedded engine) is loaded in this process.
bool Loaded();
// The engine in this process runs in the server mode the machine's configuration names
// (tech/db/DBEngineRoot.h), as the engine's own tools do; false, with nothing done, once it is
// loaded.
bool KeepMachineServerMode();

// Stops the library's engine and its threads; nothing may be attached afterwards. Without
// it the embedded engine's threads can still run while the process unloads the engine.
void Shutdown();

// Held while any attachment is being made or created: connecting is serialised process-wide.
std::mutex& ConnectLock();

// text with every occurrence of secret (a password) replaced by "***".
std::string WithoutSecret(std::string text, const std::string& secret);

// Message text and error codes of a failed call, as an EDatabaseError; one that tells of a
// damaged file names database, when given (DamagedDatabaseError).
[[noreturn]] void Raise(Firebird::IStatus* status, const std::string* database = nullptr);

// TDateTime (days since 1899-12-30, local wall-clock time, the fraction being the time of
// day) to and from Firebird's date (days since 1858-11-17) and time (1/10000 s of the day).
void DateTimeToIsc(double value, ISC_DATE& date, ISC_TIME& time);
double IscToDateTime(ISC_DATE date, ISC_TIME time);

// A status object for one or more calls; Check() raises when the last call failed.
class TStatus {
public:
    TStatus();
    ~TStatus();
    TStatus(const TStatus&) = delete;
    TStatus& operator=(const TStatus&) = delete;

    Firebird::CheckStatusWrapper* operator&() { return &wrapper_; }
    Firebird::CheckStatusWrapper* Get() { return &wrapper_; }
    bool Failed() const;
    void Check();
    void Clear() { wrapper_.init(); }
    // The database whose calls the status serves, named when one tells of damage.
    void SetDatabase(const std::string* name) { database_ = name; }

private:
    const std::string* database_ = nullptr;
    Firebird::IStatus* status_;
    Firebird::CheckStatusWrapper wrapper_;
};

// A parameter block (DPB, TPB, BPB) built through the library's builder.
class TXpb {
public:
    explicit TXpb(unsigned kind);
    ~TXpb();
    TXpb(const TXpb&) = delete;
    TXpb& operator=(const TXpb&) = delete;

    void Tag(unsigned char tag);
    void Int(unsigned char tag, int value);
    void String(unsigned char tag, const std::string& value);
    unsigned Length();
    const unsigned char* Buffer();

private:
    TStatus status_;
    Firebird::IXpbBuilder* builder_;
};

// Releases a reference-counted interface at scope end.
template <class T>
class TRef {
public:
    explicit TRef(T* p = nullptr) : p_(p) {}
    ~TRef() { Reset(); }
    TRef(const TRef&) = delete;
    TRef& operator=(const TRef&) = delete;
    T* operator->() const { return p_; }
    T* Get() const { return p_; }
    void Reset(T* p = nullptr)
    {
        if (p_)
            p_->release();
        p_ = p;
    }
    T* Release()
    {
        T* p = p_;
        p_ = nullptr;
        return p;
    }

private:
    T* p_;
};

}  // namespace fbapi
