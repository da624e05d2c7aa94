#pragma once
// The kernel's keeper of tasks: assigning a test to students places a test service on a node
// and records who may see, pause, delete and manage it; tasks are listed to teachers and
// students, published tests are offered from repositories, and a finished task's results are
// stored as archive objects before the task is removed. Everything runs in the request's
// transaction on the kernel thread; nothing is held between requests.

#include <string>
#include <vector>

#include "kernel/Subserver.h"
#include "mod/oxelScript/ScriptExecutor.h"
#include "mod/oxelSystem/Identifiers.h"

class TAccessToken;
class TInputStream;
class TStream;
class TToolBox;
class ToxTestProfileCollection;
class TRepositoryDescriptorList;
class TTaskDescriptorList;

// A caller holding this subject may assign tests and is offered the task manager.
inline constexpr TSID kTeachersRoleSID = 4;

inline constexpr char kTaskNotFoundMessage[] = "Работа не найдена.";
inline constexpr char kNoArchiveMessage[] = "Архив недоступен.";

// "<test name>", or "<test name> [<name>, <name>, ...]" when there are names.
std::string MakeTaskName(const std::string& testName, const std::vector<std::string>& names);

class TTaskManager : public TSubserver {
public:
    explicit TTaskManager(ToxKernel& kernel);
    ~TTaskManager() override;

    // The channel's commands (compared case-sensitively); "Неизвестная команда." otherwise.
    void Perform(const std::string& command, TInputStream& request, TStream& reply);

    // The subjects the caller may assign tests to, rosters replaced by their groups.
    TSIDArray GetAssignableSubjects();
    TID AssignTest(TID test, const TSIDArray& respondents, const std::string& profileBag);
    TID AssignTestFromRepository(TID repository, TID test, const TSIDArray& respondents);
    std::unique_ptr<ToxTestProfileCollection> GetRepositoryTestProfileCollection(TID repository,
                                                                                 TID test);
    std::unique_ptr<TRepositoryDescriptorList> ListRepositories();
    void ListTasks(bool asRespondent, TTaskDescriptorList& list);
    void PauseTask(TID task, bool pause);
    void DeleteTask(TID task);
    void CreateArcTest(TID task, const std::string& archiveBag,
                       const std::vector<std::string>& questionBags);
    // The caller's tools of the task manager, for the helper channel.
    void GetToolBox(TToolBox& toolBox);

    // Script modifiers of a teacher's profile are tried under these limits before the task
    // is placed; the engine's own limits unless a test sets others.
    void SetScriptLimits(const oxscript::TScriptLimits& limits) { scriptLimits_ = limits; }

private:
    struct TTaskLists;

    const TAccessToken& CallerToken() const;
    TID AssignTestInternal(const TSIDArray& respondents, TID test, const TTaskLists& lists,
                           const std::string& profileBag);
    // A profile collection bag of a teacher: its class, every profile's own checks, and a
    // trial run of each script modifier under the limits.
    void CheckProfileBag(const std::string& profileBag);
    void InsertTask(TID task, const std::string& testName, const TSIDArray& respondents);
    void InsertTaskACL(TID task, const TSIDArray& respondents, const TTaskLists& lists);
    std::vector<std::string> GetSubjectShortNames(const TSIDArray& sids);
    TSIDArray ReadSubjectRule(bool granted);
    void CheckAssignable(const TSIDArray& respondents);

    bool HasTaskRight(char letter, TID task);
    void CheckTaskRight(char letter, TID task);
    void CheckTaskExists(TID task);
    void DeleteTaskInternal(TID task);

    // The repositories the caller may assign from, in ID order; at most one with firstOnly.
    TIDArray ListRepositoryIDs(bool firstOnly);
    bool HasRepositoryRight(TID repository);
    // The repository's owner, 0 when it has no row.
    TSID GetRepositoryOwner(TID repository);
    void CheckRepositoryTest(TID repository, TID test);

    // The folders the assigner's tasks are archived into, in ID order.
    TIDArray GetArchiveFolders(TSID assigner);

    oxscript::TScriptLimits scriptLimits_;
};
