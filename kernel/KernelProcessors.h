#pragma once
// The kernel's seven channel processors. Each dispatches the commands of its channel to its
// manager; a command that is not built yet answers "Неизвестная команда.".

#include "kernel/Processor.h"

inline constexpr int64_t kLogonChannelID = -1;
inline constexpr int64_t kAccountChannelID = -10;
inline constexpr int64_t kStorageChannelID = -11;
inline constexpr int64_t kServiceChannelID = -12;
inline constexpr int64_t kVFSChannelID = -13;
inline constexpr int64_t kTaskChannelID = -100;
inline constexpr int64_t kHelperChannelID = -1000;

class TAccountManager;
class TStorageManager;
class TServiceManager;
class TTaskManager;
class TVFSManager;
class TKernelHelper;

// A processor whose channel knows no command yet.
class TUnknownCommandProcessor : public ToxProcessor {
public:
    using ToxProcessor::ToxProcessor;

protected:
    std::unique_ptr<TStream> PerformInternal(const std::string& command,
                                             TInputStream& request) override;
};

// -1: logon; the database, anonymous callers accepted. The reply of a failed logon leaves
// when the failed-logon throttle says, put by the kernel's delayed replies meanwhile. A node's
// logon proxy sends its VALIDATEUSER here too (as on the account channel), so the logon
// threads check them side by side instead of the kernel thread one after another.
class TLogonProcessor : public ToxProcessor {
public:
    explicit TLogonProcessor(TAccountManager& manager);

    void PutReply(THub& hub, int64_t connectionID, std::unique_ptr<TStream> reply) override;

protected:
    std::unique_ptr<TStream> PerformInternal(const std::string& command,
                                             TInputStream& request) override;

private:
    TAccountManager& manager_;
    // When the reply of the request just performed may leave; one request at a time.
    int64_t replyDue_ = 0;
};

// -10: accounts.
class TAccountProcessor : public ToxProcessor {
public:
    explicit TAccountProcessor(TAccountManager& manager);

protected:
    std::unique_ptr<TStream> PerformInternal(const std::string& command,
                                             TInputStream& request) override;

private:
    TAccountManager& manager_;
};

// -11: object store.
class TStorageProcessor : public ToxProcessor {
public:
    explicit TStorageProcessor(TStorageManager& manager);

protected:
    std::unique_ptr<TStream> PerformInternal(const std::string& command,
                                             TInputStream& request) override;

private:
    TStorageManager& manager_;
};

// -12: services and nodes.
class TServiceProcessor : public ToxProcessor {
public:
    explicit TServiceProcessor(TServiceManager& manager);

protected:
    std::unique_ptr<TStream> PerformInternal(const std::string& command,
                                             TInputStream& request) override;

private:
    TServiceManager& manager_;
};

// -13: virtual file system; no transaction, anonymous callers accepted.
class TVFSProcessor : public ToxProcessor {
public:
    explicit TVFSProcessor(TVFSManager& manager);

protected:
    std::unique_ptr<TStream> PerformInternal(const std::string& command,
                                             TInputStream& request) override;

private:
    TVFSManager& manager_;
};

// -100: tasks.
class TTaskProcessor : public ToxProcessor {
public:
    explicit TTaskProcessor(TTaskManager& manager);

protected:
    std::unique_ptr<TStream> PerformInternal(const std::string& command,
                                             TInputStream& request) override;

private:
    TTaskManager& manager_;
};

// -1000: helper channel.
class THelperProcessor : public ToxProcessor {
public:
    explicit THelperProcessor(TKernelHelper& manager);

protected:
    std::unique_ptr<TStream> PerformInternal(const std::string& command,
                                             TInputStream& request) override;

private:
    TKernelHelper& manager_;
};
