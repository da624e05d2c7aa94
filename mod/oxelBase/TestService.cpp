/*
 * Stores the settings of a test task and runs the program that serves it. The setters for the ID
 * and name compare first and notify on a change, while the three access lists are replaced without
 * comparing. Saving and loading handle the base class first, then a format number and five fields
 * in one fixed order. Run gets the program from the class registry, initializes it and blocks
 * until it ends.
 */
#include "mod/oxelBase/TestService.h"

#include "tech/bag/Bag.h"
#include "tech/ClassReg/ClassRegistry.h"

OX_REGISTER_CLASS(TTestService);

namespace {

constexpr uint16_t kTestServiceFormat = 1;

}  // namespace

// ---- TTestService

void TTestService::SetOriginalTestID(TID id)
{
    if (id == originalTestID_)
        return;
    originalTestID_ = id;
    Changed();
}

void TTestService::SetOriginalTestName(const std::string& name)
{
    if (name == originalTestName_)
        return;
    originalTestName_ = name;
    Changed();
}

void TTestService::SetRespondSIDs(const TSIDArray& sids)
{
    respondSIDs_ = sids;
    Changed();
}

void TTestService::SetManageSIDs(const TSIDArray& sids)
{
    manageSIDs_ = sids;
    Changed();
}

void TTestService::SetChangeProfileSIDs(const TSIDArray& sids)
{
    changeProfileSIDs_ = sids;
    Changed();
}

void TTestService::Run(const TServiceContext& context, std::atomic<bool>& started)
{
    std::unique_ptr<TAbstractTestProgram> program =
        ClassRegistry().CreateObject<TAbstractTestProgram>(TAbstractTestProgram::kRegistryName);
    program->Initialize(*this, context);
    // Set after creation and Initialize have succeeded, so a failure in either leaves the flag as
    // the caller passed it.
    started = true;
    program->Run();
}

void TTestService::SaveDataInternal(TBagWriter& writer) const
{
    TService::SaveDataInternal(writer);
    writer.WriteFormat(kTestServiceFormat);
    writer.WriteID(originalTestID_, "OriginalTestID");
    writer.WriteString(originalTestName_, "OriginalTestName");
    WriteSIDs(writer, respondSIDs_, "RespondSIDs");
    WriteSIDs(writer, manageSIDs_, "ManageSIDs");
    WriteSIDs(writer, changeProfileSIDs_, "ChangeProfileSIDs");
}

void TTestService::LoadDataInternal(TBagReader& reader)
{
    TService::LoadDataInternal(reader);
    CheckFormat(reader.ReadFormat() <= kTestServiceFormat);
    const TID originalTestID = reader.ReadID();
    std::string originalTestName = reader.ReadString();
    TSIDArray respondSIDs = ReadSIDs(reader);
    TSIDArray manageSIDs = ReadSIDs(reader);
    TSIDArray changeProfileSIDs = ReadSIDs(reader);
    // Reached once every read has succeeded, so a bag that fails midway leaves these five fields
    // as they were.
    originalTestID_ = originalTestID;
    originalTestName_ = std::move(originalTestName);
    respondSIDs_.swap(respondSIDs);
    manageSIDs_.swap(manageSIDs);
    changeProfileSIDs_.swap(changeProfileSIDs);
}

// ---- TAbstractTestProgram

void TAbstractTestProgram::Initialize(TTestService& /*service*/, const TServiceContext& /*context*/)
{}
