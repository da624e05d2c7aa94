/*
 * Checks the caller's rights, then turns a request into work on storage, services and the TM_
 * tables. Perform reads a command's arguments from the stream, calls one method and writes its
 * result. Both ways of assigning meet in AssignTestInternal, which places a service, copies the
 * test beneath it and records the task row with its rights; listing, pausing and deleting later
 * rely on those rows. CreateArcTest ends a task's life by storing its results first and deleting
 * the service object last. Rights come from rows holding a SID and a T or F flag, matched against
 * the SIDs of a token, and a denial outweighs a grant.
 */
#include "kernel/TaskManager.h"

#include <algorithm>

#include "kernel/AccountManager.h"
#include "kernel/Kernel.h"
#include "kernel/ServiceManager.h"
#include "kernel/Session.h"
#include "kernel/StorageManager.h"
#include "mod/oxelBase/GeneralModifiers.h"
#include "mod/oxelBase/Repository.h"
#include "mod/oxelBase/TaskDescriptors.h"
#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelBase/TestService.h"
#include "mod/oxelScript/PascalScriptVM.h"
#include "mod/oxelSystem/AccessTokens.h"
#include "mod/oxelSystem/AccountNames.h"
#include "mod/oxelSystem/Subjects.h"
#include "tech/bag/Bag.h"
#include "tech/core/Log.h"
#include "tech/core/SysUtils.h"
#include "tech/core/Utf8.h"
#include "tech/db/DBError.h"
#include "tech/db/DBQuery.h"

namespace {

// Compared with the class in a stored object's header before a test is assigned; the name below is
// compared with the class a profile bag declares.
constexpr char kTestClassName[] = "oxTest";
constexpr char kProfileCollectionClassName[] = "oxTestProfileCollection";

// A failed insert that names an unknown subject or a vanished object refuses the command.
template <typename TInsert>
void InsertOrDeny(TInsert insert)
{
    try {
        insert();
    } catch (const EDatabaseError& e) {
        // Just the foreign key code becomes a refusal. Other database errors are rethrown
        // unchanged, so a real failure is not mistaken for missing rights.
        if (e.HasCode(kDBForeignKeyViolation))
            throw CreateAccessDeniedException();
        throw;
    }
}

// The rights rule of the task tables: rows of one object and letter, read in GRANTED order
// ("F" first); the first row of one of the token's SIDs decides.
bool FirstRowGrants(TDBQuery& query, const TSIDArray& sids)
{
    // The query must sort by GRANTED, because F sorts before T. With SIDs {7, 9} and the rows (9,
    // F), (7, T), the row of 9 is met first and the answer is false. When no row matches, the
    // right is not granted.
    for (query.Open(); !query.Eof(); query.Next())
        if (SIDArrayContains(sids, query.Field(0).AsInt64()))
            return query.Field(1).AsString() == "T";
    return false;
}

// The objects whose first row among the token's SIDs grants; the query yields object, SID
// and GRANTED, ordered by object and GRANTED.
TIDArray ObjectsFirstRowGrants(TDBQuery& query, const TSIDArray& sids, bool firstOnly)
{
    // The result keeps the query's object order, and an object without a matching row is left out,
    // just like a denied one.
    TIDArray objects;
    TID current = 0;
    bool decided = false;
    for (query.Open(); !query.Eof(); query.Next()) {
        const TID object = query.Field(0).AsInt64();
        // A new object ID clears the decision, so the rows of one object must be adjacent; without
        // the ordering by object, an object could be decided twice.
        if (object != current) {
            current = object;
            decided = false;
        }
        // The first matching row settles the object and its later rows are skipped. With SIDs {7,
        // 9}, the rows (5, 9, F), (5, 7, T), (6, 7, T) deny object 5 and grant object 6, giving
        // {6}.
        if (decided || !SIDArrayContains(sids, query.Field(1).AsInt64()))
            continue;
        decided = true;
        if (query.Field(2).AsString() == "T") {
            objects.push_back(object);
            if (firstOnly)
                break;
        }
    }
    // With firstOnly the loop can stop before the last row, so the query is closed here for both
    // ways out.
    query.Close();
    return objects;
}

// Reads back the texts that JoinLines stores. "a\r\nb\n" gives "a" and "b": the carriage return is
// dropped and a final line break adds no empty line. An empty text gives no lines, while a blank
// line in the middle is kept as an empty string.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// Line breaks go between the items and not after the last one, so two names give one break and an
// empty list gives an empty text.
std::string JoinLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            text += "\n";
        text += lines[i];
    }
    return text;
}

// The class a bag names; a bag without a readable header is a bad argument.
std::string BagFormat(const std::string& bag)
{
    // Looks at the declared class without loading the object, so callers can refuse a bag of
    // another class before reading it into a typed object.
    try {
        return TBagReader::PeekFormatOfString(bag);
    } catch (const Exception&) {
        throw CreateBadArgumentException();
    }
}

}  // namespace

// Names both the placed service and, later, the archive object, so a change of this format shows
// in both places. For "Algebra" with Ivanov and Petrov it gives "Algebra [Ivanov, Petrov]".
std::string MakeTaskName(const std::string& testName, const std::vector<std::string>& names)
{
    if (names.empty())
        return testName;
    std::string joined;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            joined += ", ";
        joined += names[i];
    }
    return testName + " [" + joined + "]";
}

// The SIDs that receive each kind of right over a new task. Both assigning methods fill it by
// position, so reordering the fields would silently hand rights to the wrong subjects.
struct TTaskManager::TTaskLists {
    TSIDArray Manage;
    TSIDArray ChangeProfile;
    TSIDArray Pause;
    TSIDArray Delete;
};

TTaskManager::TTaskManager(ToxKernel& kernel) : TSubserver(kernel) {}

TTaskManager::~TTaskManager() = default;

const TAccessToken& TTaskManager::CallerToken() const
{
    return Session().AccessToken();
}

void TTaskManager::Perform(const std::string& command, TInputStream& request, TStream& reply)
{
    if (command == "ASSIGNTEST") {
        // Each argument is read into its own variable first. C++ leaves the evaluation order of
        // call arguments open, so reading inside the call could take the fields from the stream in
        // the wrong order.
        const TID test = ReadInputID(request);
        const TSIDArray respondents = ReadInputSIDs(request);
        const std::string profileBag = request.ReadString();
        WriteStreamID(reply, AssignTest(test, respondents, profileBag));
    } else if (command == "GETSTUDENTINFO") {
        const TSubjectList infos =
            Kernel().AccountManager().GetSubjectInfos(GetAssignableSubjects());
        // The count goes first, since the records that follow carry no end mark of their own here.
        WriteStreamInteger(reply, static_cast<int32_t>(infos.size()));
        for (const auto& info : infos)
            info->SaveData(reply);
    } else if (command == "CREATEARCTEST") {
        const TID task = ReadInputID(request);
        const int32_t count = request.ReadInteger();
        // A negative count would skip the loop below and pass for an archive without questions.
        if (count < 0)
            throw CreateBadArgumentException();
        const std::string archiveBag = request.ReadString();
        // Each bag consumes its bytes, so a count larger than the request fails when they
        // run out instead of reserving anything.
        std::vector<std::string> questionBags;
        for (int32_t i = 0; i < count; ++i)
            questionBags.push_back(request.ReadString());
        CreateArcTest(task, archiveBag, questionBags);
    } else if (command == "ASSIGNTESTFROMREPOSITORY") {
        const TID repository = ReadInputID(request);
        const TID test = ReadInputID(request);
        const TSIDArray respondents = ReadInputSIDs(request);
        WriteStreamID(reply, AssignTestFromRepository(repository, test, respondents));
    } else if (command == "GETREPOSITORYTESTPROFILECOLLECTION") {
        const TID repository = ReadInputID(request);
        const TID test = ReadInputID(request);
        AppendObjectToStream(*GetRepositoryTestProfileCollection(repository, test), reply);
    } else if (command == "LISTREPOSITORIES") {
        AppendObjectToStream(*ListRepositories(), reply);
    } else if (command == "LISTTASKS") {
        // The flag selects which rights are looked up, respondent or manager; it grants nothing by
        // itself.
        const bool asRespondent = request.ReadBoolean();
        TTaskDescriptorList list;
        ListTasks(asRespondent, list);
        list.SaveToStream(reply);
    } else if (command == "PAUSETASK") {
        const TID task = ReadInputID(request);
        const bool pause = request.ReadBoolean();
        PauseTask(task, pause);
    } else if (command == "DELETETASK") {
        DeleteTask(ReadInputID(request));
    } else {
        throw CreateUnknownCommandException();
    }
}

// Subjects --------------------------------------------------------------------------------

TSIDArray TTaskManager::ReadSubjectRule(bool granted)
{
    // Fetches the rows with the wanted flag and matches them to the caller's SIDs in code. A
    // master reached through two of the caller's SIDs is kept once. Rosters are expanded at the
    // end, so the granted and denied lists are later compared as groups.
    const TSIDArray sids = CallerToken().GetSIDArray();
    auto query = NewQuery();
    query->SetSQL("SELECT MASTER_SID, SID FROM TM_SUBJECT_ACL WHERE ACCESS_RIGHT = 'A' AND "
                  "GRANTED = :GRANTED ORDER BY MASTER_SID");
    query->Param("GRANTED").SetString(granted ? "T" : "F");
    TSIDArray masters;
    for (query->Open(); !query->Eof(); query->Next()) {
        const TSID master = query->Field(0).AsInt64();
        if (SIDArrayContains(sids, query->Field(1).AsInt64()) && !SIDArrayContains(masters, master))
            masters.push_back(master);
    }
    return Kernel().AccountManager().ExpandRostersToGroups(masters);
}

TSIDArray TTaskManager::GetAssignableSubjects()
{
    // A denial wins whichever of the caller's SIDs it came through. If the grants expand to {10,
    // 11, 12} and the denials to {11}, the result is {10, 12}. The subtraction comes after the
    // expansion, so a denied group is also removed when it was granted through a roster. Repeats
    // are dropped because different masters can lead to the same group.
    const TSIDArray granted = ReadSubjectRule(true);
    const TSIDArray denied = ReadSubjectRule(false);
    return EliminateDuplicateSIDs(SIDArraySubtract(granted, denied));
}

void TTaskManager::CheckAssignable(const TSIDArray& respondents)
{
    // An empty list contains nobody for the membership test below to reject, so it is refused
    // first.
    if (respondents.empty())
        throw CreateAccessDeniedException();
    // InsertTaskACL writes one respondent row per entry without removing repeats, so the list has
    // to be distinct by then.
    CheckNoDuplicateSIDs(respondents);
    if (!SIDArrayContainsArray(GetAssignableSubjects(), respondents))
        throw CreateAccessDeniedException();
}

std::vector<std::string> TTaskManager::GetSubjectShortNames(const TSIDArray& sids)
{
    std::vector<std::string> names;
    for (const auto& info : Kernel().AccountManager().GetSubjectInfos(sids))
        names.push_back(info->GetShortName());
    return names;
}

// Assignment ------------------------------------------------------------------------------

TID TTaskManager::AssignTest(TID test, const TSIDArray& respondents, const std::string& profileBag)
{
    const TAccessToken& token = CallerToken();
    // Assigning directly takes three things: the supervisor's or teachers' standing, respondents
    // within the caller's subject rule, and the caller's own full read access to the test.
    // Assigning from a repository asks for neither the role nor this read access.
    if (!token.IsSupervisor() && !token.ContainsSID(kTeachersRoleSID))
        throw CreateAccessDeniedException();
    CheckAssignable(respondents);
    Kernel().StorageManager().CheckFullReadAccess(token, test);
    const TSIDArray self{token.GetUserSID()};
    // The caller alone gets the four kinds of right over the task.
    return AssignTestInternal(respondents, test, TTaskLists{self, self, self, self}, profileBag);
}

TID TTaskManager::AssignTestFromRepository(TID repository, TID test, const TSIDArray& respondents)
{
    // Must precede GetRepositoryOwner below: it refuses a repository without an owner row, so the
    // owner used for the rights is not 0.
    CheckRepositoryTest(repository, test);
    CheckAssignable(respondents);
    const TSID caller = CallerToken().GetUserSID();
    const TSID owner = GetRepositoryOwner(repository);
    // Caller and owner share managing and pausing, while changing the profile and deleting stay
    // with the owner. With caller 12 and owner 40 the shared list is {12, 40}; when the owner
    // assigns from his own repository it shrinks to one entry, which keeps InsertTaskACL from
    // writing the pause row twice. The empty profile bag leaves the copied test's profiles alone.
    const TSIDArray both = EliminateDuplicateSIDs(TSIDArray{caller, owner});
    return AssignTestInternal(respondents, test, TTaskLists{both, {owner}, both, {owner}}, {});
}

void TTaskManager::CheckProfileBag(const std::string& profileBag)
{
    // The class is compared before the bag is read into a collection, so a bag of another class is
    // refused as a bad argument.
    if (!AnsiSameText(BagFormat(profileBag), kProfileCollectionClassName))
        throw CreateBadArgumentException();
    ToxTestProfileCollection profiles;
    ReadObjectFromString(profileBag, profiles);
    for (int i = 0; i < profiles.GetProfileCount(); ++i) {
        const ToxTestProfile& profile = profiles.Profiles(i);
        profile.Check();
        const ToxModifierList& modifiers = profile.GetModifierList();
        for (int m = 0; m < modifiers.GetModifierCount(); ++m) {
            // Modifiers of other kinds have no script to try and are passed over.
            const auto* script = dynamic_cast<const ToxmodScript*>(&modifiers.GetModifiers(m));
            if (!script)
                continue;
            // The students' runs use the same engine and limits; a script that breaks them
            // is refused now, with its profile named, rather than at every student's start.
            try {
                const ToxPascalScriptVM engine;
                const std::unique_ptr<ToxCompiledScript> compiled =
                    engine.Compile(script->GetScriptLines());
                // Each script starts with a fresh variable list, so one trial cannot depend on
                // values left by the previous script.
                ToxVarList vars;
                ToxPascalScriptVM::ExecuteWithLimits(*compiled, vars, scriptLimits_);
            } catch (const Exception& e) {
                // Compile errors and run errors both land here. The new exception keeps the
                // message and adds the profile's title, but not the original exception type.
                throw Exception(Format("Профиль \"%s\": %s", profile.GetFriendlyTitle().c_str(),
                                       e.Message().c_str()));
            }
        }
    }
}

TID TTaskManager::AssignTestInternal(const TSIDArray& respondents, TID test,
                                     const TTaskLists& lists, const std::string& profileBag)
{
    TStorageManager& storage = Kernel().StorageManager();
    TServiceManager& services = Kernel().ServiceManager();
    // The header supplies three things used further on: the class to verify, the name for the
    // task, and the container the copy is made from.
    const std::optional<ToxHeader> header = storage.GetHeader(test);
    if (!header)
        throw CreateObjectNotFoundException();
    if (!AnsiSameText(header->ClassName, kTestClassName))
        throw CreateBadArgumentException();
    // Runs before anything is placed, so a rejected profile or script stops the assignment while
    // storage is still untouched. An empty bag means that the caller sent no profiles.
    if (!profileBag.empty())
        CheckProfileBag(profileBag);
    const std::string& testName = header->Name;

    TTestService service;
    service.SetOriginalTestID(test);
    service.SetOriginalTestName(testName);
    service.SetRespondSIDs(respondents);
    service.SetManageSIDs(lists.Manage);
    service.SetChangeProfileSIDs(lists.ChangeProfile);
    // The service object comes first because the rest hangs on its ID: the copied test lies under
    // it, and the rights and table rows refer to it. The ID is therefore read from the descriptor
    // after this call.
    services.PlaceService(service, MakeTaskName(testName, GetSubjectShortNames(respondents)), true);
    const TID task = service.ID;

    // The task gets its own copy of the test, stored in the service object under a fixed name
    // instead of the original's; the original name is kept in the service's fields and in the task
    // row.
    const std::vector<std::string> copyName{TTestService::GetStandardTestName()};
    const TID copy =
        storage.CopyObjectsInternal(TIDArray{test}, false, &copyName, task, header->ContainerID)
            .front();
    if (!profileBag.empty()) {
        const std::string profilesName = ToxTestProfileCollection::GetStandardName();
        // The copy may already have a profile collection under the standard name. It is deleted
        // before the sent one is created, as both would otherwise claim the same name in the same
        // container.
        if (const TID old = storage.FindChildByName(profilesName, copy); old != 0)
            storage.DeleteObjectsInternal(TIDArray{old}, false, copy);
        storage.CreateObjectInternal(profilesName, profileBag, false, copy);
    }
    // The lists overlap, for example when one teacher both manages and changes the profile, hence
    // the removal of repeats. The pause and delete lists are not joined here; both assigning
    // methods put those SIDs into Manage as well. A new caller that breaks this would leave such a
    // SID without the service right.
    services.GrantServiceRights("L", true,
                                EliminateDuplicateSIDs(JoinSIDArrays(
                                    JoinSIDArrays(respondents, lists.Manage), lists.ChangeProfile)),
                                task);
    InsertOrDeny([&] { InsertTask(task, testName, respondents); });
    InsertOrDeny([&] { InsertTaskACL(task, respondents, lists); });
    return task;
}

void TTaskManager::InsertTask(TID task, const std::string& testName, const TSIDArray& respondents)
{
    const TAccessToken& token = CallerToken();
    TAccountManager& accounts = Kernel().AccountManager();
    const TSID user = token.GetUserSID();
    // Names are stored as text at the moment of assigning. ListTasks and CreateArcTest read them
    // from the row, so a later renaming of an account does not alter existing tasks.
    std::string last, first, middle;
    ParseUserName(accounts.GetSubjectInfo(user)->Name, last, first, middle);
    const std::string groupName =
        token.GetHasGroupSID() ? accounts.GetSubjectInfo(token.GetGroupSID())->Name : "";
    // The service object must already exist: its creation date becomes the assign date, so the
    // task row and the object agree on the time.
    const std::optional<ToxHeader> service = Kernel().StorageManager().GetHeader(task);
    OX_ASSERT(service.has_value());

    auto insert = NewQuery();
    insert->SetSQL("INSERT INTO TM_TASKS (ID, ASSIGNER_USER_SID, ASSIGNER_LAST_NAME, "
                   "ASSIGNER_FIRST_NAME, ASSIGNER_MIDDLE_NAME, ASSIGNER_GROUP_NAME, ASSIGN_DATE, "
                   "TEST_NAME, RESPONDENT_NAMES) VALUES (:ID, :USER, :LAST, :FIRST, :MIDDLE, "
                   ":GRP, :ASSIGNED, :TEST, :NAMES)");
    insert->Param("ID").SetInt64(task);
    insert->Param("USER").SetInt64(user);
    insert->Param("LAST").SetString(last);
    insert->Param("FIRST").SetString(first);
    insert->Param("MIDDLE").SetString(middle);
    insert->Param("GRP").SetString(groupName);
    insert->Param("ASSIGNED").SetDateTime(service->CreateDate);
    insert->Param("TEST").SetString(testName);
    // One name per line in a single column; ListTasks and CreateArcTest take it apart again with
    // SplitLines.
    insert->Param("NAMES").SetString(JoinLines(GetSubjectShortNames(respondents)));
    insert->ExecSQL();
}

void TTaskManager::InsertTaskACL(TID task, const TSIDArray& respondents, const TTaskLists& lists)
{
    auto insert = NewQuery();
    insert->SetSQL("INSERT INTO TM_TASK_ACL (TASK_ID, SID, ACCESS_RIGHT, GRANTED) "
                   "VALUES (:ID, :SID, :RIGHT, 'T')");
    // One statement serves all the rows, with its parameters set anew each time. Assigning writes
    // grants only, as GRANTED is fixed to T in the statement.
    auto grant = [&](const TSIDArray& sids, const char* letter) {
        for (const TSID sid : sids) {
            insert->Param("ID").SetInt64(task);
            insert->Param("SID").SetInt64(sid);
            insert->Param("RIGHT").SetString(letter);
            insert->ExecSQL();
        }
    };
    grant(respondents, "R");
    // C is the letter ListTasks looks up for the manager's view, so it goes to the union of the
    // four lists: whoever may pause or delete a task also sees it. With caller 12 and owner 40
    // from a repository, C and P go to both and D to 40 alone.
    grant(EliminateDuplicateSIDs(JoinSIDArrays(
              JoinSIDArrays(JoinSIDArrays(lists.Manage, lists.ChangeProfile), lists.Pause),
              lists.Delete)),
          "C");
    grant(lists.Pause, "P");
    grant(lists.Delete, "D");
}

// Tasks -----------------------------------------------------------------------------------

bool TTaskManager::HasTaskRight(char letter, TID task)
{
    const TAccessToken& token = CallerToken();
    // A supervisor passes without a look at the table, even for a task that does not exist. That
    // is why the callers check existence separately.
    if (token.IsSupervisor())
        return true;
    auto query = NewQuery();
    query->SetSQL("SELECT SID, GRANTED FROM TM_TASK_ACL WHERE TASK_ID = :ID AND "
                  "ACCESS_RIGHT = :RIGHT ORDER BY GRANTED");
    query->Param("ID").SetInt64(task);
    query->Param("RIGHT").SetString(std::string(1, letter));
    return FirstRowGrants(*query, token.GetSIDArray());
}

void TTaskManager::CheckTaskRight(char letter, TID task)
{
    if (!HasTaskRight(letter, task))
        throw CreateAccessDeniedException();
}

void TTaskManager::CheckTaskExists(TID task)
{
    auto query = NewQuery();
    query->SetSQL("SELECT ID FROM TM_TASKS WHERE ID = :ID");
    query->Param("ID").SetInt64(task);
    query->Open();
    if (query->Eof())
        throw Exception(kTaskNotFoundMessage);
}

void TTaskManager::ListTasks(bool asRespondent, TTaskDescriptorList& list)
{
    const TAccessToken& token = CallerToken();
    const bool everything = !asRespondent && token.IsSupervisor();
    auto query = NewQuery();
    // The supervisor's query puts the constants 0 and T where the other query has the SID and
    // GRANTED, so one loop reads both by the same column numbers. A supervisor listing as a
    // respondent goes through the rights rows like everybody else.
    if (everything)
        query->SetSQL("SELECT T.ID, 0, 'T', T.TEST_NAME, T.RESPONDENT_NAMES, "
                      "T.ASSIGNER_LAST_NAME, T.ASSIGNER_FIRST_NAME, T.ASSIGNER_MIDDLE_NAME, "
                      "T.ASSIGNER_GROUP_NAME, T.ASSIGN_DATE FROM TM_TASKS T ORDER BY T.ID DESC");
    else
        query->SetSQL("SELECT T.ID, A.SID, A.GRANTED, T.TEST_NAME, T.RESPONDENT_NAMES, "
                      "T.ASSIGNER_LAST_NAME, T.ASSIGNER_FIRST_NAME, T.ASSIGNER_MIDDLE_NAME, "
                      "T.ASSIGNER_GROUP_NAME, T.ASSIGN_DATE FROM TM_TASK_ACL A JOIN TM_TASKS T "
                      "ON T.ID = A.TASK_ID WHERE A.ACCESS_RIGHT = :RIGHT "
                      "ORDER BY T.ID DESC, A.GRANTED");
    // The parameter exists only in the second statement.
    if (!everything)
        query->Param("RIGHT").SetString(asRespondent ? "R" : "C");
    const TSIDArray sids = token.GetSIDArray();
    TIDArray ids;
    TID current = 0;
    bool decided = false;
    for (query->Open(); !query->Eof(); query->Next()) {
        const TID task = query->Field(0).AsInt64();
        // Rows of one task are adjacent and sorted F before T, so the first row matching the
        // caller decides, and a task matched through several SIDs is listed once.
        if (task != current) {
            current = task;
            decided = false;
        }
        if (decided || (!everything && !SIDArrayContains(sids, query->Field(1).AsInt64())))
            continue;
        decided = true;
        if (query->Field(2).AsString() != "T")
            continue;
        auto descriptor = std::make_unique<TTaskDescriptor>();
        descriptor->TaskID = task;
        descriptor->TestName = query->Field(3).AsString();
        // A respondent gets the task's ID and test name, and below its status; the other
        // respondents and the assigner are left unfilled.
        if (!asRespondent) {
            descriptor->RespondentNames = SplitLines(query->Field(4).AsString());
            descriptor->AssignerLastName = query->Field(5).AsString();
            descriptor->AssignerFirstName = query->Field(6).AsString();
            descriptor->AssignerMiddleName = query->Field(7).AsString();
            descriptor->AssignerGroupName = query->Field(8).AsString();
            descriptor->AssignDate = query->Field(9).AsDateTime();
        }
        // The ID and its descriptor are added together, so position i means the same task in both
        // lists, and the statuses requested from the IDs are matched by that position.
        ids.push_back(task);
        list.AddTask(std::move(descriptor));
    }
    query->Close();

    std::vector<TServiceStatus> statuses;
    Kernel().ServiceManager().GetServiceStatus(ids, statuses);
    // A student sees only what he can take now: a paused task is gone for him at once, even
    // before its node has stopped it.
    for (int i = list.GetTaskCount() - 1; i >= 0; --i) {
        // Going from the end keeps the positions matched while entries are deleted: removing entry
        // 2 of three leaves 0 and 1 where their statuses expect them. Going forward would shift
        // later tasks onto the wrong status.
        const TServiceStatus& status = statuses[static_cast<size_t>(i)];
        if (asRespondent && !(status.Active && status.Running))
            list.Delete(i);
        else
            list.GetTasks(i).Status = status;
    }
}

void TTaskManager::PauseTask(TID task, bool pause)
{
    // The right is checked before existence. An ordinary caller is refused for an unknown task
    // because it has no rows, while a supervisor gets past this and is told that the task was not
    // found.
    CheckTaskRight('P', task);
    CheckTaskExists(task);
    // The service manager takes the running state, so the flag is inverted: pause true sends
    // false. A false result is reported as a missing task.
    if (!Kernel().ServiceManager().SetServiceState(task, !pause))
        throw Exception(kTaskNotFoundMessage);
}

void TTaskManager::DeleteTask(TID task)
{
    // The right is checked here and not in DeleteTaskInternal, because CreateArcTest also deletes
    // through that method after checks of its own.
    CheckTaskRight('D', task);
    DeleteTaskInternal(task);
}

void TTaskManager::DeleteTaskInternal(TID task)
{
    CheckTaskExists(task);
    TStorageManager& storage = Kernel().StorageManager();
    // Deletion needs the container of the object, which the header gives. A task row is expected
    // to have its service object, so a missing header is an assertion and not an error for the
    // user.
    const std::optional<ToxHeader> header = storage.GetHeader(task);
    OX_ASSERT(header.has_value());
    // The task's rows and rights go with the service object (the database's cascade).
    storage.DeleteObjectsInternal(TIDArray{task}, false, header->ContainerID);
}

// Repositories ----------------------------------------------------------------------------

TIDArray TTaskManager::ListRepositoryIDs(bool firstOnly)
{
    const TAccessToken& token = CallerToken();
    auto query = NewQuery();
    if (token.IsSupervisor()) {
        query->SetSQL("SELECT ID FROM TM_REPOSITORIES ORDER BY ID");
        TIDArray ids;
        // The stop condition is tested before each row is added, so firstOnly ends the loop once
        // one ID is held. Without it the whole table is read.
        for (query->Open(); !query->Eof() && !(firstOnly && !ids.empty()); query->Next())
            ids.push_back(query->Field(0).AsInt64());
        return ids;
    }
    query->SetSQL("SELECT REPOSITORY_ID, SID, GRANTED FROM TM_REPOSITORY_ACL WHERE "
                  "ACCESS_RIGHT = 'A' ORDER BY REPOSITORY_ID, GRANTED");
    // Uses the same F-first rule as HasRepositoryRight, so a repository that is listed for a
    // caller also passes that check.
    return ObjectsFirstRowGrants(*query, token.GetSIDArray(), firstOnly);
}

bool TTaskManager::HasRepositoryRight(TID repository)
{
    const TAccessToken& token = CallerToken();
    if (token.IsSupervisor())
        return true;
    auto query = NewQuery();
    query->SetSQL("SELECT SID, GRANTED FROM TM_REPOSITORY_ACL WHERE REPOSITORY_ID = :ID AND "
                  "ACCESS_RIGHT = 'A' ORDER BY GRANTED");
    query->Param("ID").SetInt64(repository);
    return FirstRowGrants(*query, token.GetSIDArray());
}

TSID TTaskManager::GetRepositoryOwner(TID repository)
{
    auto query = NewQuery();
    query->SetSQL("SELECT OWNER_USER_SID FROM TM_REPOSITORIES WHERE ID = :ID");
    query->Param("ID").SetInt64(repository);
    query->Open();
    return query->Eof() ? 0 : query->Field(0).AsInt64();
}

void TTaskManager::CheckRepositoryTest(TID repository, TID test)
{
    // The conditions form a chain: the caller's right to the repository, an existing owner and a
    // readable bag, the test enabled in it, and the owner's access to the test. A supervisor
    // passes the first step even for an unknown ID, and the owner test then stops him.
    if (!HasRepositoryRight(repository))
        throw CreateAccessDeniedException();
    TStorageManager& storage = Kernel().StorageManager();
    const TSID owner = GetRepositoryOwner(repository);
    TFastMemoryStream bag;
    if (owner == 0 || !storage.ReadObjectBag(repository, bag))
        throw CreateAccessDeniedException();
    TRepository collection;
    try {
        ReadObjectFromString(bag.ToString(), collection);
    } catch (const Exception&) {
        throw CreateAccessDeniedException();
    }
    if (!collection.IsTestEnabled(test))
        throw CreateAccessDeniedException();
    TAccessToken ownerToken;
    try {
        // The owner's token is used, not the caller's. The caller may lack access to the test
        // itself, and once the owner loses full read access the test can no longer be assigned
        // from the repository.
        ownerToken = Kernel().AccountManager().GetAccessToken(owner);
    } catch (const Exception&) {
        throw CreateAccessDeniedException();
    }
    storage.CheckFullReadAccess(ownerToken, test);
}

std::unique_ptr<ToxTestProfileCollection>
TTaskManager::GetRepositoryTestProfileCollection(TID repository, TID test)
{
    CheckRepositoryTest(repository, test);
    TStorageManager& storage = Kernel().StorageManager();
    auto profiles = std::make_unique<ToxTestProfileCollection>();
    if (const TID child =
            storage.FindChildByName(ToxTestProfileCollection::GetStandardName(), test);
        child != 0) {
        TFastMemoryStream bag;
        const bool found = storage.ReadObjectBag(child, bag);
        OX_ASSERT(found);
        const std::string bytes = bag.ToString();
        if (!AnsiSameText(BagFormat(bytes), kProfileCollectionClassName))
            throw CreateBadArgumentException();
        ReadObjectFromString(bytes, *profiles);
        // Trims from the end so that the first stored profile survives: with three profiles, index
        // 2 goes and then index 1.
        while (profiles->GetProfileCount() > 1)
            profiles->DeleteProfile(profiles->GetProfileCount() - 1);
    }
    // Covers both a test without a stored collection and a stored one that is empty; either way
    // the caller receives a profile with the default settings.
    if (profiles->GetProfileCount() == 0) {
        ToxTestProfile standard;
        standard.InitializeWithDefaults();
        profiles->AddProfile(standard);
    }
    return profiles;
}

std::unique_ptr<TRepositoryDescriptorList> TTaskManager::ListRepositories()
{
    TStorageManager& storage = Kernel().StorageManager();
    auto list = std::make_unique<TRepositoryDescriptorList>();
    for (const TID id : ListRepositoryIDs(false)) {
        TFastMemoryStream bag;
        const bool found = storage.ReadObjectBag(id, bag);
        OX_ASSERT(found);
        TRepository collection;
        ReadObjectFromString(bag.ToString(), collection);
        auto descriptor = std::make_unique<TRepositoryDescriptor>();
        descriptor->ID = id;
        descriptor->Name = storage.GetObjectName(id);
        const TSID owner = GetRepositoryOwner(id);
        // The entries below are judged by the owner's access, so there is nothing to judge them by
        // when the owner is unknown.
        if (owner == 0)
            throw CreateAccessDeniedException();
        const TAccessToken ownerToken = Kernel().AccountManager().GetAccessToken(owner);
        for (int i = 0; i < collection.GetItemCount(); ++i) {
            const TRepositoryItem& item = collection.GetItems(i);
            if (!item.GetEnabled())
                continue;
            const std::string name = storage.GetObjectName(item.GetTestID());
            // Entries whose test yields no name or is not fully readable by the owner are left
            // out. Together with the enabled flag this follows the conditions of
            // CheckRepositoryTest, so the list does not offer what an assignment would refuse.
            if (name.empty() || !storage.HasFullReadAccess(ownerToken, item.GetTestID()))
                continue;
            descriptor->AddItem(
                std::make_unique<TRepositoryItemDescriptor>(item.GetTestID(), name));
        }
        // A repository with nothing left to offer is dropped from the list, although the caller
        // has the right to it.
        if (descriptor->GetItemCount() > 0)
            list->AddRepository(std::move(descriptor));
    }
    return list;
}

// Archives --------------------------------------------------------------------------------

TIDArray TTaskManager::GetArchiveFolders(TSID assigner)
{
    // Built for the assigner, because the request to archive comes from another caller. There is
    // no shortcut for a supervisor here: he too needs granting rows to have archive folders.
    const TAccessToken token = Kernel().AccountManager().GetAccessToken(assigner);
    auto query = NewQuery();
    query->SetSQL("SELECT ARCHIVE_ID, SID, GRANTED FROM TM_ARCHIVE_ACL WHERE ACCESS_RIGHT = 'A' "
                  "ORDER BY ARCHIVE_ID, GRANTED");
    return ObjectsFirstRowGrants(*query, token.GetSIDArray(), false);
}

void TTaskManager::CreateArcTest(TID task, const std::string& archiveBag,
                                 const std::vector<std::string>& questionBags)
{
    TSID assigner = 0;
    TDateTime assigned = 0;
    std::string testName, respondentNames;
    {
        // The row is read up front, since its assigner, date and names are needed for the archive
        // and the row disappears with the task at the end.
        auto query = NewQuery();
        query->SetSQL("SELECT ASSIGNER_USER_SID, ASSIGN_DATE, TEST_NAME, RESPONDENT_NAMES FROM "
                      "TM_TASKS WHERE ID = :ID");
        query->Param("ID").SetInt64(task);
        query->Open();
        if (query->Eof())
            throw CreateAccessDeniedException();
        assigner = query->Field(0).AsInt64();
        assigned = query->Field(1).AsDateTime();
        testName = query->Field(2).AsString();
        respondentNames = query->Field(3).AsString();
    }
    TServiceManager& services = Kernel().ServiceManager();
    TStorageManager& storage = Kernel().StorageManager();
    // The caller is judged by full read access to the node the task is placed on, not by a letter
    // in the task's rights rows. Node 0 stands for no placement and is refused.
    const TID node = services.GetServiceNodeID(task);
    if (node == 0 || !storage.HasFullReadAccess(CallerToken(), node))
        throw CreateAccessDeniedException();
    std::vector<TServiceStatus> status;
    services.GetServiceStatus(TIDArray{task}, status);
    if (!status.front().Active)
        throw CreateAccessDeniedException();

    // Joins the first ten characters of the formatted assign time and the task name built from the
    // stored names, as in "<ten characters>, Algebra [Ivanov, Petrov]".
    const std::string name = Format("%s, %s", FormatLogTime(assigned).substr(0, 10).c_str(),
                                    MakeTaskName(testName, SplitLines(respondentNames)).c_str());
    const TIDArray folders = GetArchiveFolders(assigner);
    // Thrown before anything is created or deleted, so a task whose assigner has no archive folder
    // keeps its service and rows.
    if (folders.empty())
        throw Exception(kNoArchiveMessage);

    TID archive = 0;
    for (const TID folder : folders) {
        // Asked for each folder separately, because a name that is free in one may be taken in
        // another.
        const std::string unique = storage.MakeUniqueName(name, folder);
        // The first folder gets the real objects and the others get copies. For folders {3, 8, 9}
        // the archive is created in 3 and copied from there to 8 and 9. The questions are stored
        // under it as "0", "1" and so on in request order, before the first copy is made, so that
        // the copies can include them.
        if (archive == 0) {
            archive = storage.CreateObjectInternal(unique, archiveBag, false, folder).ID;
            for (size_t i = 0; i < questionBags.size(); ++i)
                storage.CreateObjectInternal(std::to_string(i), questionBags[i], false, archive);
            continue;
        }
        const std::vector<std::string> names{unique};
        storage.CopyObjectsInternal(TIDArray{archive}, false, &names, folder, folders.front());
    }
    // Comes last, so an error while storing the results leaves this method before the task is
    // deleted.
    DeleteTaskInternal(task);
}

// Tools -----------------------------------------------------------------------------------

void TTaskManager::GetToolBox(TToolBox& toolBox)
{
    const TAccessToken& token = CallerToken();
    // Asks for one repository at most, since only the existence of one matters here.
    const bool fromRepository = !ListRepositoryIDs(true).empty();
    toolBox.Add("MenuSeparatorTool");
    toolBox.Add("ToolBarSeparatorTool");
    // Tools are added in a fixed order, separators included. A teacher without a repository gets
    // the task manager but not the repository viewer, a supervisor gets both, and the task list is
    // offered to each caller.
    if (fromRepository || token.IsSupervisor() || token.ContainsSID(kTeachersRoleSID))
        toolBox.Add("TaskManagerTool");
    toolBox.Add("TaskListTool");
    toolBox.Add("MenuSeparatorTool");
    toolBox.Add("ToolBarSeparatorTool");
    if (fromRepository || token.IsSupervisor())
        toolBox.Add("RepositoryViewerTool");
}
