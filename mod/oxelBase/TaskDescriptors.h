#pragma once
// Task descriptors: one line per task as the server lists the tasks to teachers, in the plain
// stream form (no format word) that travels in the task channel's replies.

#include <memory>
#include <string>
#include <vector>

#include "mod/oxelSystem/Identifiers.h"
#include "mod/oxelSystem/SystemRecords.h"
#include "tech/core/Streams.h"

class TTaskDescriptor {
public:
    TID TaskID = 0;  // the task's and its test service's identifier
    std::string TestName;
    std::vector<std::string> RespondentNames;  // users, groups and rosters assigned
    std::string AssignerLastName;
    std::string AssignerFirstName;
    std::string AssignerMiddleName;
    std::string AssignerGroupName;
    TDateTime AssignDate = 0;
    TServiceStatus Status;

    // The respondent names joined with ", ".
    std::string GetRespondentNamesAsString() const;
    // "<test name> [<respondents>]".
    std::string GetTitle() const;

    void SaveToStream(TStream& stream) const;
    // The descriptor is unchanged when the stream is refused.
    void LoadFromStream(TInputStream& input);
};

class TTaskDescriptorList {
public:
    TTaskDescriptorList() = default;
    TTaskDescriptorList(const TTaskDescriptorList&) = delete;
    TTaskDescriptorList& operator=(const TTaskDescriptorList&) = delete;

    TTaskDescriptor& AddTask(std::unique_ptr<TTaskDescriptor> task);
    // Copies the other list through its stream form.
    void Assign(const TTaskDescriptorList& other);
    void Clear() { tasks_.clear(); }
    void Delete(int index);  // 0..count-1, asserted
    int GetTaskCount() const { return static_cast<int>(tasks_.size()); }
    TTaskDescriptor& GetTasks(int index) const;  // 0..count-1, asserted
    // The first descriptor of the task, -1 when none.
    int GetIndexByTaskID(TID taskID) const;

    // An Int32 count, then each descriptor.
    void SaveToStream(TStream& stream) const;
    // A count of 0 or less gives an empty list; the list is unchanged when the stream is
    // refused.
    void LoadFromStream(TInputStream& input);

private:
    std::vector<std::unique_ptr<TTaskDescriptor>> tasks_;
};
