#include <gtest/gtest.h>

#include "mod/oxelClients/AccountClient.h"
#include "mod/oxelClients/ServiceClient.h"
#include "mod/oxelClients/StorageClient.h"
#include "mod/oxelClients/TaskClient.h"
#include "mod/oxelBase/Archives.h"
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
    void SaveDataInternal(TBagWriter& writer) const override
    {
        TStoredObject::SaveDataInternal(writer);
        writer.WriteFormat(1);
        writer.WriteString(Text, "Text");
    }
    void LoadDataInternal(TBagReader& reader) override
    {
        TStoredObject::LoadDataInternal(reader);
        CheckFormat(reader.ReadFormat() <= 1);
        Text = reader.ReadString();
    }
};
class TClientOtherDoc : public TStoredObject {
    OX_CLASS(TClientOtherDoc, TStoredObject);
};
OX_REGISTER_CLASS(TClientTestDoc);
OX_REGISTER_CLASS(TClientOtherDoc);

namespace {

// The fields of a request body, for comparing with what a proxy sent.
class TFields {
public:
    TFields& ID(TID id)
    {
        WriteStreamID(s_, id);
        return *this;
    }
    TFields& IDs(const TIDArray& ids)
    {
        WriteStreamIDs(s_, ids);
        return *this;
    }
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
    TFields& Raw(const std::string& bytes)
    {
        WriteStreamRawString(s_, bytes);
        return *this;
    }
    std::string Bytes() { return s_.ToString(); }

private:
    TFastMemoryStream s_;
};

std::string RetrieveReply(const std::string& cls, const std::string& bag)
{
    return OkReply(TFields().Bool(true).Int64(5).Header(42, 7, "Имя", cls).Raw(bag).Bytes());
}

}  // namespace

TEST(ServiceClient, AnnounceSendsNameIDsAndFlagAndReadsTheAssignedIDs)
{
    auto t = MakeScripted();
    t->Replies.push_back(OkReply(TFields().IDs({5, -9}).Bytes()));
    ToxServiceClient client(*t);
    EXPECT_EQ(client.Announce("Узел", {5, 7}, false), (TIDArray{5, -9}));
    ASSERT_EQ(t->Sent.size(), 1u);
    EXPECT_EQ(t->Sent[0].Channel, -12);
    EXPECT_EQ(t->Sent[0].Command, "ANNOUNCE");
    EXPECT_EQ(t->Sent[0].Body, TFields().Text("Узел").IDs({5, 7}).Bool(false).Bytes());

    t->Replies.push_back(ErrorReply("Доступ запрещен."));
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
        bool isKernel = !c.isKernel;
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
    EXPECT_EQ(got->ID, 42);
    EXPECT_EQ(got->Name, "Имя");
    EXPECT_EQ(got->Version, 5);
    EXPECT_EQ(t->Sent[0].Channel, -11);
    EXPECT_EQ(t->Sent[0].Command, "RETRIEVE");
    EXPECT_EQ(t->Sent[0].Body, TFields().ID(42).Int64(0).Bytes());
}

TEST(StorageClient, MissingWrongClassAndShortRepliesAreRefused)
{
    auto t = MakeScripted();
    ToxStorageClient client(*t, 0);
    t->Replies.push_back(OkReply(TFields().Bool(false).Bytes()));
    EXPECT_EQ(client.GetObject(1), nullptr);
    t->Replies.push_back(OkReply(TFields().Bool(false).Bytes()));
    EXPECT_EQ(MessageOf([&] { client.FindObject(1); }), "Объект не найден.");

    TClientOtherDoc other;
    t->Replies.push_back(RetrieveReply("ClientOtherDoc", WriteObjectToString(other)));
    EXPECT_EQ(MessageOf([&] { client.FindTypedObject<TClientTestDoc>(42); }),
              "Can't convert object of class \"ClientOtherDoc\" to \"ClientTestDoc\".");

    t->Replies.push_back(OkReply(TFields().Bool(true).Bytes()));
    EXPECT_NE(MessageOf([&] { client.GetObject(42); }), "<no exception>");
}

TEST(StorageClient, HeadAndIDByName)
{
    auto t = MakeScripted();
    ToxStorageClient client(*t, 0);
    t->Replies.push_back(OkReply(TFields().Bool(true).Header(9, 3, "Узел", "Node").Bytes()));
    t->Replies.push_back(OkReply(TFields().Bool(false).Bytes()));
    t->Replies.push_back(OkReply(TFields().Bool(true).Header(9, 3, "Узел", "Node").Bytes()));
    t->Replies.push_back(OkReply(TFields().Bool(false).Bytes()));

    std::unique_ptr<ToxHeader> header = client.Head(9);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->ContainerID, 3);
    EXPECT_EQ(client.Head(10), nullptr);
    EXPECT_EQ(client.IDByName(3, "Узел"), 9);
    EXPECT_EQ(client.IDByName(3, "Нет"), 0);
    EXPECT_EQ(t->Sent[0].Command, "HEAD");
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
    EXPECT_EQ(user, "Иванов");
}

TEST(TaskClient, CreateArcTestSendsTheTaskTheWorkAndItsQuestionsInOrder)
{
    ToxArcTest work;
    work.Header().TestName = "Итоговый";
    std::vector<std::unique_ptr<TStoredQuestion>> questions;
    for (int64_t tag : {11, 12}) {
        auto question = std::make_unique<TTestQuestion>();
        question->SetTag(tag);
        questions.push_back(std::make_unique<TStoredQuestion>());
        questions.back()->SetQuestion(std::move(question));
    }
    auto t = MakeScripted();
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
    ReadObjectFromStream(body, ReadStreamInteger(body), sentWork);
    EXPECT_EQ(sentWork.Header().TestName, "Итоговый");
    for (const auto& question : questions) {
        TStoredQuestion sent;
        ReadObjectFromStream(body, ReadStreamInteger(body), sent);
        ASSERT_NE(sent.GetQuestion(), nullptr);
        EXPECT_EQ(sent.GetQuestion()->GetTag(), question->GetQuestion()->GetTag());
    }
    EXPECT_EQ(body.Position(), body.Size());

    t->Replies.push_back(ErrorReply("Задание не найдено."));
    EXPECT_EQ(MessageOf([&] { client.CreateArcTest(work, {}, 78); }), "Задание не найдено.");
}
