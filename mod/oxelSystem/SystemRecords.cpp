/*
 * Streams small records and guards the ranges of their values. Each LoadData reads fields in the
 * order its SaveData wrote them, into locals first, and assigns them after the last read has
 * succeeded.
 */
#include "mod/oxelSystem/SystemRecords.h"

#include "tech/core/Exceptions.h"
#include "tech/core/Streams.h"

void TVFSFileInfo::SaveData(TStream& s) const
{
    WriteStreamSizedString(s, Name);
    WriteStreamInteger(s, Size);
    WriteStreamSizedString(s, Hash);
}

void TVFSFileInfo::LoadData(TInputStream& input)
{
    std::string name = input.ReadString();
    const int32_t size = input.ReadInteger();
    std::string hash = input.ReadString();
    Name = std::move(name);
    Size = size;
    Hash = std::move(hash);
}

std::unique_ptr<TVFSFileInfo> TVFSFileInfo::Clone() const
{
    return std::make_unique<TVFSFileInfo>(*this);
}

void TServiceStatus::SaveData(TStream& s) const
{
    WriteStreamBoolean(s, Active);
    WriteStreamBoolean(s, Running);
}

void TServiceStatus::LoadData(TInputStream& input)
{
    const bool active = input.ReadBoolean();
    const bool running = input.ReadBoolean();
    Active = active;
    Running = running;
}

// Active is the wanted state and Running the reported one. Where they differ the text names the
// transition: active but not yet running gives "Запуск...".
std::string TServiceStatus::GetText() const
{
    if (Active)
        return Running ? "Выполняется" : "Запуск...";
    return Running ? "Приостановка..." : "Приостановлено";
}

void TPasswordSpec::SetPasswordLength(int32_t length)
{
    // Both ends are allowed: 0 and 50 pass, -1 and 51 fail.
    OX_ASSERT(length >= 0 && length <= kMaxPasswordLength);
    passwordLength_ = length;
}

// The reference points into the list, so it must not be kept across an Add or a LoadData.
const std::string& TToolBox::GetTools(int index) const
{
    OX_ASSERT(index >= 0 && index < GetToolCount());
    return tools_[static_cast<size_t>(index)];
}

void TToolBox::SaveData(TStream& s) const
{
    WriteStreamSizedStrings(s, tools_);
}

void TToolBox::LoadData(TInputStream& input)
{
    std::vector<std::string> tools;
    input.ReadStrings(tools);
    // Loading replaces the earlier tools instead of adding to them.
    tools_ = std::move(tools);
}
