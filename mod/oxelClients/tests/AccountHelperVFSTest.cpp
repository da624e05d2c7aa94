// The account, helper and file-system clients against a scripted transmitter: what each
// command sends, how replies are read, and what the mirror refuses or never follows.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "lib/zlib/ZlibStreams.h"
#include "mod/oxelClients/AccountClient.h"
#include "mod/oxelClients/HelperClient.h"
#include "mod/oxelClients/VFSClient.h"
#include "mod/oxelClients/tests/ClientTestSupport.h"
#include "mod/oxelSystem/tests/TestTransmitters.h"
#include "tech/core/MiscUtils.h"
#include "tech/crypt/SecUtils.h"
#include "testing/ExceptionMessage.h"
#include "testing/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Builds request and reply bodies field by field with the system's own stream functions, so that
// an expected body can be compared byte for byte. Each adder returns the object, which lets a body
// be written as one chain: an SID of 5 followed by the text "Г" is the whole request for creating
// that group. The order of the calls is the order of the bytes.
class TBody {
public:
    TBody& SID(TSID v)
    {
        WriteStreamSID(s_, v);
        return *this;
    }
    TBody& SIDs(const TSIDArray& v)
    {
        WriteStreamSIDs(s_, v);
        return *this;
    }
    TBody& Text(const std::string& t)
    {
        WriteStreamSizedString(s_, t);
        return *this;
    }
    TBody& Bool(bool b)
    {
        WriteStreamBoolean(s_, b);
        return *this;
    }
    TBody& Int(int32_t v)
    {
        WriteStreamInteger(s_, v);
        return *this;
    }
    TBody& Subject(TSID sid, const std::string& name, TSubjectKind kind,
                   const std::string& extra = {})
    {
        TExtSubjectInfo info;
        info.SID = sid;
        info.Name = name;
        info.Kind = kind;
        info.Extra = extra;
        info.SaveData(s_);
        return *this;
    }
    // Size and hash are derived from the content, so Fetch accepts the entry when the same
    // content, compressed, is scripted as the next reply. Content "1" is listed with size 1, which
    // is also the limit on its inflated length.
    TBody& File(const std::string& name, const std::string& content)
    {
        TVFSFileInfo info;
        info.Name = name;
        info.Size = static_cast<int32_t>(content.size());
        info.Hash = DigestString(haRipeMD160, content);
        info.SaveData(s_);
        return *this;
    }
    // Adds bytes with no length in front, for a record already saved elsewhere or one broken on
    // purpose.
    TBody& Raw(const std::string& bytes)
    {
        WriteStreamRawString(s_, bytes);
        return *this;
    }
    std::string Bytes() { return s_.ToString(); }

private:
    TFastMemoryStream s_;
};

void WriteTextFile(const std::string& name, const std::string& text)
{
    TFileStream file(name, TFileStream::fmCreate);
    WriteStreamRawString(file, text);
}

std::string ReadTextFile(const std::string& name)
{
    TFileStream file(name, TFileStream::fmOpenRead);
    return ReadStreamTail(file);
}

}  // namespace

// Runs a table of calls through one client and compares what each one sent. A new command needs
// one row, with a reply long enough for its reader; a reply that is too short would raise inside
// the call.
TEST(AccountClient, EachCommandSendsItsFieldsInOrderWithItsCaption)
{
    auto t = MakeScripted();
    ToxAccountClient client(*t);
    TSubjectList list;
    // CreateUser overwrites the password with the one in its reply, so the row's expected body
    // spells the value out instead of using the variable.
    std::string rights, password = "пароль";
    TSubjectList importing;
    // No SID is set on this group: the import row expects 0 for it, after a count of 1.
    importing.push_back(std::make_unique<TExtSubjectInfo>());
    importing.back()->Name = "Группа";
    importing.back()->Kind = skGroup;
    int32_t failed = 0;
    std::string message;
    // Replies that satisfy each reader; the SID arrays keep the caller's order.
    const struct {
        // Called in the loop and not while the table is built, because the reply must be queued
        // first.
        std::function<void()> call;
        // Empty for commands that return no data. Commands that return subjects get a count of 0,
        // and ListGroups needs the rights text after it.
        std::string reply;
        const char* command;
        const char* caption;
        std::string body;
    } cases[] = {
        {[&] { client.CreateGroup(5, "Г"); }, TBody().SID(9).Bytes(), "CREATEGROUP",
         "Добавление группы", TBody().SID(5).Text("Г").Bytes()},
        {[&] { client.CreateUser(5, 6, "Ф", "И", "О", true, password); },
         TBody().SID(9).Text("").Bytes(), "CREATEUSER", "Добавление пользователя",
         TBody().SID(5).SID(6).Text("Ф").Text("И").Text("О").Bool(true).Text("пароль").Bytes()},
        {[&] { client.ChangeMyPassword("a", "b"); }, "", "CHANGEMYPASSWORD", "Изменение пароля",
         TBody().Text("a").Text("b").Bytes()},
        {[&] {
             client.DeleteGroups(5, {9, 3});
         },
         "", "DELETEGROUPS", "Удаление групп", TBody().SID(5).SIDs({9, 3}).Bytes()},
        {[&] {
             client.DeleteUsers(5, 6, {9, 3});
         },
         "", "DELETEUSERS", "Удаление пользователей", TBody().SID(5).SID(6).SIDs({9, 3}).Bytes()},
        {[&] {
             client.ExcludeGroups(5, {9, 3});
         },
         "", "EXCLUDEGROUPS", "Исключение групп из реестра", TBody().SID(5).SIDs({9, 3}).Bytes()},
        {[&] {
             client.IncludeGroups(5, {9, 3}, 7, true);
         },
         "", "INCLUDEGROUPS", "Включение групп в реестр",
         TBody().SID(5).SIDs({9, 3}).SID(7).Bool(true).Bytes()},
        {[&] {
             client.ExportGroups(5, {9, 3}, true, list);
         },
         TBody().Int(0).Bytes(), "EXPORTGROUPS", "Экспорт сведений о пользователях",
         TBody().SID(5).SIDs({9, 3}).Bool(true).Bytes()},
        {[&] {
             client.ExportUsers(5, 6, {9, 3}, false, list);
         },
         TBody().Int(0).Bytes(), "EXPORTUSERS", "Экспорт сведений о пользователях",
         TBody().SID(5).SID(6).SIDs({9, 3}).Bool(false).Bytes()},
        {[&] {
             client.GenerateGroupPasswords(5, {9, 3}, list);
         },
         TBody().Int(0).Bytes(), "GENERATEGROUPPASSWORDS", "Генерация паролей",
         TBody().SID(5).SIDs({9, 3}).Bytes()},
        {[&] {
             client.GenerateUserPasswords(5, 6, {9, 3}, list);
         },
         TBody().Int(0).Bytes(), "GENERATEUSERPASSWORDS", "Генерация паролей",
         TBody().SID(5).SID(6).SIDs({9, 3}).Bytes()},
        {[&] { client.ImportUsers(5, importing, false, list, failed, message); },
         TBody().Bool(true).Int(-1).Text("").Int(0).Bytes(), "IMPORTUSERS",
         "Импорт сведений о пользователях",
         TBody().SID(5).Int(1).Subject(0, "Группа", skGroup).Bool(false).Bytes()},
        {[&] { client.ListRosters(list); }, TBody().Int(0).Bytes(), "LISTROSTERS",
         "Загрузка списка реестров", ""},
        {[&] { client.ListGroups(5, list, rights); }, TBody().Int(0).Text("R").Bytes(),
         "LISTGROUPS", "Загрузка списка групп", TBody().SID(5).Bytes()},
        {[&] { client.ListUsers(5, 6, list); }, TBody().Int(0).Bytes(), "LISTUSERS",
         "Загрузка списка пользователей", TBody().SID(5).SID(6).Bytes()},
        {[&] {
             client.MoveUsers(5, 6, {9, 3}, 7);
         },
         "", "MOVEUSERS", "Перемещение пользователей",
         TBody().SID(5).SID(6).SIDs({9, 3}).SID(7).Bytes()},
        {[&] { client.SetUserPassword(5, 6, 9, "p"); }, "", "SETUSERPASSWORD", "Установка пароля",
         TBody().SID(5).SID(6).SID(9).Text("p").Bytes()},
        {[&] { client.UpdateGroup(5, 6, "Н"); }, "", "UPDATEGROUP", "Изменение данных о группе",
         TBody().SID(5).SID(6).Text("Н").Bytes()},
        {[&] { client.UpdateUser(5, 6, 9, "Ф", "И", "О"); }, "", "UPDATEUSER",
         "Изменение данных о пользователе",
         TBody().SID(5).SID(6).SID(9).Text("Ф").Text("И").Text("О").Bytes()},
    };
    for (const auto& c : cases) {
        // Cleared so that index 0 below is this row's command.
        t->Sent.clear();
        t->Replies.push_back(OkReply(c.reply));
        c.call();
        ASSERT_EQ(t->Sent.size(), 1u) << c.command;
        EXPECT_EQ(t->Sent[0].Channel, -10) << c.command;
        EXPECT_EQ(t->Sent[0].Command, c.command);
        EXPECT_EQ(t->Sent[0].Caption, c.caption) << c.command;
        EXPECT_EQ(t->Sent[0].Body, c.body) << c.command;
    }
    EXPECT_EQ(password, "") << "the server's answer replaces the password";
    EXPECT_EQ(rights, "R");
}

// The first calls share one list on purpose: ListGroups leaves 2 subjects and ExportUsers adds 2
// more before its third record fails. The total of 4 shows both that lists are appended to and
// that good records survive an error.
TEST(AccountClient, ListsAreAppendedToAndKeepWhatWasReadBeforeABadRecord)
{
    auto t = MakeScripted();
    ToxAccountClient client(*t);
    TSubjectList list;
    std::string rights = "старые";
    // The rights come after the subjects in the reply, and the old text is replaced, not extended.
    t->Replies.push_back(OkReply(
        TBody().Int(2).Subject(1, "А", skGroup).Subject(2, "Б", skGroup).Text("RW").Bytes()));
    client.ListGroups(5, list, rights);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1]->Name, "Б");
    EXPECT_EQ(rights, "RW");

    // The third record is cut short: the two before it are kept.
    t->Replies.push_back(OkReply(TBody()
                                     .Int(3)
                                     .Subject(3, "В", skUser, "p3")
                                     .Subject(4, "Г", skUser, "p4")
                                     .Raw("\1")
                                     .Bytes()));
    EXPECT_NE(MessageOf([&] { client.ExportUsers(5, 6, {3, 4}, true, list); }), "");
    ASSERT_EQ(list.size(), 4u);
    // The cast to a reference throws if the list holds another type, so this also checks that the
    // extended record was built.
    EXPECT_EQ(dynamic_cast<TExtSubjectInfo&>(*list[3]).Extra, "p4");

    // A failed import: the failed item and the message, nothing appended.
    t->Replies.push_back(
        OkReply(TBody().Bool(false).Int(2).Text("Недопустимый пароль.").Int(0).Bytes()));
    TSubjectList result;
    int32_t failed = 0;
    std::string message;
    // The reply gives the outcome, the failed item, the message and then a count of 0 subjects.
    // The result has a list of its own because the shared one serves as input here.
    EXPECT_FALSE(client.ImportUsers(5, list, true, result, failed, message));
    EXPECT_EQ(failed, 2);
    EXPECT_EQ(message, "Недопустимый пароль.");
    EXPECT_TRUE(result.empty());

    // The caller's token is filled in place; a refusal leaves it and the names.
    TAccessToken token;
    // The token writes its own bytes, which go into the reply raw, ahead of the user and group
    // names.
    token.AssignSIDs(TSIDArray{200, 300});
    TFastMemoryStream tokenBytes;
    token.SaveData(tokenBytes);
    t->Replies.push_back(
        OkReply(TBody().Raw(tokenBytes.ToString()).Text("Иванов").Text("Группа").Bytes()));
    TAccessToken mine;
    std::string user, group;
    client.GetLogonInfo(mine, user, group);
    EXPECT_EQ(mine.GetSIDArray(), (TSIDArray{200, 300}));
    EXPECT_EQ(t->Sent.back().Caption, "Получение данных о пользователе");
    EXPECT_EQ(t->Sent.back().Body, "");
    t->Replies.push_back(ErrorReply("Доступ запрещен."));
    EXPECT_EQ(MessageOf([&] { client.GetLogonInfo(mine, user, group); }), "Доступ запрещен.");
    EXPECT_EQ(mine.GetSIDArray(), (TSIDArray{200, 300}));
    EXPECT_EQ(user, "Иванов");
}

TEST(HelperClient, DomainNameAndToolBox)
{
    auto t = MakeScripted();
    ToxHelperClient client(*t);
    // An empty domain name is an ordinary answer and must not raise.
    t->Replies.push_back(OkReply(TBody().Text("").Bytes()));
    EXPECT_EQ(client.GetDomainName(), "");
    EXPECT_EQ(t->Sent[0].Channel, -1000);
    EXPECT_EQ(t->Sent[0].Command, "GETDOMAINNAME");
    EXPECT_EQ(t->Sent[0].Caption, "Регистрация в системе");

    t->Replies.push_back(
        OkReply(TBody().Int(2).Text("NavigatorTool").Text("TaskListTool").Bytes()));
    std::unique_ptr<TToolBox> box = client.GetToolBox();
    ASSERT_EQ(box->GetToolCount(), 2);
    EXPECT_EQ(box->GetTools(1), "TaskListTool");
    EXPECT_EQ(t->Sent[1].Command, "GETTOOLBOX");
    EXPECT_EQ(t->Sent[1].Caption, "Поиск доступных инструментов");
    // The count promises two names and only one follows, which must raise and not give a shorter
    // box.
    t->Replies.push_back(OkReply(TBody().Int(2).Text("NavigatorTool").Bytes()));
    EXPECT_NE(MessageOf([&] { client.GetToolBox(); }), "");
}

TEST(VFSClient, GetAsSentOrInflatedAndListReplacedOnlyWhenWhole)
{
    auto t = MakeScripted();
    ToxVFSClient client(*t);
    t->Replies.push_back(OkReply("как есть"));
    EXPECT_EQ(ReadStreamTail(*client.Get("/a\\b", false, "Подпись")), "как есть");
    EXPECT_EQ(t->Sent[0].Channel, -13);
    EXPECT_EQ(t->Sent[0].Caption, "Подпись");
    EXPECT_EQ(t->Sent[0].Body, TBody().Text("/a\\b").Bool(false).Bytes());
    t->Replies.push_back(OkReply(Compressed("сжатое")));
    EXPECT_EQ(ReadStreamTail(*client.Get("/a\\b", true, "Подпись")), "сжатое");
    EXPECT_EQ(t->Sent[1].Body, TBody().Text("/a\\b").Bool(true).Bytes());
    t->Replies.push_back(OkReply("не zlib"));
    EXPECT_NE(MessageOf([&] { client.Get("/a\\b", true, "Подпись"); }), "");

    // The old entry tells the two outcomes apart: a failed read must leave it, while a whole reply
    // must replace it and give 1 entry, not 2.
    std::vector<TVFSFileInfo> list(1);
    list[0].Name = "прежний";
    t->Replies.push_back(OkReply(TBody().Int(2).File("x", "1").Bytes()));  // one entry short
    EXPECT_NE(MessageOf([&] { client.List("/a", list); }), "");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].Name, "прежний");
    t->Replies.push_back(OkReply(TBody().Int(1).File("x", "1").Bytes()));
    client.List("/a", list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].Name, "x");
    EXPECT_EQ(t->Sent.back().Caption, "Загрузка служебной информации");
    EXPECT_EQ(ToxVFSClient::GetDefaultProgressMessage(), "Загрузка служебных файлов");
}

// Each bad name comes second, after an acceptable new.txt, while keep.txt is not listed and would
// be deleted by a normal run. Work begun before the whole list was checked would therefore show as
// a missing keep.txt, a second request or a new file.
TEST(VFSHelper, NamesThatWouldLeaveTheMirrorAreRefusedBeforeAnythingChanges)
{
    TTempDir dir;
    const std::string mirror = dir.File("mirror");
    fs::create_directories(mirror);
    WriteTextFile(mirror + "/keep.txt", "старый");
    WriteTextFile(dir.File("outside.txt"), "снаружи");
    // Covers the empty name, the two dot names, a path upwards, the path of a file outside the
    // mirror, both separators and an embedded zero byte. The last needs its length given, since a
    // literal alone would end at the zero.
    for (const std::string& name :
         {std::string(""), std::string("."), std::string(".."), std::string("../outside.txt"),
          dir.File("outside.txt"), std::string("a/b"), std::string("a\\b"),
          std::string("a\0b", 3)}) {
        auto t = MakeScripted();
        t->Replies.push_back(OkReply(TBody().Int(2).File("new.txt", "1").File(name, "2").Bytes()));
        // The message is formatted from a C string, so the name with a zero byte shows as "a"
        // alone; c_str() cuts the expected text in the same way. The empty handler checks that the
        // mirror runs without one.
        EXPECT_EQ(
            MessageOf([&] { TVFSHelper::SynchronizeDirectoryWithVFS(mirror, "/pkg/x", {}, *t); }),
            "File name \"" + std::string(name.c_str()) +
                "\" from VFS location \"/pkg/x\" is not allowed.");
        // The one request is the listing itself.
        EXPECT_EQ(t->Sent.size(), 1u) << "nothing fetched";
        EXPECT_EQ(ReadTextFile(mirror + "/keep.txt"), "старый") << name;
        EXPECT_FALSE(fs::exists(mirror + "/new.txt"));
        EXPECT_EQ(ReadTextFile(dir.File("outside.txt")), "снаружи");
    }
}

// Three links take different paths through the mirror. The links file.txt and folder have listed
// names, so each is removed and a real file is fetched in its place; unlisted goes in the cleanup
// before that. The link to a directory also shows that it is not emptied as a directory would be.
TEST(VFSHelper, LinksInTheMirrorAreReplacedNeverFollowed)
{
    TTempDir dir;
    const std::string mirror = dir.File("mirror");
    fs::create_directories(mirror);
    fs::create_directories(dir.File("elsewhere"));
    WriteTextFile(dir.File("target.txt"), "чужой");
    WriteTextFile(dir.File("elsewhere/inner.txt"), "чужой");
    fs::create_symlink(dir.File("target.txt"), mirror + "/file.txt");
    fs::create_symlink(dir.File("elsewhere"), mirror + "/folder");
    fs::create_symlink(dir.File("target.txt"), mirror + "/unlisted");

    auto t = MakeScripted();
    // Replies are used up in order: the listing first, then one file for each request, in the
    // order of the listing.
    t->Replies.push_back(
        OkReply(TBody().Int(2).File("file.txt", "новый").File("folder", "папка").Bytes()));
    t->Replies.push_back(OkReply(Compressed("новый")));
    t->Replies.push_back(OkReply(Compressed("папка")));
    std::vector<std::string> messages;
    TVFSHelper::SynchronizeDirectoryWithVFS(
        mirror, "/pkg/x", [&](const std::string& m) { messages.push_back(m); }, *t);

    // Writing through the link would have put the new text into this file, so its old text is the
    // proof.
    EXPECT_EQ(ReadTextFile(dir.File("target.txt")), "чужой");
    EXPECT_EQ(ReadTextFile(dir.File("elsewhere/inner.txt")), "чужой");
    // The status is that of the entry itself; a check that follows links would also accept a link
    // to a regular file.
    for (const char* name : {"file.txt", "folder"})
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(mirror + "/" + name))) << name;
    EXPECT_EQ(ReadTextFile(mirror + "/file.txt"), "новый");
    EXPECT_EQ(ReadTextFile(mirror + "/folder"), "папка");
    // A check that follows links would report a dangling link as absent, although the link was
    // still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(mirror + "/unlisted")));
    ASSERT_EQ(t->Sent.size(), 3u);
    EXPECT_EQ(t->Sent[1].Caption, "Загрузка служебных файлов (1 из 2)");
    EXPECT_EQ(t->Sent[2].Caption, "Загрузка служебных файлов (2 из 2)");
    // A backslash joins the folder and the name in the file system's path, unlike the slash used
    // locally, and the mirror asks for the compressed form.
    EXPECT_EQ(t->Sent[2].Body, TBody().Text("/pkg/x\\folder").Bool(true).Bytes());
}
