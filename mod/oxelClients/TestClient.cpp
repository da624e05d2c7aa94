/*
 * Turns each call of a student's window or a teacher's monitor into one named command and decodes
 * its reply. Arguments are written to a memory stream in the order of the command's fields, and
 * Send adds the channel taken from the task's ID. Replies are read strictly in sequence, because
 * the fields carry no names: a changed order here needs the same change in the test program.
 * Questions and answers to them come as sized strings inside a reply and are unpacked by the local
 * helpers.
 */
#include "mod/oxelClients/TestClient.h"

#include "mod/oxelBase/CommonTestInfo.h"
#include "mod/oxelBase/Question.h"
#include "mod/oxelBase/QuestionState.h"
#include "mod/oxelBase/SessionRecords.h"
#include "mod/oxelBase/StudentResults.h"
#include "mod/oxelBase/TestProfiles.h"
#include "tech/bag/Bag.h"

namespace {

// The question gets a stream of its own with an explicit length, so its parser stays within this
// one bag and can't run on into the next field of the reply, such as the right answer that follows
// the question in GetUserQuestion.
std::unique_ptr<TQuestion> QuestionFromBag(const std::string& bag)
{
    TFastStringStream stream(bag);
    return TQuestion::CreateFromStream(stream, static_cast<int32_t>(bag.size()));
}

std::unique_ptr<TQuestionState> StateFromBag(const std::string& bag)
{
    TFastStringStream stream(bag);
    return TQuestionState::CreateFromStream(stream, static_cast<int32_t>(bag.size()));
}

// Commands on chosen respondents begin with this list. The stream is returned positioned after it,
// so callers append their own fields: a stamp, the ban flag or the time limit.
std::unique_ptr<TFastMemoryStream> SIDListRequest(const TSIDArray& sids)
{
    auto request = std::make_unique<TFastMemoryStream>();
    WriteStreamSIDs(*request, sids);
    return request;
}

}  // namespace

std::unique_ptr<TInputStream> ToxTestClient::Send(const std::string& command, TStream* request,
                                                  const std::string& caption)
{
    return SendCommand(serviceID_, command, request, caption);
}

int32_t ToxTestClient::QueryTestSessionStatus()
{
    std::unique_ptr<TInputStream> reply =
        Send("QUERYTESTSESSIONSTATUS", nullptr, "Получение информации о сеансе");
    return CheckTestSessionStatus(reply->ReadByte());
}

void ToxTestClient::RegisterRespondent()
{
    Send("REGISTERRESPONDENT", nullptr, "Регистрация пользователя");
}

void ToxTestClient::GetQuestions(std::vector<std::unique_ptr<TQuestion>>& list)
{
    std::unique_ptr<TInputStream> reply = Send("GETQUESTIONS", nullptr, "Загрузка вопросов");
    const int32_t count = reply->ReadInteger();
    // Read into a local list first: if the third of five questions fails to parse, the exception
    // leaves before the caller's list is touched.
    std::vector<std::unique_ptr<TQuestion>> read;
    for (int32_t i = 0; i < count; ++i)
        read.push_back(QuestionFromBag(reply->ReadString()));
    for (std::unique_ptr<TQuestion>& question : read)
        list.push_back(std::move(question));
}

void ToxTestClient::GetStage(ToxTestStage& stage)
{
    std::unique_ptr<TInputStream> reply = Send("GETSTAGE", nullptr, "Загрузка данных теста");
    stage.LoadFromStream(*reply);
}

void ToxTestClient::SetAnswer(int32_t questionIndex, TStream& answer, TDateTime& timeLeft,
                              float& overallPartRight, float& partRight)
{
    TFastMemoryStream request;
    WriteStreamInteger(request, questionIndex);
    // The length goes before the bytes, so a 12-byte answer makes a body of the index, the number
    // 12 and then the 12 bytes.
    WriteStreamInteger(request, static_cast<int32_t>(answer.Size()));
    // The caller may have left the stream at its end; without the rewind the copied tail would be
    // shorter than the length already written.
    answer.SetPosition(0);
    CopyStreamTail(answer, request);
    std::unique_ptr<TInputStream> reply = Send("SETANSWER", &request, "Отправка ответа");
    // The reply's order is the reverse of the parameters' order. All three values are read before
    // one is handed out, so a reply cut short changes none of the caller's variables.
    const float part = reply->ReadSingle();
    const float overall = reply->ReadSingle();
    const TDateTime left = reply->ReadDateTime();
    partRight = part;
    overallPartRight = overall;
    timeLeft = left;
}

void ToxTestClient::FinishWork()
{
    Send("FINISHWORK", nullptr, "Завершение работы");
}

void ToxTestClient::GetStudentSessionResult(ToxStudentSessionResult& result)
{
    std::unique_ptr<TInputStream> reply =
        Send("GETSTUDENTSESSIONRESULT", nullptr, "Загрузка результатов тестирования");
    ReadObjectFromString(reply->ReadString(), result);
}

std::unique_ptr<TCommonTestInfo> ToxTestClient::GetTestInfo()
{
    std::unique_ptr<TInputStream> reply =
        Send("GETTESTINFO", nullptr, "Загрузка информации о тесте");
    auto info = std::make_unique<TCommonTestInfo>();
    info->LoadFromStream(*reply);
    return info;
}

int64_t ToxTestClient::GetProgress(ToxWorkProgress& progress, int64_t lastStamp)
{
    TFastMemoryStream request;
    WriteStreamInt64(request, lastStamp);
    std::unique_ptr<TInputStream> reply = Send("GETPROGRESS", &request, "Загрузка результатов");
    // The stamp comes ahead of the rows but is returned only after they are loaded. When loading
    // fails, the caller still holds lastStamp and can ask for the same changes again.
    const int64_t stamp = reply->ReadInt64();
    progress.LoadFromStream(*reply);
    return stamp;
}

int64_t ToxTestClient::GetQuestionProgress(const TSIDArray& sids, int64_t lastStamp,
                                           TQuestionProgress& progress)
{
    std::unique_ptr<TFastMemoryStream> request = SIDListRequest(sids);
    WriteStreamInt64(*request, lastStamp);
    std::unique_ptr<TInputStream> reply =
        Send("GETQUESTIONPROGRESS", request.get(), "Загрузка данных по вопросам");
    const int64_t stamp = reply->ReadInt64();
    progress.LoadFromStream(*reply);
    return stamp;
}

TUserQuestion ToxTestClient::GetUserQuestion(TSID sid, int32_t ordinal)
{
    TFastMemoryStream request;
    WriteStreamSID(request, sid);
    WriteStreamInteger(request, ordinal);
    std::unique_ptr<TInputStream> reply = Send("GETUSERQUESTION", &request, "Загрузка вопроса");
    TUserQuestion result;
    result.PartRight = reply->ReadSingle();
    result.Question = QuestionFromBag(reply->ReadString());
    result.RightAnswer = StateFromBag(reply->ReadString());
    // The flag tells whether an answer follows. Without it, reading an unanswered question would
    // go past the reply's last field.
    if (reply->ReadBoolean())
        result.UserAnswer = StateFromBag(reply->ReadString());
    return result;
}

void ToxTestClient::BanUsers(const TSIDArray& sids, bool ban)
{
    std::unique_ptr<TFastMemoryStream> request = SIDListRequest(sids);
    WriteStreamBoolean(*request, ban);
    Send("BANUSERS", request.get(), "Изменение данных о пользователях");
}

void ToxTestClient::ContinueWork(const TSIDArray& sids)
{
    std::unique_ptr<TFastMemoryStream> request = SIDListRequest(sids);
    Send("CONTINUEWORK", request.get(), "Возобновление работы");
}

void ToxTestClient::SetTimeLimit(const TSIDArray& sids, const std::string& limit)
{
    std::unique_ptr<TFastMemoryStream> request = SIDListRequest(sids);
    WriteStreamSizedString(*request, limit);
    Send("SETTIMELIMIT", request.get(), "Установка ограничения времени");
}

void ToxTestClient::Archive()
{
    Send("ARCHIVE", nullptr, "Архивирование");
}

std::unique_ptr<ToxTestProfile> ToxTestClient::GetProfile(bool& mayChange)
{
    std::unique_ptr<TInputStream> reply = Send("GETPROFILE", nullptr, "Загрузка профиля");
    const bool canChange = reply->ReadBoolean();
    auto profile = std::make_unique<ToxTestProfile>();
    ReadObjectFromString(reply->ReadString(), *profile);
    // Set only now, so a profile that fails to parse leaves the caller's flag as it was.
    mayChange = canChange;
    return profile;
}

void ToxTestClient::SetProfile(const ToxTestProfile& profile)
{
    TFastMemoryStream request;
    AppendObjectToStream(profile, request);
    Send("SETPROFILE", &request, "Изменение профиля");
}
