#pragma once
// The client of the kernel's task channel: assigning tests, the lists of tasks and
// repositories, pausing and deleting tasks, and a test program handing a finished task's
// results to the kernel as an archive.

#include <memory>
#include <string>
#include <vector>

#include "mod/oxelSystem/Identifiers.h"
#include "mod/oxelSystem/NetSupport.h"
#include "mod/oxelSystem/Subjects.h"

class ToxArcTest;
class TStoredQuestion;
class ToxTestProfileCollection;
class TTaskDescriptorList;
class TRepositoryDescriptorList;

class ToxTaskClient : public ToxClient {
public:
    using ToxClient::ToxClient;

    // "CREATEARCTEST": the work, then its stored questions in list order.
    void CreateArcTest(const ToxArcTest& archive,
                       const std::vector<std::unique_ptr<TStoredQuestion>>& questions, TID taskID);
    // The profile a repository offers for one of its tests.
    std::unique_ptr<ToxTestProfileCollection> GetRepositoryTestProfileCollection(TID repositoryID,
                                                                                 TID testID);
    // The subjects the caller may assign tests to, appended to list; records read before a
    // bad one stay.
    void GetStudentInfo(TSubjectList& list);
    // profileBag: the bag of a profile collection replacing the test's own, or empty. Returns
    // the new task.
    TID AssignTest(TID testID, const TSIDArray& respondents, const std::string& profileBag);
    TID AssignTestFromRepository(TID repositoryID, TID testID, const TSIDArray& respondents);
    // asRespondent true: the tasks the caller takes; false: the tasks the caller manages.
    std::unique_ptr<TTaskDescriptorList> ListTasks(bool asRespondent);
    std::unique_ptr<TRepositoryDescriptorList> ListRepositories();
    // pause false resumes the task.
    void PauseTask(TID taskID, bool pause);
    void DeleteTask(TID taskID);

private:
    std::unique_ptr<TInputStream> Send(const std::string& command, TStream* request,
                                       const std::string& caption);
};
