/*
 * Runs the service, storage, account and task clients against a scripted transmitter instead of a
 * kernel. A test queues a reply in Replies, calls a client method, then compares the record added
 * to Sent (channel, command, caption, body) and the returned values with what it expects. TFields
 * builds both the replies and the expected bodies, so field order and widths are pinned byte for
 * byte. A reply has to be queued before the call that reads it, and queued replies are taken in
 * order. Sent keeps growing within a test unless the test clears it, which is why later checks use
 * higher indexes or back().
 */
#include <gtest/gtest.h>

#include <functional>

#include "mod/oxelClients/AccountClient.h"
#include "mod/oxelClients/ServiceClient.h"
#include "mod/oxelClients/StorageClient.h"
#include "mod/oxelClients/TaskClient.h"
#include "mod/oxelBase/Archives.h"
#include "mod/oxelBase/Repository.h"
#include "mod/oxelBase/TaskDescriptors.h"
#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelBase/TestQuestion.h"
#include "mod/oxelSystem/tests/TestTransmitters.h"
#include "tech/bag/Bag.h"
#include "testing/ExceptionMessage.h"

// Two stored classes: the one the tests ask for and another one.
class TClientTestDoc : public TStoredObject {
    OX_CLASS(TClientTestDoc, TStoredObject);

public:
    std::string Text;

protected:
    // Must mirror LoadDataInternal step for step: the base class's data, then the format number,
    // then Text. A field added to one side only would shift what the other side reads.
    void SaveDataInternal(TBagWriter& writer) const override
    {
        TStoredObject::SaveDataInternal(writer);
        writer.WriteFormat(1);
        writer.WriteString(Text, "Text");
    }
    void LoadDataInternal(TBagReader& reader) override
    {
        TStoredObject::LoadDataInternal(reader);
        // The format is checked before anything that depends on it is read, so data written with a
        // format above 1 is refused rather than misread.
        CheckFormat(reader.ReadFormat() <= 1);
        Text = reader.ReadString();
    }
};
// Adds no data of its own. It is a class the clients can find by name but that isn't a
// TClientTestDoc, which is what the failed conversion tests need.
class TClientOtherDoc : public TStoredObject {
    OX_CLASS(TClientOtherDoc, TStoredObject);
};
// The replies name a class as text, without the leading T, as in "ClientTestDoc". Registration
// lets a client turn that name into an object; an unregistered name such as "NoSuchDoc" raises
// "Can't find class" instead.
OX_REGISTER_CLASS(TClientTestDoc);
OX_REGISTER_CLASS(TClientOtherDoc);

namespace {

// The fields of a request body, for comparing with what a proxy sent.
class TFields {
public:
    // Appends to one stream and returns the same object, as the other writers here do, so a body
    // is written as a chain in wire order. Swapping two calls in a chain changes the bytes.
    TFields& ID(TID id)
    {
        WriteStreamID(s_, id);
        return *this;
    }
    // Writes a count and then the IDs. An empty list is therefore still four bytes of zero count,
    // not nothing.
    TFields& IDs(const TIDArray& ids)
    {
        WriteStreamIDs(s_, ids);
        return *this;
    }
    // Writes the length before the characters, so an empty text gives the same bytes as Int(0).
    // Use Raw for bytes that go out without a length.
    TFields& Text(const std::string& t)
    {
        WriteStreamSizedString(s_, t);
        return *this;
    }
    TFields& Texts(const std::vector<std::string>& t)
    {
        WriteStreamSizedStrings(s_, t);
        return *this;
    }
    TFields& Int(int32_t v)
    {
        WriteStreamInteger(s_, v);
        return *this;
    }
    TFields& Bool(bool b)
    {
        WriteStreamBoolean(s_, b);
        return *this;
    }
    TFields& Int64(int64_t v)
    {
        WriteStreamInt64(s_, v);
        return *this;
    }
    // Only these four fields are set; the rest of the header goes out with the defaults of
    // ToxHeader.
    TFields& Header(TID id, TID container, const std::string& name, const std::string& cls)
    {
        ToxHeader h;
        h.ID = id;
        h.ContainerID = container;
        h.Name = name;
        h.ClassName = cls;
        h.SaveData(s_);
        return *this;
    }
    // No length is written. This suits a bag that runs to the end of the message, or an object
    // that knows where its own data ends.
    TFields& Raw(const std::string& bytes)
    {
        WriteStreamRawString(s_, bytes);
        return *this;
    }
    // Returns what has been written so far. It isn't const, but can still be called on the
    // temporary at the end of a chain.
    std::string Bytes() { return s_.ToString(); }

private:
    TFastMemoryStream s_;
};

// Builds a successful RETRIEVE reply: the found flag, version 5, the header of object 42 in
// container 7, then the bag without a length. Tests that use it can expect ID 42, version 5 and
// that name whatever the bag holds.
std::string RetrieveReply(const std::string& cls, const std::string& bag)
{
    return OkReply(TFields().Bool(true).Int64(5).Header(42, 7, "Имя", cls).Raw(bag).Bytes());
}

}  // namespace

TEST(ServiceClient, AnnounceSendsNameIDsAndFlagAndReadsTheAssignedIDs)
{
    auto t = MakeScripted();
    // The second ID is negative, so the reader has to keep the sign of an ID.
    t->Replies.push_back(OkReply(TFields().IDs({5, -9}).Bytes()));
    ToxServiceClient client(*t);
    EXPECT_EQ(client.Announce("Узел", {5, 7}, false), (TIDArray{5, -9}));
    ASSERT_EQ(t->Sent.size(), 1u);
    EXPECT_EQ(t->Sent[0].Channel, -12);
    EXPECT_EQ(t->Sent[0].Command, "ANNOUNCE");
    EXPECT_EQ(t->Sent[0].Body, TFields().Text("Узел").IDs({5, 7}).Bool(false).Bytes());

    t->Replies.push_back(ErrorReply("Доступ запрещен."));
    // A refusal by the server surfaces as an exception with the server's own text. The request was
    // still sent, so it is found in Sent[1], where the empty ID list is present as a zero count.
    EXPECT_EQ(MessageOf([&] { client.Announce("Узел", {}, true); }), "Доступ запрещен.");
    EXPECT_EQ(t->Sent[1].Body, TFields().Text("Узел").IDs({}).Bool(true).Bytes());
}

TEST(ServiceClient, GetServiceNodeTellsTheKernelsOwnNodeInAnyCase)
{
    struct TCase {
        const char* address;
        bool isKernel;
    };
    for (const TCase& c : {TCase{"<kernel>", true}, TCase{"<KERNEL>", true},
                           TCase{"10.0.0.1:9000", false}, TCase{"kernel", false}}) {
        auto t = MakeScripted();
        t->Replies.push_back(OkReply(TFields().Text(c.address).Texts({"Key=1"}).Bytes()));
        ToxServiceClient client(*t);
        // Starts with the opposite of the expected answer, so a client that leaves the flag
        // unwritten fails in the true cases as well as the false ones.
        bool isKernel = !c.isKernel;
        // The old entry must be gone afterwards: the parameters replace the caller's list and
        // aren't appended to it.
        std::vector<std::string> params{"old"};
        EXPECT_EQ(client.GetServiceNode(77, isKernel, params), c.address);
        EXPECT_EQ(isKernel, c.isKernel) << c.address;
        EXPECT_EQ(params, (std::vector<std::string>{"Key=1"}));
        EXPECT_EQ(t->Sent[0].Command, "GETSERVICENODE");
        EXPECT_EQ(t->Sent[0].Body, TFields().ID(77).Bytes());
        EXPECT_EQ(t->Sent[0].Caption, "Определение адреса сервера");
    }
}

TEST(StorageClient, RetrieveMakesTheObjectOfTheHeadersClass)
{
    TClientTestDoc doc;
    doc.Text = "содержимое";
    auto t = MakeScripted();
    t->Replies.push_back(RetrieveReply("ClientTestDoc", WriteObjectToString(doc)));
    ToxStorageClient client(*t, 0);
    std::unique_ptr<TClientTestDoc> got = client.FindTypedObject<TClientTestDoc>(42);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->Text, "содержимое");
    // The ID, name and version come from the reply, not from the bag: doc was written without any
    // of them being set.
    EXPECT_EQ(got->ID, 42);
    EXPECT_EQ(got->Name, "Имя");
    EXPECT_EQ(got->Version, 5);
    EXPECT_EQ(t->Sent[0].Channel, -11);
    EXPECT_EQ(t->Sent[0].Command, "RETRIEVE");
    // The second field is the version of the copy the client already holds. It is 0 here because
    // nothing was retrieved before.
    EXPECT_EQ(t->Sent[0].Body, TFields().ID(42).Int64(0).Bytes());
}

TEST(StorageClient, MissingWrongClassAndShortRepliesAreRefused)
{
    auto t = MakeScripted();
    ToxStorageClient client(*t, 0);
    t->Replies.push_back(OkReply(TFields().Bool(false).Bytes()));
    // The same reply gives two results: GetObject returns null for a missing object, while
    // FindObject raises. Callers that can live without the object need the first one.
    EXPECT_EQ(client.GetObject(1), nullptr);
    t->Replies.push_back(OkReply(TFields().Bool(false).Bytes()));
    EXPECT_EQ(MessageOf([&] { client.FindObject(1); }), "Объект не найден.");

    TClientOtherDoc other;
    t->Replies.push_back(RetrieveReply("ClientOtherDoc", WriteObjectToString(other)));
    EXPECT_EQ(MessageOf([&] { client.FindTypedObject<TClientTestDoc>(42); }),
              "Can't convert object of class \"ClientOtherDoc\" to \"ClientTestDoc\".");

    t->Replies.push_back(OkReply(TFields().Bool(true).Bytes()));
    // The reply says the object was found and then ends. Only the fact that an exception is raised
    // is checked here, not its text.
    EXPECT_NE(MessageOf([&] { client.GetObject(42); }), "<no exception>");
}

TEST(StorageClient, HeadAndIDByName)
{
    auto t = MakeScripted();
    ToxStorageClient client(*t, 0);
    // Four replies for the four calls below, in the same order: found and missing for Head, then
    // found and missing for IDByName.
    t->Replies.push_back(OkReply(TFields().Bool(true).Header(9, 3, "Узел", "Node").Bytes()));
    t->Replies.push_back(OkReply(TFields().Bool(false).Bytes()));
    t->Replies.push_back(OkReply(TFields().Bool(true).Header(9, 3, "Узел", "Node").Bytes()));
    t->Replies.push_back(OkReply(TFields().Bool(false).Bytes()));

    std::unique_ptr<ToxHeader> header = client.Head(9);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->ContainerID, 3);
    EXPECT_EQ(client.Head(10), nullptr);
    EXPECT_EQ(client.IDByName(3, "Узел"), 9);
    // A name that isn't found gives ID 0 rather than an exception.
    EXPECT_EQ(client.IDByName(3, "Нет"), 0);
    EXPECT_EQ(t->Sent[0].Command, "HEAD");
    // Asking for one header uses the list form of the command, with a list of one ID.
    EXPECT_EQ(t->Sent[0].Body, TFields().IDs({9}).Bytes());
    EXPECT_EQ(t->Sent[2].Command, "HEADBYNAME");
    EXPECT_EQ(t->Sent[2].Body, TFields().ID(3).Text("Узел").Bytes());
}

TEST(AccountClient, ValidateUserReadsTokenThenUserThenGroup)
{
    TAccessToken token;
    token.AssignSIDs(TSIDArray{200, 300});
    TFastMemoryStream tokenBytes;
    token.SaveData(tokenBytes);
    auto t = MakeScripted();
    // The token has no length in front of it. Its reader must stop exactly at the token's end, or
    // the user and group texts after it are read from the wrong place.
    t->Replies.push_back(
        OkReply(TFields().Raw(tokenBytes.ToString()).Text("Иванов").Text("Группа").Bytes()));
    ToxAccountClient client(*t);
    TAccessToken got;
    std::string user, group;
    client.ValidateUser("Группа\\Иванов", "секрет", "127.0.0.1", got, user, group);
    EXPECT_EQ(got.GetSIDArray(), (TSIDArray{200, 300}));
    EXPECT_EQ(user, "Иванов");
    EXPECT_EQ(group, "Группа");
    EXPECT_EQ(t->Sent[0].Channel, -10);
    EXPECT_EQ(t->Sent[0].Body,
              TFields().Text("Группа\\Иванов").Text("секрет").Text("127.0.0.1").Bytes());

    t->Replies.push_back(ErrorReply("Неверные данные для входа в сеть."));
    EXPECT_EQ(MessageOf([&] { client.ValidateUser("a", "b", "c", got, user, group); }),
              "Неверные данные для входа в сеть.");
    // The refused call leaves the caller's outputs alone: the user is still the one from the
    // successful call.
    EXPECT_EQ(user, "Иванов");
}

TEST(TaskClient, CreateArcTestSendsTheTaskTheWorkAndItsQuestionsInOrder)
{
    ToxArcTest work;
    work.Header().TestName = "Итоговый";
    std::vector<std::unique_ptr<TStoredQuestion>> questions;
    // The tags differ so that questions sent in the wrong order are noticed when the tags are
    // compared below.
    for (int64_t tag : {11, 12}) {
        auto question = std::make_unique<TTestQuestion>();
        question->SetTag(tag);
        questions.push_back(std::make_unique<TStoredQuestion>());
        questions.back()->SetQuestion(std::move(question));
    }
    auto t = MakeScripted();
    // The text is not a valid result of any kind. It shows that the client takes success from the
    // status and reads nothing from the body.
    t->Replies.push_back(OkReply("ignored"));
    ToxTaskClient client(*t);
    client.CreateArcTest(work, questions, 77);
    ASSERT_EQ(t->Sent.size(), 1u);
    EXPECT_EQ(t->Sent[0].Channel, -100);
    EXPECT_EQ(t->Sent[0].Command, "CREATEARCTEST");

    // The kernel reads back the task, the count, the work and each question in turn.
    TFastStringStream body(t->Sent[0].Body);
    EXPECT_EQ(ReadStreamInt64(body), 77);
    ASSERT_EQ(ReadStreamInteger(body), 2);
    ToxArcTest sentWork;
    // The work and the questions each have their size in front, since several objects follow one
    // another in the body and each reader needs to know where its own ends.
    ReadObjectFromStream(body, ReadStreamInteger(body), sentWork);
    EXPECT_EQ(sentWork.Header().TestName, "Итоговый");
    for (const auto& question : questions) {
        TStoredQuestion sent;
        ReadObjectFromStream(body, ReadStreamInteger(body), sent);
        ASSERT_NE(sent.GetQuestion(), nullptr);
        EXPECT_EQ(sent.GetQuestion()->GetTag(), question->GetQuestion()->GetTag());
    }
    // Nothing may be left over: the work and the two questions account for the whole body.
    EXPECT_EQ(body.Position(), body.Size());

    t->Replies.push_back(ErrorReply("Задание не найдено."));
    // An empty question list is allowed through to the kernel, whose refusal is then raised.
    EXPECT_EQ(MessageOf([&] { client.CreateArcTest(work, {}, 78); }), "Задание не найдено.");
}

TEST(TaskClient, EachCommandSendsItsFieldsInOrderWithItsCaption)
{
    auto t = MakeScripted();
    ToxTaskClient client(*t);
    ToxTestProfileCollection profiles;
    ToxTestProfile profile;
    profile.InitializeWithDefaults();
    profile.SetTitle("Итоговый");
    profiles.AddProfile(profile);
    TTaskDescriptorList tasks;
    tasks.AddTask(std::make_unique<TTaskDescriptor>()).TestName = "Алгебра";
    TFastMemoryStream taskReply;
    // The task list goes into its reply as it is, without a length, while the profiles and
    // repositories below are sent as a bag inside a sized string. The clients have to read the two
    // forms differently.
    tasks.SaveToStream(taskReply);
    TRepositoryDescriptorList repositories;
    auto repository = std::make_unique<TRepositoryDescriptor>();
    repository->Name = "Витрина";
    repositories.AddRepository(std::move(repository));

    // The calls in the table put something from the decoded reply here as text, so that one loop
    // can check results of different types. Calls without a result leave it empty.
    std::string result;
    TSubjectList subjects;
    const struct {
        std::function<void()> call;
        std::string reply;
        const char* command;
        const char* caption;
        std::string body;
        std::string result;
    } cases[] = {
        {[&] { result = client.GetRepositoryTestProfileCollection(5, 6)->GetProfileTitle(0); },
         TFields().Text(WriteObjectToString(profiles)).Bytes(),
         "GETREPOSITORYTESTPROFILECOLLECTION", "Загрузка профилей тестирования",
         TFields().ID(5).ID(6).Bytes(), "Итоговый"},
        // Nothing at all is sent with it.
        {[&] { client.GetStudentInfo(subjects); }, TFields().Int(0).Bytes(), "GETSTUDENTINFO",
         "Загрузка информации о тестируемых", "", ""},
        {[&] {
             result = std::to_string(client.AssignTest(5, {9, 3}, "профиль"));
         },
         TFields().ID(77).Bytes(), "ASSIGNTEST", "Назначение теста",
         TFields().ID(5).IDs({9, 3}).Text("профиль").Bytes(), "77"},
        // No profile: still a sized string, of length 0.
        {[&] { result = std::to_string(client.AssignTest(5, {}, "")); }, TFields().ID(78).Bytes(),
         "ASSIGNTEST", "Назначение теста", TFields().ID(5).IDs({}).Int(0).Bytes(), "78"},
        {[&] { result = std::to_string(client.AssignTestFromRepository(4, 5, {9})); },
         TFields().ID(79).Bytes(), "ASSIGNTESTFROMREPOSITORY", "Назначение теста",
         TFields().ID(4).ID(5).IDs({9}).Bytes(), "79"},
        {[&] { result = client.ListTasks(true)->GetTasks(0).TestName; }, taskReply.ToString(),
         "LISTTASKS", "Загрузка списка работ", TFields().Bool(true).Bytes(), "Алгебра"},
        {[&] { result = std::to_string(client.ListTasks(false)->GetTaskCount()); },
         taskReply.ToString(), "LISTTASKS", "Загрузка списка работ", TFields().Bool(false).Bytes(),
         "1"},
        {[&] { result = client.ListRepositories()->GetRepositories(0).Name; },
         TFields().Text(WriteObjectToString(repositories)).Bytes(), "LISTREPOSITORIES",
         "Загрузка списка сборников тестов", "", "Витрина"},
        {[&] { client.PauseTask(5, true); }, "", "PAUSETASK", "Приостановка работы",
         TFields().ID(5).Bool(true).Bytes(), ""},
        // Pause false is a resume.
        {[&] { client.PauseTask(5, false); }, "", "PAUSETASK", "Возобновление работы",
         TFields().ID(5).Bool(false).Bytes(), ""},
        {[&] { client.DeleteTask(5); }, "", "DELETETASK", "Удаление работы",
         TFields().ID(5).Bytes(), ""},
    };
    for (const auto& c : cases) {
        // One client and one transmitter serve the whole table, so the old requests are dropped to
        // make Sent[0] the request of the current case.
        t->Sent.clear();
        t->Replies.push_back(OkReply(c.reply));
        // Without this, a call that returns nothing would be compared with the result of the case
        // before it.
        result.clear();
        c.call();
        ASSERT_EQ(t->Sent.size(), 1u) << c.command;
        EXPECT_EQ(t->Sent[0].Channel, -100) << c.command;
        EXPECT_EQ(t->Sent[0].Command, c.command);
        EXPECT_EQ(t->Sent[0].Caption, c.caption) << c.command;
        EXPECT_EQ(t->Sent[0].Body, c.body) << c.command;
        EXPECT_EQ(result, c.result) << c.command;
    }
}

TEST(TaskClient, BadRepliesRaiseAndKeepOnlyWhatWasWhole)
{
    auto t = MakeScripted();
    ToxTaskClient client(*t);
    // Subjects are appended; a record cut short raises, the ones before it stay.
    TSubjectList subjects;
    // An entry that is already there, to show that GetStudentInfo appends. After the failed call
    // below the list has two entries: this one and the single whole record.
    subjects.push_back(std::make_unique<TSubjectInfo>());
    TFastMemoryStream reply;
    // The reply promises three records but holds one whole one and the first eight bytes of the
    // next, so reading fails inside the second record.
    WriteStreamInteger(reply, 3);
    TSubjectInfo info;
    info.SID = 9;
    info.Name = "Класс";
    info.Kind = skGroup;
    info.SaveData(reply);
    WriteStreamInt64(reply, 10);
    t->Replies.push_back(OkReply(reply.ToString()));
    EXPECT_NE(MessageOf([&] { client.GetStudentInfo(subjects); }), "<no exception>");
    ASSERT_EQ(subjects.size(), 2u);
    EXPECT_EQ(subjects[1]->Name, "Класс");
    // A count of zero or less appends nothing.
    t->Replies.push_back(OkReply(TFields().Int(-1).Bytes()));
    // A count of -1 isn't treated as an error here, unlike in a storage listing, which raises on
    // it.
    client.GetStudentInfo(subjects);
    EXPECT_EQ(subjects.size(), 2u);

    // Short or foreign replies of the other readers raise instead of returning half a result.
    const struct {
        const char* what;
        std::function<void()> call;
        std::string reply;
    } cases[] = {
        {"task list cut short", [&] { client.ListTasks(false); }, TFields().Int(2).Bytes()},
        {"no task ID", [&] { client.AssignTest(1, {}, ""); }, ""},
        {"repositories not a bag", [&] { client.ListRepositories(); },
         TFields().Text("no bag").Bytes()},
        {"profiles not a bag", [&] { client.GetRepositoryTestProfileCollection(1, 2); },
         TFields().Text("no bag").Bytes()},
    };
    for (const auto& c : cases) {
        t->Replies.push_back(OkReply(c.reply));
        // Only that something is raised matters here; the exact texts depend on where each reader
        // runs out or finds a foreign format.
        EXPECT_NE(MessageOf(c.call), "<no exception>") << c.what;
    }
    // The kernel's refusal is the message raised.
    t->Replies.push_back(ErrorReply("Работа не найдена."));
    EXPECT_EQ(MessageOf([&] { client.DeleteTask(5); }), "Работа не найдена.");
}

namespace {

// The form in which CREATE answers: a header alone. Listings and HEAD use the same header after a
// count or a found flag.
std::string HeaderReply(TID id, TID container, const std::string& name)
{
    return TFields().Header(id, container, name, "ClientTestDoc").Bytes();
}

}  // namespace

TEST(StorageClient, EachCommandCarriesItsCaption)
{
    struct TCase {
        const char* command;
        const char* caption;
        std::string reply;
        std::function<void(ToxStorageClient&)> call;
    };
    // Declared outside the table because its lambdas hold them by reference and run later, in the
    // loop.
    TClientTestDoc doc;
    ToxCatalog catalog;
    std::vector<std::unique_ptr<ToxHeader>> headers;
    // The caption can depend on the arguments and not just the command: MOVE from container 1 to 2
    // is shown as a move, while MOVE from 1 to 1 with new names is shown as a rename. The replies
    // are the smallest that the client accepts; four zero bytes are a count of zero, and DELETE
    // and MOVE accept an empty body.
    const TCase cases[] = {
        {"CREATE", "Создание объекта", HeaderReply(5, 1, "a"),
         [&](ToxStorageClient& c) { c.CreateObject(doc, 1); }},
        {"CREATEIFNOTEXISTS", "Создание объекта",
         TFields().Bool(false).Bytes() + HeaderReply(5, 1, "a"),
         [&](ToxStorageClient& c) { c.CreateObjectIfNotExists(doc, 1); }},
        {"DELETE", "Удаление", "", [](ToxStorageClient& c) { c.DeleteObjects(1, {5}); }},
        {"RETRIEVE", "Загрузка", TFields().Bool(false).Bytes(),
         [](ToxStorageClient& c) { c.GetObject(5); }},
        {"STORE", "Сохранение", TFields().Int64(0).Bytes(),
         [&](ToxStorageClient& c) { c.SaveObject(doc); }},
        {"HEAD", "Получение информации", TFields().Bool(false).Bytes(),
         [](ToxStorageClient& c) { c.ObjectExists(5); }},
        {"LIST", "Чтение каталога", std::string(4, '\0'),
         [&](ToxStorageClient& c) { c.List(1, catalog); }},
        {"LISTROOTS", "Поиск доступных каталогов", std::string(4, '\0'),
         [&](ToxStorageClient& c) { c.ListRoots(headers); }},
        {"COPY", "Копирование", TFields().IDs({6}).Bytes(),
         [](ToxStorageClient& c) { c.CopyObjects({5}, 1, 2); }},
        {"MOVE", "Перемещение", "", [](ToxStorageClient& c) { c.MoveObjects({5}, 1, 2); }},
        {"MOVE", "Переименование", "",
         [](ToxStorageClient& c) { c.MoveObjects({5}, 1, 1, std::vector<std::string>{"б"}); }},
        {"HEADBYNAME", "Поиск", TFields().Bool(false).Bytes(),
         [](ToxStorageClient& c) { EXPECT_EQ(c.IDByName(1, "нет"), 0); }},
    };
    for (const TCase& c : cases) {
        // A fresh transmitter and client for each case, so neither a cached object nor a leftover
        // reply can affect the next one.
        auto t = MakeScripted();
        t->Replies.push_back(OkReply(c.reply));
        ToxStorageClient client(*t, 1000);
        c.call(client);
        ASSERT_EQ(t->Sent.size(), 1u) << c.command;
        EXPECT_EQ(t->Sent[0].Channel, -11) << c.command;
        EXPECT_EQ(t->Sent[0].Command, c.command);
        EXPECT_EQ(t->Sent[0].Caption, c.caption) << c.command;
    }
}

TEST(StorageClient, CopySendsSortedIDsWithTheirNamesAndMapsTheReplyBack)
{
    auto t = MakeScripted();
    t->Replies.push_back(OkReply(TFields().IDs({110, 120, 130}).Bytes()));
    ToxStorageClient client(*t, 0);
    const std::vector<std::string> names{"c", "a", "b"};
    // The request is sorted by ID and the names move along: 30 c, 10 a, 20 b becomes 10 a, 20 b,
    // 30 c. The reply follows the sent order, so 110 belongs to 10, 120 to 20 and 130 to 30. The
    // result is put back in the caller's order: 130, 110, 120.
    EXPECT_EQ(client.CopyObjects({30, 10, 20}, 1, 2, names), (TIDArray{130, 110, 120}));
    // After the sorted IDs come the source and target containers, then a flag that tells whether
    // names follow.
    EXPECT_EQ(t->Sent[0].Body,
              TFields().IDs({10, 20, 30}).ID(1).ID(2).Bool(true).Texts({"a", "b", "c"}).Bytes());

    // Signed order, no names.
    t->Replies.push_back(OkReply(TFields().IDs({1, 2}).Bytes()));
    // -5 sorts before 5, so the reply's 1 belongs to -5 and 2 to 5, and the caller's order 5, -5
    // gives 2, 1. Sorting the IDs as unsigned would put 5 first and swap the results.
    EXPECT_EQ(client.CopyObjects({5, -5}, 1, 2), (TIDArray{2, 1}));
    EXPECT_EQ(t->Sent[1].Body, TFields().IDs({-5, 5}).ID(1).ID(2).Bool(false).Bytes());
    // Names given for some objects only are the caller's mistake.
    EXPECT_EQ(MessageOrAssertionOf([&] {
                  // Two objects with one name: this stops at an assertion, not an exception, and
                  // before anything is sent.
                  client.MoveObjects({5, 6}, 1, 2, std::vector<std::string>{"x"});
              }),
              "<assertion>");

    // Empty lists send nothing.
    const size_t sent = t->Sent.size();
    std::vector<std::unique_ptr<ToxHeader>> headers;
    // No reply is queued for these four calls, so each must return before it reaches the
    // transmitter.
    EXPECT_TRUE(client.CopyObjects({}, 1, 2).empty());
    client.MoveObjects({}, 1, 2);
    client.DeleteObjects(1, {});
    client.Head(TIDArray{}, headers);
    EXPECT_EQ(t->Sent.size(), sent);
    EXPECT_TRUE(headers.empty());
}

// A reply comes from the other end: one with too few or too many IDs, or with none where COPY
// needs them, is a read error like any other short or malformed reply.
TEST(StorageClient, ATransferReplyOfTheWrongLengthIsAReadError)
{
    // Each case transfers two objects. A reply with one ID is twelve bytes, a count of four and an
    // ID of eight; cutting it to eight leaves the count and half the ID, hence "8 byte(s) needed,
    // 4 available". An empty reply is an error for COPY only, but a MOVE reply that does carry IDs
    // must have the right number of them.
    const struct {
        bool copy;
        std::string reply;
        const char* message;
    } cases[] = {
        {true, TFields().IDs({1}).Bytes(), "COPY: 1 ID(s) in the reply, 2 expected."},
        {true, TFields().IDs({1, 2, 3}).Bytes(), "COPY: 3 ID(s) in the reply, 2 expected."},
        {true, TFields().IDs({}).Bytes(), "COPY: 0 ID(s) in the reply, 2 expected."},
        {true, "", "Insufficient data: 4 byte(s) needed, 0 available."},
        {true, TFields().IDs({1}).Bytes().substr(0, 8),
         "Insufficient data: 8 byte(s) needed, 4 available."},
        {false, TFields().IDs({1}).Bytes(), "MOVE: 1 ID(s) in the reply, 2 expected."},
    };
    for (const auto& c : cases) {
        auto t = MakeScripted();
        t->Replies.push_back(OkReply(c.reply));
        ToxStorageClient client(*t, 0);
        // Run twice per case, once to check the message and once to check the exception's type.
        // Each run uses up one reply, which is why the reply is queued again in between.
        const auto call = [&] {
            if (c.copy)
                client.CopyObjects({5, 6}, 1, 2);
            else
                client.MoveObjects({5, 6}, 1, 2);
        };
        EXPECT_EQ(MessageOrAssertionOf(call), c.message) << c.copy << " " << c.reply.size();
        // The same text could come from another kind of exception, so the type is checked
        // separately: callers can handle a wrong count like other read errors.
        t->Replies.push_back(OkReply(c.reply));
        EXPECT_THROW(call(), EReadError);
    }
}

TEST(StorageClient, HeadListAndDeleteKeepTheCallersOrderOrSortAsTold)
{
    auto t = MakeScripted();
    ToxStorageClient client(*t, 1000);
    // HEAD answers one ID after another, with a flag for each and a header only where the flag is
    // true: 3 is found, 2 is missing, 1 is found.
    t->Replies.push_back(OkReply(TFields().Bool(true).Bytes() + HeaderReply(3, 1, "x") +
                                 TFields().Bool(false).Bool(true).Bytes() +
                                 HeaderReply(1, 1, "z")));
    std::vector<std::unique_ptr<ToxHeader>> headers;
    headers.push_back(nullptr);  // appended to, never cleared
    client.Head({3, 2, 1}, headers);
    // The null put in above plus one entry for each ID asked for. A missing object keeps its place
    // as a null, so results can be matched to IDs by position.
    ASSERT_EQ(headers.size(), 4u);
    EXPECT_EQ(headers[1]->ID, 3);
    EXPECT_EQ(headers[2], nullptr);
    EXPECT_EQ(headers[3]->ID, 1);
    // HEAD keeps the caller's order, unlike COPY and DELETE, which sort.
    EXPECT_EQ(t->Sent[0].Body, TFields().IDs({3, 2, 1}).Bytes());

    ToxCatalog catalog;
    catalog.Add(ToxHeader{});
    // The count 2 is written as raw bytes, lowest first. The explicit length 4 is needed because a
    // plain literal would end at its first zero byte.
    t->Replies.push_back(OkReply(TFields().Bytes() + std::string("\2\0\0\0", 4) +
                                 HeaderReply(7, 1, "a") + HeaderReply(8, 1, "b")));
    client.List(1, catalog);
    // The header added before the call plus the two listed: List appends to the catalog, so the
    // new ones are at indexes 1 and 2.
    EXPECT_EQ(catalog.GetHeaderCount(), 3);
    EXPECT_EQ(catalog.GetHeaders(2).Name, "b");

    // DELETE sorts and drops the IDs from the cache.
    TFastStringStream bag("bag");
    // A reference to the client's own cache, so the deletion below can be seen through it.
    ToxCache& cache = client.Cache();
    cache.PutObject(20, 4, bag, 3);
    client.DeleteObjects(1, {20, 10});
    EXPECT_EQ(t->Sent.back().Body, TFields().ID(1).IDs({10, 20}).Bytes());
    // An index of -1 means the ID isn't in the cache. ID 10 was never in it, and deleting it does
    // no harm.
    EXPECT_EQ(cache.GetObjectIndex(20), -1);
}

TEST(StorageClient, UnchangedObjectComesFromTheCacheAndSavesCacheWhatWasStored)
{
    TClientTestDoc doc;
    doc.Text = "первый";
    const std::string bag = WriteObjectToString(doc);
    auto t = MakeScripted();
    ToxStorageClient client(*t, 1000);
    // Everything in a RETRIEVE reply up to the bag. Sent alone, it confirms that the client's copy
    // is current; with a bag after it, it delivers new data.
    auto header = [](TVersion v) {
        return TFields().Bool(true).Int64(v).Header(42, 7, "Имя", "ClientTestDoc").Bytes();
    };
    t->Replies.push_back(OkReply(header(5) + bag));
    t->Replies.push_back(OkReply(header(5)));  // confirmed: no bag
    EXPECT_EQ(client.FindTypedObject<TClientTestDoc>(42)->Text, "первый");
    std::unique_ptr<TClientTestDoc> again = client.FindTypedObject<TClientTestDoc>(42);
    EXPECT_EQ(again->Text, "первый");
    EXPECT_EQ(again->Version, 5);
    // The second request carries version 5, the version of the cached copy, which is what lets the
    // server answer without a bag.
    EXPECT_EQ(t->Sent[1].Body, TFields().ID(42).Int64(5).Bytes());

    // A save puts the stored bag into the cache under the new version.
    again->Text = "второй";
    // The reply to STORE is the new version, or 0 if the save was refused.
    t->Replies.push_back(OkReply(TFields().Int64(6).Bytes()));
    EXPECT_TRUE(client.SaveObject(*again));
    EXPECT_EQ(again->Version, 6);
    // The request carried the old version 5. The expected bag is written after the save has
    // already set Version to 6, so this comparison also relies on the version not being part of
    // the bag.
    EXPECT_EQ(t->Sent[2].Body, TFields().ID(42).Int64(5).Raw(WriteObjectToString(*again)).Bytes());
    t->Replies.push_back(OkReply(header(6)));
    // The reply has no bag, so the text can only come from the cache, where the save put it under
    // version 6.
    EXPECT_EQ(client.FindTypedObject<TClientTestDoc>(42)->Text, "второй");
    EXPECT_EQ(t->Sent[3].Body, TFields().ID(42).Int64(6).Bytes());

    // Somebody else stored version 9: the data comes and replaces the entry.
    doc.Text = "чужой";
    t->Replies.push_back(OkReply(header(9) + WriteObjectToString(doc)));
    EXPECT_EQ(client.FindTypedObject<TClientTestDoc>(42)->Text, "чужой");
    // Version 9 took the place of version 6; the object isn't held twice.
    EXPECT_EQ(client.Cache().GetObjectCount(), 1);

    // Refused save with the check off: version 0 goes out, nothing changes.
    again->Text = "третий";
    t->Replies.push_back(OkReply(TFields().Int64(0).Bytes()));
    EXPECT_FALSE(client.SaveObject(*again, cvfIgnoreStoredVersion));
    // The object keeps version 6 after the refusal, so a later checked save still compares against
    // the version it was loaded or saved with.
    EXPECT_EQ(again->Version, 6);
    // The first sixteen bytes are the ID and the version, eight bytes each; the bag after them
    // isn't compared.
    EXPECT_EQ(t->Sent.back().Body.substr(0, 16), TFields().ID(42).Int64(0).Bytes());
    // The entry is still the one fetched as version 9. The refused text must not get into the
    // cache, or a later retrieve could be confirmed against data the server never stored.
    EXPECT_EQ(client.Cache().GetObjectVersion(42), 9);

    // A missing object leaves the cache.
    t->Replies.push_back(OkReply(TFields().Bool(false).Bytes()));
    EXPECT_EQ(client.GetObject(42), nullptr);
    EXPECT_EQ(client.Cache().GetObjectCount(), 0);
}

TEST(StorageClient, CreateSetsIDAndVersionOneOnlyWhenCreated)
{
    auto t = MakeScripted();
    ToxStorageClient client(*t, 0);
    TClientTestDoc doc;
    doc.Name = "Новый";
    t->Replies.push_back(OkReply(HeaderReply(77, 3, "Новый")));
    EXPECT_EQ(client.CreateObject(doc, 3)->ID, 77);
    EXPECT_EQ(doc.ID, 77);
    EXPECT_EQ(doc.Version, 1);
    // The expected bag is written after the ID and version were set on doc, so neither may be part
    // of it. The name is sent on its own, ahead of the bag.
    EXPECT_EQ(t->Sent[0].Body, TFields().ID(3).Text("Новый").Raw(WriteObjectToString(doc)).Bytes());

    TClientTestDoc other;
    // Starts as true so that the false from the reply has to be written to it.
    bool created = true;
    t->Replies.push_back(OkReply(TFields().Bool(false).Bytes() + HeaderReply(77, 3, "Новый")));
    // The header returned is that of the object that already exists, while the caller's own object
    // stays without an ID or version. Code that goes on to save must use the returned ID.
    EXPECT_EQ(client.CreateObjectIfNotExists(other, 3, &created)->ID, 77);
    EXPECT_FALSE(created);
    EXPECT_EQ(other.ID, 0);
    EXPECT_EQ(other.Version, 0);
}

TEST(StorageClient, ErrorTexts)
{
    TClientOtherDoc other;
    struct TCase {
        const char* what;
        std::string reply;
        std::function<void(ToxStorageClient&)> call;
        std::string message;
        int cached = 0;  // bags that arrived stay cached even when the object is refused
    };
    // The found flag and version 5; a case adds its header and, where needed, a bag. With the
    // wrong class the bag has arrived and is cached before the conversion fails, so one object is
    // expected there. The short reply has a one-byte flag and three more bytes, which is too few
    // for the eight-byte version.
    const std::string found = TFields().Bool(true).Int64(5).Bytes();
    const TCase cases[] = {
        {"missing", TFields().Bool(false).Bytes(), [](ToxStorageClient& c) { c.FindObject(1); },
         "Объект не найден."},
        {"missing, typed", TFields().Bool(false).Bytes(),
         [](ToxStorageClient& c) { c.FindTypedObject<TClientTestDoc>(1); }, "Объект не найден."},
        {"other class",
         found + TFields().Header(1, 0, "x", "ClientOtherDoc").Bytes() + WriteObjectToString(other),
         [](ToxStorageClient& c) { c.FindTypedObject<TClientTestDoc>(1); },
         "Can't convert object of class \"ClientOtherDoc\" to \"ClientTestDoc\".", 1},
        {"unknown class", found + TFields().Header(1, 0, "x", "NoSuchDoc").Bytes(),
         [](ToxStorageClient& c) { c.FindObject(1); }, "Can't find class \"NoSuchDoc\"."},
        {"server's refusal", "", [](ToxStorageClient& c) { c.FindObject(1); }, "Доступ запрещен."},
        {"short reply", TFields().Bool(true).Bytes().substr(0, 1) + std::string(3, '\0'),
         [](ToxStorageClient& c) { c.FindObject(1); },
         "Insufficient data: 8 byte(s) needed, 3 available."},
    };
    // A listing that claims a negative count, or more headers than came.
    for (const std::string& reply : {std::string("\xff\xff\xff\xff", 4),
                                     std::string("\x05\0\0\0", 4) + HeaderReply(1, 0, "a")}) {
        auto t = MakeScripted();
        t->Replies.push_back(OkReply(reply));
        ToxStorageClient client(*t, 0);
        ToxCatalog catalog;
        // Four bytes of ff read as -1, and the other reply claims five headers but brings one.
        const std::string message = MessageOf([&] { client.List(0, catalog); });
        EXPECT_TRUE(message == "Invalid header count: -1." ||
                    message.starts_with("Insufficient data:"))
            << message;
        // A failed listing adds nothing, even when one header arrived whole. The task client's
        // subject list behaves differently and keeps its whole records.
        EXPECT_EQ(catalog.GetHeaderCount(), 0);
    }
    for (const TCase& c : cases) {
        auto t = MakeScripted();
        // An empty reply in the table stands for a refusal by the server.
        t->Replies.push_back(c.reply.empty() ? ErrorReply("Доступ запрещен.") : OkReply(c.reply));
        // The cache has room here, so the expected counts tell a bag that was kept from one that
        // never came.
        ToxStorageClient client(*t, 1000);
        EXPECT_EQ(MessageOf([&] { c.call(client); }), c.message) << c.what;
        EXPECT_EQ(client.Cache().GetObjectCount(), c.cached) << c.what;
    }
}
