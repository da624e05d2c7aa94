#pragma once
// The test service: the stored service object of one task, which a node runs by creating the
// test program registered as "oxTestProgram"; and the base of that program.

#include <memory>
#include <string>

#include "mod/oxelSystem/StoredObjects.h"

class TTestService : public TService {
    OX_CLASS(TTestService, TService);

public:
    TTestService() = default;

    // The task's own copy of the test is the stored object of this name under the service.
    static std::string GetStandardTestName() { return "test"; }

    TID GetOriginalTestID() const { return originalTestID_; }
    void SetOriginalTestID(TID id);  // notifies only on a change
    const std::string& GetOriginalTestName() const { return originalTestName_; }
    void SetOriginalTestName(const std::string& name);  // notifies only on a change

    // Who may take the test, who may manage the task, who may change its profile. The setters
    // keep the given order and notify.
    TSIDArray GetRespondSIDs() const { return respondSIDs_; }
    void SetRespondSIDs(const TSIDArray& sids);
    TSIDArray GetManageSIDs() const { return manageSIDs_; }
    void SetManageSIDs(const TSIDArray& sids);
    TSIDArray GetChangeProfileSIDs() const { return changeProfileSIDs_; }
    void SetChangeProfileSIDs(const TSIDArray& sids);

    // Creates the registered test program, sets started and runs the program until it ends;
    // the program is freed on every path and its failures pass on.
    void Run(const TServiceContext& context, std::atomic<bool>& started) override;

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    // The service is unchanged when the bag is refused.
    void LoadDataInternal(TBagReader& reader) override;

private:
    TID originalTestID_ = 0;
    std::string originalTestName_;
    TSIDArray respondSIDs_;
    TSIDArray manageSIDs_;
    TSIDArray changeProfileSIDs_;
};

// The program a test service runs; the server registers its one implementation as
// "oxTestProgram".
class TAbstractTestProgram : public TObject {
    OX_CLASS(TAbstractTestProgram, TObject);

public:
    TAbstractTestProgram() = default;
    TAbstractTestProgram(const TAbstractTestProgram&) = delete;
    TAbstractTestProgram& operator=(const TAbstractTestProgram&) = delete;

    // Called once, right after the registry has created the program, with the service it
    // serves (which outlives the program) and what the node's service thread hands over.
    virtual void Initialize(TTestService& service, const TServiceContext& context);
    // Serves the task until the context's quit event is set.
    virtual void Run() = 0;

    // The registry name of the implementation.
    static constexpr const char* kRegistryName = "oxTestProgram";
};
