// The test-service client against a recording transmitter: the exact bytes of every request,
// the channel (the task's ID) and caption, and what the client makes of each reply.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mod/oxelBase/CommonTestInfo.h"
#include "mod/oxelBase/Question.h"
#include "mod/oxelBase/QuestionState.h"
#include "mod/oxelBase/SessionRecords.h"
#include "mod/oxelBase/StudentResults.h"
#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelBase/TestQuestion.h"
#include "mod/oxelClients/TestClient.h"
#include "mod/oxelSystem/tests/TestTransmitters.h"
#include "tech/bag/Bag.h"
#include "testing/ExceptionMessage.h"

namespace {

// Eight different bytes, so that an ID cut to 32 bits or with its bytes swapped would not compare
// equal.
constexpr TID kTask = 0x0102030405060708;

// Builds expected requests and scripted replies with the stream writers, one call per field in the
// order of the message. Each call returns the builder itself so that fields can be chained, and
// the conversion to std::string lets a whole chain stand where a case wants bytes.
class TBytes {
public:
    TBytes& Int(int32_t v)
    {
        WriteStreamInteger(s_, v);
        return *this;
    }
    TBytes& Int64(int64_t v)
    {
        WriteStreamInt64(s_, v);
        return *this;
    }
    TBytes& Single(float v)
    {
        WriteStreamSingle(s_, v);
        return *this;
    }
    TBytes& Date(TDateTime v)
    {
        WriteStreamDateTime(s_, v);
        return *this;
    }
    TBytes& Bool(bool v)
    {
        WriteStreamBoolean(s_, v);
        return *this;
    }
    TBytes& Byte(uint8_t v)
    {
        WriteStreamByte(s_, v);
        return *this;
    }
    // Uses the sized form, so that several bags can follow one another in a reply and each still
    // has a known end.
    TBytes& Text(const std::string& v)
    {
        WriteStreamSizedString(s_, v);
        return *this;
    }
    TBytes& Object(const TObject& o)
    {
        AppendObjectToStream(o, s_);
        return *this;
    }
    // Adds the bytes with no size before them; the SETANSWER case writes the size itself with Int.
    TBytes& Raw(const std::string& v)
    {
        WriteStreamRawString(s_, v);
        return *this;
    }
    operator std::string() { return s_.ToString(); }

private:
    TFastMemoryStream s_;
};

// Makes a question with three answers whose texts are "0", "1" and "2". The value right goes into
// the question's own test state, and tag lets a test recognise the question after it has been
// written and read back.
std::unique_ptr<TTestQuestion> Choice(int64_t tag, int right)
{
    auto q = std::make_unique<TTestQuestion>();
    q->SetTag(tag);
    for (int i = 0; i < 3; ++i)
        q->AddAnswer().GetPaper().SetText(std::to_string(i));
    q->GetTestState().AddAnswer(right);
    return q;
}

// Runs save over a new memory stream and returns what it wrote, so that objects with a
// SaveToStream of their own can serve as reply bodies.
std::string StreamForm(const std::function<void(TStream&)>& save)
{
    TFastMemoryStream s;
    save(s);
    return s.ToString();
}

}  // namespace

// Runs a table of commands. Each case gets a new transmitter and client, calls one method, and
// compares both the text made of the result and the single request recorded. The same call is then
// repeated against an error reply and, where the reply matters, against shortened replies.
TEST(TestClient, EveryCommandFramesItsRequestAndReadsItsReply)
{
    auto question = Choice(41, 1);
    const std::string questionBag = WriteObjectToString(*question);
    TTestQuestionState rightState;
    // The right answer and the user's answer differ, 1 against 2, so a client that swapped them
    // would fail the GETUSERQUESTION case.
    rightState.AddAnswer(1);
    TTestQuestionState userState;
    userState.AddAnswer(2);

    ToxTestStage stage;
    // 0.5 has an exact binary form, so it can be compared as the text "0.500000" after the trip
    // through the stream.
    stage.TimeLimit = 0.5;
    stage.AddQuestion(std::make_unique<TQuestionInfo>());
    ToxWorkProgress progress;
    progress.ServerTime = 46000.25;
    auto respondent = std::make_unique<ToxRespondent>();
    respondent->SID = 202;
    respondent->Mark = "5";
    progress.AddRespondent(std::move(respondent));
    TQuestionProgress questionProgress;
    questionProgress.TestID = 9;
    auto item = std::make_unique<TQuestionProgressItem>();
    item->SID = 202;
    item->PartRight = 0.5f;
    questionProgress.AddItem(std::move(item));
    TCommonTestInfo info;
    info.AddQuestion(info.AddSection("Раздел", -1), "TestQuestion", "Выбор", 41);
    ToxTestProfile profile;
    profile.InitializeWithDefaults();
    profile.SetTitle("Итоговый");
    ToxStudentSessionResult result;

    // One command: its name and caption, the body the client has to send, the reply it is given,
    // and the text that call must make of that reply.
    struct TCase {
        const char* command;
        const char* caption;
        std::string request;
        std::string reply;
        // Calls the method and tells what it read.
        std::function<std::string(ToxTestClient&)> call;
        // "ok" says only that the call returned without throwing; the loop below does not try cut
        // replies for such a case.
        std::string read;
    };
    const TCase cases[] = {
        {"QUERYTESTSESSIONSTATUS", "Получение информации о сеансе", "", TBytes().Byte(3),
         [](ToxTestClient& c) { return std::to_string(c.QueryTestSessionStatus()); }, "3"},
        {"REGISTERRESPONDENT", "Регистрация пользователя", "", "ignored",
         [](ToxTestClient& c) {
             // The reply body "ignored" is no message at all: the call has to succeed without
             // making sense of it.
             c.RegisterRespondent();
             return std::string("ok");
         },
         "ok"},
        {"GETQUESTIONS", "Загрузка вопросов", "",
         TBytes().Int(2).Text(questionBag).Text(questionBag),
         [](ToxTestClient& c) {
             std::vector<std::unique_ptr<TQuestion>> list;
             list.push_back(Choice(7, 0));  // kept: the questions are appended
             c.GetQuestions(list);
             // Tags in list order: 7 for the question that was there before, then 41 twice for the
             // two bags of the reply.
             std::string tags;
             for (const auto& q : list)
                 tags += std::to_string(q->GetTag()) + " ";
             return tags;
         },
         "7 41 41 "},
        {"GETSTAGE", "Загрузка данных теста", "",
         StreamForm([&](TStream& s) { stage.SaveToStream(s); }),
         [](ToxTestClient& c) {
             ToxTestStage got;
             c.GetStage(got);
             return std::to_string(got.GetQuestionCount()) + " " + std::to_string(got.TimeLimit);
         },
         "1 0.500000"},
        {"SETANSWER", "Отправка ответа",
         TBytes()
             .Int(4)
             .Int(static_cast<int32_t>(WriteObjectToString(userState).size()))
             .Raw(WriteObjectToString(userState)),
         TBytes().Single(0.5f).Single(-1.0f).Date(-1.0),
         [&](ToxTestClient& c) {
             TFastMemoryStream answer;
             WriteObjectToStream(userState, answer);  // left at its end: sent from the start
             TDateTime left = 0;
             float overall = 0;
             float part = 0;
             // The reply carries the part, the overall result and the time left in that order,
             // while the out parameters run the other way round. The format below goes back to the
             // reply's order, hence "0.5 -1 -1".
             c.SetAnswer(4, answer, left, overall, part);
             return Format("%g %g %g", part, overall, left);
         },
         "0.5 -1 -1"},
        {"FINISHWORK", "Завершение работы", "", "",
         [](ToxTestClient& c) {
             c.FinishWork();
             return std::string("ok");
         },
         "ok"},
        {"GETSTUDENTSESSIONRESULT", "Загрузка результатов тестирования", "",
         TBytes().Object(result),
         [](ToxTestClient& c) {
             ToxStudentSessionResult got;
             c.GetStudentSessionResult(got);
             return std::string("ok");
         },
         "ok"},
        {"GETTESTINFO", "Загрузка информации о тесте", "",
         StreamForm([&](TStream& s) { info.SaveToStream(s); }),
         [](ToxTestClient& c) {
             std::unique_ptr<TCommonTestInfo> got = c.GetTestInfo();
             return got->GetSections(0).Name + " " + std::to_string(got->GetQuestions(0).Tag);
         },
         "Раздел 41"},
        {"GETPROGRESS", "Загрузка результатов", TBytes().Int64(123),
         TBytes().Int64(130).Raw(StreamForm([&](TStream& s) { progress.SaveToStream(s); })),
         [](ToxTestClient& c) {
             ToxWorkProgress got;
             // The caller's stamp 123 is the whole request. The reply puts its own stamp, 130,
             // before the saved progress, and that stamp is what the call returns.
             const int64_t stamp = c.GetProgress(got, 123);
             return std::to_string(stamp) + " " + got.GetRespondents(0).Mark;
         },
         "130 5"},
        {"GETQUESTIONPROGRESS", "Загрузка данных по вопросам",
         TBytes().Int(2).Int64(202).Int64(203).Int64(17),
         TBytes().Int64(18).Raw(StreamForm([&](TStream& s) { questionProgress.SaveToStream(s); })),
         [](ToxTestClient& c) {
             TQuestionProgress got;
             // The two IDs go out behind their count and before the stamp 17. The reply's stamp 18
             // comes back as the result, and the progress that follows it fills got.
             const int64_t stamp = c.GetQuestionProgress({202, 203}, 17, got);
             return std::to_string(stamp) + " " + std::to_string(got.TestID) + " " +
                    std::to_string(got.GetItems(0).PartRight);
         },
         "18 9 0.500000"},
        {"GETUSERQUESTION", "Загрузка вопроса", TBytes().Int64(202).Int(3),
         TBytes()
             .Single(0.25f)
             .Text(questionBag)
             .Text(WriteObjectToString(rightState))
             .Bool(true)
             .Text(WriteObjectToString(userState)),
         [&](ToxTestClient& c) {
             // The reply holds the part, the question, the right answer, a flag and, because the
             // flag is true, the user's answer. The two states are compared by their written form
             // and each match prints a 1, which gives the "11" at the end.
             TUserQuestion got = c.GetUserQuestion(202, 3);
             return Format("%g %lld ", got.PartRight,
                           static_cast<long long>(got.Question->GetTag())) +
                    std::to_string(WriteObjectToString(*got.RightAnswer) ==
                                   WriteObjectToString(rightState)) +
                    std::to_string(WriteObjectToString(*got.UserAnswer) ==
                                   WriteObjectToString(userState));
         },
         "0.25 41 11"},
        {"BANUSERS", "Изменение данных о пользователях", TBytes().Int(1).Int64(202).Bool(true), "",
         [](ToxTestClient& c) {
             // The flag follows the whole list, so it is sent once however many IDs there are.
             c.BanUsers({202}, true);
             return std::string("ok");
         },
         "ok"},
        {"CONTINUEWORK", "Возобновление работы", TBytes().Int(0), "",
         [](ToxTestClient& c) {
             // An empty list still sends its count, 0, so the request body is not empty.
             c.ContinueWork({});
             return std::string("ok");
         },
         "ok"},
        {"SETTIMELIMIT", "Установка ограничения времени", TBytes().Int(1).Int64(5).Text("+10"), "",
         [](ToxTestClient& c) {
             // The limit travels as the text it was given, "+10", sign included, behind the list
             // of IDs.
             c.SetTimeLimit({5}, "+10");
             return std::string("ok");
         },
         "ok"},
        {"ARCHIVE", "Архивирование", "", "",
         [](ToxTestClient& c) {
             c.Archive();
             return std::string("ok");
         },
         "ok"},
        {"GETPROFILE", "Загрузка профиля", "",
         TBytes().Bool(true).Text(WriteObjectToString(profile)),
         [](ToxTestClient& c) {
             // Starts as false, so the 1 in the expected text can only come from the flag in the
             // reply.
             bool mayChange = false;
             std::unique_ptr<ToxTestProfile> got = c.GetProfile(mayChange);
             return std::to_string(mayChange) + " " + got->GetTitle();
         },
         "1 Итоговый"},
        {"SETPROFILE", "Изменение профиля", TBytes().Object(profile), "",
         [&](ToxTestClient& c) {
             c.SetProfile(profile);
             return std::string("ok");
         },
         "ok"},
    };
    for (const TCase& c : cases) {
        auto t = MakeScripted();
        // A reply is queued before each call, here and in the checks below.
        t->Replies.push_back(OkReply(c.reply));
        ToxTestClient client(*t, kTask);
        EXPECT_EQ(c.call(client), c.read) << c.command;
        // An ASSERT and not an EXPECT, because the lines below read Sent[0], which an empty list
        // does not have.
        ASSERT_EQ(t->Sent.size(), 1u) << c.command;
        EXPECT_EQ(t->Sent[0].Channel, kTask) << c.command;
        EXPECT_EQ(t->Sent[0].Command, c.command);
        EXPECT_EQ(t->Sent[0].Caption, c.caption) << c.command;
        EXPECT_EQ(t->Sent[0].Body, c.request) << c.command;

        // The server's refusal arrives unchanged.
        t->Replies.push_back(ErrorReply("Доступ запрещен."));
        EXPECT_EQ(MessageOf([&] { c.call(client); }), "Доступ запрещен.") << c.command;

        // Every cut of a reply with a body is an ordinary error.
        const std::string whole = c.reply;
        // A call such as RegisterRespondent has to accept a body it does not use, so cutting that
        // body would prove nothing.
        if (c.read == "ok")
            continue;
        // Tries lengths from 0 up to, but not including, the whole reply, about sixteen at most.
        // For 160 bytes the step is 1 + 10 = 11, which gives the fifteen cuts 0, 11, ... 154. The
        // 1 keeps the step above zero for replies shorter than 16 bytes.
        for (size_t n = 0; n < whole.size(); n += 1 + whole.size() / 16) {
            t->Replies.push_back(OkReply(whole.substr(0, n)));
            // Assertions are reported apart from exceptions, so a cut reply that trips an internal
            // check fails the test as well as one that is accepted in silence.
            const std::string error = MessageOrAssertionOf([&] { c.call(client); });
            EXPECT_TRUE(error != "<no exception>" && error != "<assertion>")
                << c.command << " cut at " << n << ": " << error;
        }
    }
}

TEST(TestClient, StatusOutsideTheSessionStatesIsRefused)
{
    auto t = MakeScripted();
    ToxTestClient client(*t, kTask);
    // 0 to 4 are passed on as they come; 5 is the first code past the range, and the message has
    // to name it.
    for (int code = 0; code <= 4; ++code) {
        t->Replies.push_back(OkReply(TBytes().Byte(static_cast<uint8_t>(code))));
        EXPECT_EQ(client.QueryTestSessionStatus(), code);
    }
    t->Replies.push_back(OkReply(TBytes().Byte(5)));
    EXPECT_EQ(MessageOf([&] { client.QueryTestSessionStatus(); }),
              "Bad test session status code: 5.");
}

TEST(TestClient, UserQuestionWithoutAnAnswerAndFailedReadsLeaveNothingBehind)
{
    auto question = Choice(41, 1);
    TTestQuestionState right;
    right.AddAnswer(1);
    auto t = MakeScripted();
    ToxTestClient client(*t, kTask);
    // The flag false ends the reply, so no user's answer follows. The caller then sees a null
    // UserAnswer beside a question and a right answer that are both set, and the part of -1
    // arrives unchanged.
    t->Replies.push_back(OkReply(TBytes()
                                     .Single(-1.0f)
                                     .Text(WriteObjectToString(*question))
                                     .Text(WriteObjectToString(right))
                                     .Bool(false)));
    TUserQuestion got = client.GetUserQuestion(202, 0);
    EXPECT_EQ(got.PartRight, -1.0f);
    ASSERT_NE(got.Question, nullptr);
    ASSERT_NE(got.RightAnswer, nullptr);
    EXPECT_EQ(got.UserAnswer, nullptr);

    // A question bag where the state belongs: refused, nothing handed out.
    t->Replies.push_back(OkReply(TBytes()
                                     .Single(-1.0f)
                                     .Text(WriteObjectToString(*question))
                                     .Text(WriteObjectToString(*question))
                                     .Bool(false)));
    // The bag itself is intact, so the refusal has to come from the kind of object found in it.
    EXPECT_NE(MessageOf([&] { client.GetUserQuestion(202, 0); }), "<no exception>");

    // A damaged second question leaves the caller's list as it was.
    std::vector<std::unique_ptr<TQuestion>> list;
    list.push_back(Choice(7, 0));
    // The count says 2 and the first bag is good, so a client that appended while reading would
    // leave two entries. The single entry with tag 7 shows that the list is touched only after
    // every question has been read.
    t->Replies.push_back(
        OkReply(TBytes().Int(2).Text(WriteObjectToString(*question)).Text("not a question bag")));
    EXPECT_NE(MessageOf([&] { client.GetQuestions(list); }), "<no exception>");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->GetTag(), 7);
}
