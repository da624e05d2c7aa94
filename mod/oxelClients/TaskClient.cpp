/*
 * Wraps the task channel's commands for tests, repositories and tasks. Each method writes its
 * arguments to a memory stream, passes it to Send, which fixes the channel, and decodes the reply
 * into a new object, an ID or the caller's list. Commands without a result still go through Send,
 * and their reply is dropped.
 */
#include "mod/oxelClients/TaskClient.h"

#include "mod/oxelBase/Archives.h"
#include "mod/oxelBase/Repository.h"
#include "mod/oxelBase/TaskDescriptors.h"
#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelClients/ClientChannels.h"
#include "tech/bag/Bag.h"

std::unique_ptr<TInputStream> ToxTaskClient::Send(const std::string& command, TStream* request,
                                                  const std::string& caption)
{
    return SendCommand(kTaskServiceChannel, command, request, caption);
}

void ToxTaskClient::CreateArcTest(const ToxArcTest& archive,
                                  const std::vector<std::unique_ptr<TStoredQuestion>>& questions,
                                  TID taskID)
{
    TFastMemoryStream request;
    WriteStreamID(request, taskID);
    // The count covers the questions only and comes before the archive, so the order is task ID,
    // count, archive, then the questions. With no questions the count is 0 and the archive ends
    // the request. The pointers are dereferenced below, so none may be null.
    WriteStreamInteger(request, static_cast<int32_t>(questions.size()));
    AppendObjectToStream(archive, request);
    for (const std::unique_ptr<TStoredQuestion>& question : questions)
        AppendObjectToStream(*question, request);
    // Nothing of the reply is needed; an error reply raises its message.
    Send("CREATEARCTEST", &request, "Сохранение в архиве");
}

std::unique_ptr<ToxTestProfileCollection>
ToxTaskClient::GetRepositoryTestProfileCollection(TID repositoryID, TID testID)
{
    TFastMemoryStream request;
    WriteStreamID(request, repositoryID);
    WriteStreamID(request, testID);
    std::unique_ptr<TInputStream> reply =
        Send("GETREPOSITORYTESTPROFILECOLLECTION", &request, "Загрузка профилей тестирования");
    auto profiles = std::make_unique<ToxTestProfileCollection>();
    // The collection arrives as a bag inside one string, so the string is taken out of the reply
    // first and then parsed.
    ReadObjectFromString(reply->ReadString(), *profiles);
    return profiles;
}

void ToxTaskClient::GetStudentInfo(TSubjectList& list)
{
    // The temporary reply lives until the end of the full statement, so the records can be read
    // straight from it.
    ReadSubjectRecords(*Send("GETSTUDENTINFO", nullptr, "Загрузка информации о тестируемых"), list);
}

TID ToxTaskClient::AssignTest(TID testID, const TSIDArray& respondents,
                              const std::string& profileBag)
{
    TFastMemoryStream request;
    WriteStreamID(request, testID);
    WriteStreamSIDs(request, respondents);
    // The profile travels as ready bag text that the caller has already made; it is not parsed
    // here.
    WriteStreamSizedString(request, profileBag);
    return ReadInputID(*Send("ASSIGNTEST", &request, "Назначение теста"));
}

TID ToxTaskClient::AssignTestFromRepository(TID repositoryID, TID testID,
                                            const TSIDArray& respondents)
{
    TFastMemoryStream request;
    // The repository ID goes before the test ID, and unlike AssignTest no profile is sent.
    WriteStreamID(request, repositoryID);
    WriteStreamID(request, testID);
    WriteStreamSIDs(request, respondents);
    return ReadInputID(*Send("ASSIGNTESTFROMREPOSITORY", &request, "Назначение теста"));
}

std::unique_ptr<TTaskDescriptorList> ToxTaskClient::ListTasks(bool asRespondent)
{
    TFastMemoryStream request;
    WriteStreamBoolean(request, asRespondent);
    std::unique_ptr<TInputStream> reply = Send("LISTTASKS", &request, "Загрузка списка работ");
    auto list = std::make_unique<TTaskDescriptorList>();
    // The list reads itself directly from the reply, whereas ListRepositories unpacks a bag from a
    // string; the two formats can't be swapped.
    list->LoadFromStream(*reply);
    return list;
}

std::unique_ptr<TRepositoryDescriptorList> ToxTaskClient::ListRepositories()
{
    std::unique_ptr<TInputStream> reply =
        Send("LISTREPOSITORIES", nullptr, "Загрузка списка сборников тестов");
    auto list = std::make_unique<TRepositoryDescriptorList>();
    ReadObjectFromString(reply->ReadString(), *list);
    return list;
}

void ToxTaskClient::PauseTask(TID taskID, bool pause)
{
    TFastMemoryStream request;
    WriteStreamID(request, taskID);
    // One command serves both directions: true pauses and false resumes, with the caption chosen
    // to match.
    WriteStreamBoolean(request, pause);
    Send("PAUSETASK", &request, pause ? "Приостановка работы" : "Возобновление работы");
}

void ToxTaskClient::DeleteTask(TID taskID)
{
    TFastMemoryStream request;
    WriteStreamID(request, taskID);
    Send("DELETETASK", &request, "Удаление работы");
}
