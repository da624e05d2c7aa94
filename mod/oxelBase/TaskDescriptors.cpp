/*
 * Writes task descriptors to a stream and reads them back, singly or as a counted list that owns
 * its entries. The stream holds bare values in a fixed order, so saving and loading must be
 * changed together. Reading fills a fresh object or vector and replaces the old contents only at
 * the end. Assign copies a list by the same route, so a field left out of the stream is lost there
 * too.
 */
#include "mod/oxelBase/TaskDescriptors.h"

#include "tech/core/MiscUtils.h"

// ---- TTaskDescriptor

std::string TTaskDescriptor::GetRespondentNamesAsString() const
{
    std::string text;
    for (size_t i = 0; i < RespondentNames.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += RespondentNames[i];
    }
    return text;
}

std::string TTaskDescriptor::GetTitle() const
{
    return Format("%s [%s]", TestName.c_str(), GetRespondentNamesAsString().c_str());
}

void TTaskDescriptor::SaveToStream(TStream& stream) const
{
    WriteStreamID(stream, TaskID);
    WriteStreamSizedString(stream, TestName);
    WriteStreamSizedStrings(stream, RespondentNames);
    WriteStreamSizedString(stream, AssignerLastName);
    WriteStreamSizedString(stream, AssignerFirstName);
    WriteStreamSizedString(stream, AssignerMiddleName);
    WriteStreamSizedString(stream, AssignerGroupName);
    WriteStreamDateTime(stream, AssignDate);
    Status.SaveData(stream);
}

void TTaskDescriptor::LoadFromStream(TInputStream& input)
{
    TTaskDescriptor read;
    read.TaskID = ReadInputID(input);
    read.TestName = input.ReadString();
    input.ReadStrings(read.RespondentNames);
    read.AssignerLastName = input.ReadString();
    read.AssignerFirstName = input.ReadString();
    read.AssignerMiddleName = input.ReadString();
    read.AssignerGroupName = input.ReadString();
    read.AssignDate = input.ReadDateTime();
    read.Status.LoadData(input);
    *this = std::move(read);
}

// ---- TTaskDescriptorList

TTaskDescriptor& TTaskDescriptorList::AddTask(std::unique_ptr<TTaskDescriptor> task)
{
    // The other methods dereference entries without a test, so null must not get in.
    OX_ASSERT(task != nullptr);
    tasks_.push_back(std::move(task));
    // The reference survives further additions, because the vector moves pointers and not
    // descriptors. Delete, Clear or a successful load ends it.
    return *tasks_.back();
}

void TTaskDescriptorList::Assign(const TTaskDescriptorList& other)
{
    if (&other == this)
        return;
    TFastMemoryStream stream;
    other.SaveToStream(stream);
    const int64_t size = stream.Size();
    // TInputStream takes its size as an Int32, so the cast below must not cut anything off.
    OX_ASSERT(size <= 0x7FFFFFFF);
    // Writing left the position at the end; reading has to start from the first byte.
    stream.SetPosition(0);
    TInputStream input(stream, static_cast<int32_t>(size));
    LoadFromStream(input);
}

void TTaskDescriptorList::Delete(int index)
{
    OX_ASSERT(index >= 0 && index < GetTaskCount());
    tasks_.erase(tasks_.begin() + index);
}

TTaskDescriptor& TTaskDescriptorList::GetTasks(int index) const
{
    OX_ASSERT(index >= 0 && index < GetTaskCount());
    return *tasks_[static_cast<size_t>(index)];
}

int TTaskDescriptorList::GetIndexByTaskID(TID taskID) const
{
    for (size_t i = 0; i < tasks_.size(); ++i)
        if (tasks_[i]->TaskID == taskID)
            return static_cast<int>(i);
    return -1;
}

void TTaskDescriptorList::SaveToStream(TStream& stream) const
{
    WriteStreamInteger(stream, GetTaskCount());
    for (const auto& task : tasks_)
        task->SaveToStream(stream);
}

void TTaskDescriptorList::LoadFromStream(TInputStream& input)
{
    const int32_t count = input.ReadInteger();
    // Nothing is reserved from the count: each descriptor takes at least 42 bytes, so a
    // false count fails as soon as the data ends.
    std::vector<std::unique_ptr<TTaskDescriptor>> read;
    for (int32_t i = 0; i < count; ++i) {
        auto task = std::make_unique<TTaskDescriptor>();
        task->LoadFromStream(input);
        read.push_back(std::move(task));
    }
    // The former descriptors leave with the local vector, so references obtained from GetTasks end
    // here.
    tasks_.swap(read);
}
