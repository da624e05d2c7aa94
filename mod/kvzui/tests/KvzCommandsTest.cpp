// The kvz file commands against a kernel running in the test program: names of loaded tests,
// replacing after the question, profiles stored only when there are some, the first failure
// keeping what was loaded before it, and saving the tests back to files.

#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <utility>

#include "kernel/tests/StoreFixture.h"
#include "mod/kvz/KvzFormat.h"
#include "mod/kvz/KvzReader.h"
#include "mod/kvz/KvzWriter.h"
#include "mod/kvzui/KvzCommands.h"
#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelClients/StorageClient.h"
#include "mod/oxelWorkspace/StorageFacility.h"
#include "kernel/tests/TamperingTransmitter.h"
#include "testing/ExceptionMessage.h"
#include "testing/TempDir.h"
#include "tech/storm/NetReceiver.h"
#include "testing/UiTestEnvironment.h"

OX_REGISTER_CLASS(TKernelNote);

namespace {

using namespace storetest;

// The workstation's store over a storage client, as the online one is over the workspace's.
class TClientStore : public TStorageFacility {
public:
    explicit TClientStore(ToxStorageClient& client) : client_(client) {}

    bool SaveObject(TStoredObject& object, TCheckVersionFlag flag) override
    {
        return client_.SaveObject(object, flag);
    }
    std::unique_ptr<TStoredObject> FindTypedObject(TID id, const TMetaClass& cls) override
    {
        std::unique_ptr<TStoredObject> object = client_.FindObject(id);
        CastClass(object->ClassType(), cls);
        return object;
    }
    TID IDByName(TID containerID, const std::string& name) override
    {
        return client_.IDByName(containerID, name);
    }
    std::unique_ptr<ToxHeader> Head(TID id) override { return client_.Head(id); }
    std::unique_ptr<ToxHeader> CreateObjectIfNotExists(TStoredObject& object,
                                                       TID containerID) override
    {
        return client_.CreateObjectIfNotExists(object, containerID);
    }

private:
    ToxStorageClient& client_;
};

class KvzCommandsTest : public StoreFixture {
protected:
    void SetUp() override
    {
        TModalDialog::ClearScripts();
        TMessageBox::ClearShown();
        TFileDialog::Reset();
        StoreFixture::SetUp();
        if (IsSkipped())
            return;
        Start();
        TRequest r;
        r.Text("Администраторы\\Супервизор").Text("supervisor");
        transmitter.Send(kLogonChannelID, "LOGON", &r.Stream(), "");
        client = std::make_unique<ToxStorageClient>(transmitter, 0);
        store = std::make_unique<TClientStore>(*client);
        SetStorageFacility(store.get());
    }
    void TearDown() override
    {
        SetStorageFacility(nullptr);
        store.reset();
        client.reset();
        EXPECT_EQ(TModalDialog::PendingScripts(), 0u);
        TModalDialog::ClearScripts();
        StoreFixture::TearDown();
    }

    // A kvz file of a test with profiles titled as given.
    std::string File(const std::string& name, std::initializer_list<const char*> profiles = {})
    {
        const std::unique_ptr<ToxTestDocument> document = ToxTestDocument::CreateNew();
        for (const char* title : profiles) {
            ToxTestProfile profile;
            profile.SetTitle(title);
            document->Profiles().AddProfile(profile);
        }
        const std::string file = dir.File(name);
        ExportTestToFile(*document, file, 0);
        return file;
    }
    TID StoreTest(const std::string& name)
    {
        ToxTest test;
        test.Name = name;
        return client->CreateObject(test, kDocs)->ID;
    }
    std::unique_ptr<ToxNavigatorCommandContext> Context()
    {
        auto context = std::make_unique<ToxNavigatorCommandContext>();
        ToxHeader folder;
        folder.ID = kDocs;
        folder.Name = "Docs";
        context->Catalog->Add(folder);
        return context;
    }
    std::vector<std::string> Names()
    {
        ToxCatalog catalog;
        client->List(kDocs, catalog);
        std::vector<std::string> names;
        for (int i = 0; i < catalog.GetHeaderCount(); ++i)
            names.push_back(catalog.GetHeaders(i).Name);
        std::sort(names.begin(), names.end());
        return names;
    }
    static void Answer(const char* button)
    {
        TModalDialog::QueueScript([=](QDialog& d) {
            EXPECT_EQ(d.findChild<QLabel*>("lblMain")->text().toStdString(),
                      "Заменить существующий тест \"Тест\"?");
            d.findChild<QPushButton*>(button)->click();
        });
    }

    TTempDir dir;
    TTamperingTransmitter transmitter;
    std::unique_ptr<ToxStorageClient> client;
    std::unique_ptr<TClientStore> store;
};

}  // namespace

TEST_F(KvzCommandsTest, LoadsFilesAsNamedTestsAndSelectsThem)
{
    const std::string first = File("Тест.kvz", {"Зачёт", "Экзамен"});
    const std::string second = File("тест.kvz");
    // Cancelled: nothing changes, nothing is refreshed.
    const auto cancelled = Context();
    TFileDialog::SetNextAnswer(std::nullopt);
    ToxNavigatorCommand::Execute(ToxNavigatorCommand::FindClass("oxImportTestFromKVZCommand"),
                                 *cancelled);
    EXPECT_FALSE(cancelled->RefreshRequired);
    EXPECT_EQ(TFileDialog::LastRequest()->Filter, "Тесты (*.kvz);;Все файлы (*)");

    const auto context = Context();
    context->SelectionIDs = {999};
    ToxImportTestFromKVZCommand::ImportFiles(*client, {first, second}, *context);
    EXPECT_EQ(Names(), (std::vector<std::string>{"Inner", "Тест", "тест [2]"}));
    ASSERT_EQ(context->SelectionIDs.size(), 2u);
    EXPECT_TRUE(context->RefreshRequired);
    EXPECT_TRUE(context->SelectionRequired);
    EXPECT_EQ(client->IDByName(kDocs, "Тест"), context->SelectionIDs[0]);
    EXPECT_EQ(client->IDByName(kDocs, "тест [2]"), context->SelectionIDs[1]);

    const TID profiles = client->IDByName(context->SelectionIDs[0], "profiles");
    ASSERT_NE(profiles, 0);
    const auto collection = client->FindTypedObject<ToxTestProfileCollection>(profiles);
    ASSERT_EQ(collection->GetProfileCount(), 2);
    EXPECT_EQ(client->IDByName(context->SelectionIDs[1], "profiles"), 0);
}

TEST_F(KvzCommandsTest, ReplacesATestOfTheSameNameOnlyWhenTheUserAgrees)
{
    const TID old = StoreTest("Тест");
    const std::string same = File("Тест.kvz", {"Новый"});
    const std::string other = File("Другой.kvz");

    Answer("btnSkip");
    auto context = Context();
    ToxImportTestFromKVZCommand::ImportFiles(*client, {same, other}, *context);
    EXPECT_EQ(Names(), (std::vector<std::string>{"Inner", "Другой", "Тест"}));
    EXPECT_EQ(client->IDByName(kDocs, "Тест"), old);
    EXPECT_EQ(context->SelectionIDs, TIDArray{client->IDByName(kDocs, "Другой")});

    Answer("btnOverwrite");
    context = Context();
    ToxImportTestFromKVZCommand::ImportFiles(*client, {same}, *context);
    EXPECT_EQ(Names(), (std::vector<std::string>{"Inner", "Другой", "Тест"}));
    const TID replacement = client->IDByName(kDocs, "Тест");
    EXPECT_NE(replacement, old);
    EXPECT_FALSE(client->ObjectExists(old));
    EXPECT_EQ(context->SelectionIDs, TIDArray{replacement});
    EXPECT_NE(client->IDByName(replacement, "profiles"), 0);

    // "Отмена" ends the import quietly with what was loaded before.
    Answer("btnCancel");
    context = Context();
    ToxImportTestFromKVZCommand::ImportFiles(*client, {File("Третий.kvz"), same, other}, *context);
    EXPECT_EQ(context->SelectionIDs, TIDArray{client->IDByName(kDocs, "Третий")});
    EXPECT_EQ(client->IDByName(kDocs, "Тест"), replacement);
}

// The new test is stored before the old one goes: a store that fails leaves the old test.
TEST_F(KvzCommandsTest, AReplacementThatCannotBeStoredKeepsTheOldTest)
{
    const TID old = StoreTest("Тест");
    const std::string same = File("Тест.kvz");
    const std::string refusal = "Нет места.";
    transmitter.Tamper = [&](const std::string& command, std::string& reply) {
        if (command != "CREATE")
            return;
        const auto n = static_cast<uint32_t>(refusal.size());
        reply = std::string(1, '\0') + char(n & 0xFF) + char(n >> 8 & 0xFF) + char(n >> 16 & 0xFF) +
                char(n >> 24) + refusal;
    };
    Answer("btnOverwrite");
    auto context = Context();
    const std::string message =
        MessageOf([&] { ToxImportTestFromKVZCommand::ImportFiles(*client, {same}, *context); });
    transmitter.Tamper = nullptr;
    EXPECT_NE(message.find(refusal), std::string::npos) << message;
    EXPECT_TRUE(client->ObjectExists(old));
    EXPECT_EQ(client->IDByName(kDocs, "Тест"), old);
    EXPECT_TRUE(context->SelectionIDs.empty());
}

// A failed step of a replace: the folder ends with the new test under the name or the old one
// untouched, or with the copy named in the error, never with a stray copy nor without a test of
// the name, and the copy is named only where the folder holds it. A reply may be lost after the
// kernel acted (it carried the command out) or the kernel may refuse (it never saw the command).
TEST_F(KvzCommandsTest, AFailedReplaceLeavesOneTestOfTheName)
{
    struct TCase {
        const char* Command;
        bool KernelActs;
        int Failures;  // of that command, from the first
        bool NewTestWins;
        const char* Error;  // part of the error; none when the replace completes
        // The names the folder ends with when the copy stays under its temporary name.
        std::vector<std::string> CopyLeft = {};
        const char* ThenRefused = nullptr;  // the next command of this name, after the failures
        // The next command of this name, after the failures: carried out, its reply lost.
        const char* ThenLost = nullptr;
    };
    const char* const maybeStored = "Тест мог быть сохранён под именем \"~1 Тест\": Нет связи.";
    const char* const stored = "Тест сохранён под именем \"~1 Тест\": Нет связи.";
    const TCase cases[] = {
        // Whose object holds the temporary name cannot be told: it stays, named in the error.
        {"CREATE", true, 1, false, maybeStored, {"Inner", "~1 Тест", "Тест"}},
        {"DELETE", true, 1, true, nullptr},
        {"DELETE", false, 1, false, "Нет связи."},
        // The copy's removal is carried out with its reply lost: no copy is left to name.
        {"DELETE", false, 1, false, "Нет связи.", {}, nullptr, "DELETE"},
        // The old test is gone, but the folder cannot be read to tell: the copy stays.
        {"DELETE", true, 1, false, stored, {"Inner", "~1 Тест"}, "LIST"},
        {"MOVE", true, 1, true, nullptr},
        {"MOVE", false, 1, true, nullptr},
        // The second rename is carried out with its reply lost: the copy holds the name.
        {"MOVE", false, 1, true, nullptr, {}, nullptr, "MOVE"},
        // A kernel that never renames: the copy is named in the error.
        {"MOVE", false, 2, false, stored, {"Inner", "~1 Тест"}},
    };
    const std::string refusal = "Нет связи.";
    const auto refuse = [&](std::string& reply) {
        const auto n = static_cast<uint32_t>(refusal.size());
        reply = std::string(1, '\0') + char(n & 0xFF) + char(n >> 8 & 0xFF) + char(n >> 16 & 0xFF) +
                char(n >> 24) + refusal;
    };
    const std::string file = File("Тест.kvz", {"Новый"});
    for (const TCase& c : cases) {
        const std::string what = std::string(c.Command) + (c.KernelActs ? " acted" : " refused") +
                                 " x" + std::to_string(c.Failures) +
                                 (c.ThenLost ? " then lost" : "");
        const TID old = StoreTest("Тест");
        int failures = c.Failures;
        bool thenRefused = c.ThenRefused != nullptr;
        bool thenLost = c.ThenLost != nullptr;
        const auto fails = [&](const std::string& command) {
            return command == c.Command && failures > 0 && failures-- > 0;
        };
        transmitter.Tamper = [&](const std::string& command, std::string& reply) {
            if (c.KernelActs && fails(command)) {
                refuse(reply);
            } else if (thenLost && failures == 0 && command == c.ThenLost) {
                thenLost = false;
                refuse(reply);
            }
        };
        transmitter.Intercept = [&](const std::string& command, std::string& reply) {
            if (!c.KernelActs && fails(command)) {
                refuse(reply);
                return true;
            }
            if (!thenRefused || failures > 0 || command != c.ThenRefused)
                return false;
            thenRefused = false;
            refuse(reply);
            return true;
        };
        Answer("btnOverwrite");
        auto context = Context();
        const std::string message =
            MessageOf([&] { ToxImportTestFromKVZCommand::ImportFiles(*client, {file}, *context); });
        transmitter.Tamper = nullptr;
        transmitter.Intercept = nullptr;

        if (c.Error)
            EXPECT_NE(message.find(c.Error), std::string::npos) << what << ": " << message;
        else
            EXPECT_EQ(message, "<no exception>") << what;
        if (c.CopyLeft.empty()) {
            EXPECT_EQ(message.find("под именем"), std::string::npos) << what << ": " << message;
            EXPECT_EQ(Names(), (std::vector<std::string>{"Inner", "Тест"})) << what;
            const TID now = client->IDByName(kDocs, "Тест");
            EXPECT_EQ(now != old, c.NewTestWins) << what;
            if (c.NewTestWins) {
                EXPECT_FALSE(client->ObjectExists(old)) << what;
                EXPECT_EQ(context->SelectionIDs, TIDArray{now}) << what;
                EXPECT_NE(client->IDByName(now, "profiles"), 0) << what;
            }
        } else {
            EXPECT_EQ(Names(), c.CopyLeft) << what;
            if (std::ranges::count(c.CopyLeft, "Тест") > 0) {
                EXPECT_EQ(client->IDByName(kDocs, "Тест"), old) << what;
            }
        }
        // The next case starts from the old test alone.
        ToxCatalog folder;
        client->List(kDocs, folder);
        for (int i = 0; i < folder.GetHeaderCount(); ++i)
            if (folder.GetHeaders(i).Name != "Inner")
                client->DeleteObjects(kDocs, {folder.GetHeaders(i).ID});
    }
}

// A store whose reply is lost may be carried out or not; the object found under the temporary
// name afterwards may be another import's, so it is never deleted.
TEST_F(KvzCommandsTest, AnObjectUnderTheTemporaryNameIsNeverDeleted)
{
    const TID old = StoreTest("Тест");
    TID other = 0;
    // Another import picks the same temporary name while the user answers.
    TModalDialog::QueueScript([&](QDialog& d) {
        const auto refusing = std::exchange(transmitter.Intercept, nullptr);
        other = StoreTest("~1 Тест");
        transmitter.Intercept = refusing;
        d.findChild<QPushButton*>("btnOverwrite")->click();
    });
    transmitter.Intercept = [](const std::string& command, std::string& reply) {
        if (command != "CREATE")
            return false;
        const std::string refusal = "Нет связи.";
        const auto n = static_cast<uint32_t>(refusal.size());
        reply = std::string(1, '\0') + char(n & 0xFF) + char(n >> 8 & 0xFF) + char(n >> 16 & 0xFF) +
                char(n >> 24) + refusal;
        return true;
    };
    auto context = Context();
    const std::string message = MessageOf(
        [&] { ToxImportTestFromKVZCommand::ImportFiles(*client, {File("Тест.kvz")}, *context); });
    transmitter.Intercept = nullptr;
    EXPECT_NE(message.find("Тест мог быть сохранён под именем \"~1 Тест\": Нет связи."),
              std::string::npos)
        << message;
    EXPECT_TRUE(client->ObjectExists(other));
    EXPECT_EQ(client->IDByName(kDocs, "Тест"), old);
    EXPECT_EQ(Names(), (std::vector<std::string>{"Inner", "~1 Тест", "Тест"}));
}

// A loaded test goes to the server in one request: a server on its default settings takes the
// largest content a test file may hold, with room for the request around it.
TEST(KvzLimits, AServerOnItsDefaultsTakesTheLargestTestAFileMayHold)
{
    EXPECT_GE(int64_t{TNetReceiver::kDefaultMaxRequestSize},
              kvz::kMaxContentSize + kvz::kMaxContentSize / 8);
}

TEST_F(KvzCommandsTest, TheFirstFailureKeepsTheTestsLoadedBeforeIt)
{
    const std::string good = File("Первый.kvz");
    const std::string broken = dir.File("Сломан.kvz");
    std::ofstream(broken) << "не архив";
    const std::string third = File("Третий.kvz");
    auto context = Context();
    const std::string message = MessageOf([&] {
        ToxImportTestFromKVZCommand::ImportFiles(*client, {good, broken, third}, *context);
    });
    EXPECT_TRUE(message.starts_with("Ошибка при загрузке файла \"" + broken + "\": ")) << message;
    EXPECT_EQ(Names(), (std::vector<std::string>{"Inner", "Первый"}));
    EXPECT_EQ(context->SelectionIDs, TIDArray{client->IDByName(kDocs, "Первый")});

    TKernelNote note;
    note.Name = "Заметка";
    client->CreateObject(note, kDocs);
    context = Context();
    EXPECT_EQ(MessageOf([&] {
                  ToxImportTestFromKVZCommand::ImportFiles(*client, {File("заметка.kvz")},
                                                           *context);
              }),
              "Ошибка при загрузке файла \"" + dir.File("заметка.kvz") +
                  "\": Невозможно создать тест \"заметка\": каталог \"Docs\" уже содержит "
                  "объект другого типа с тем же именем.");
    EXPECT_TRUE(context->SelectionIDs.empty());
}

TEST_F(KvzCommandsTest, SavesTheSelectedTestsIntoAFolderAndTheyLoadBack)
{
    auto context = Context();
    ToxImportTestFromKVZCommand::ImportFiles(
        *client, {File("Алгебра.kvz", {"Контрольная"}), File("Физика.kvz")}, *context);
    ASSERT_EQ(context->SelectionIDs.size(), 2u);

    TTempDir out;
    ToxNavigatorCommandContext selection;
    for (const TID id : context->SelectionIDs)
        selection.Catalog->Add(*client->Head(id));
    TFileDialog::SetNextAnswer(out.Path());
    ToxNavigatorCommand::Execute(ToxNavigatorCommand::FindClass("oxExportTestToKVZCommand"),
                                 selection);
    EXPECT_EQ(TFileDialog::LastRequest()->Caption, "Сохранить выбранные тесты в папке:");
    const auto algebra = ImportTestFromFile(out.File("Алгебра.kvz"));
    ASSERT_EQ(algebra->Profiles().GetProfileCount(), 1);
    EXPECT_EQ(algebra->Profiles().GetProfileTitle(0), "Контрольная");
    EXPECT_EQ(ImportTestFromFile(out.File("Физика.kvz"))->Profiles().GetProfileCount(), 0);

    // A header that is no test fails with the save message.
    TKernelNote note;
    note.Name = "Заметка";
    selection.Catalog->Add(*client->CreateObject(note, kDocs));
    TFileDialog::SetNextAnswer(out.Path());
    TModalDialog::QueueScript(
        [](QDialog& d) { d.findChild<QPushButton*>("btnOverwriteAll")->click(); });
    const std::string message = MessageOf([&] {
        ToxNavigatorCommand::Execute(ToxNavigatorCommand::FindClass("oxExportTestToKVZCommand"),
                                     selection);
    });
    EXPECT_TRUE(message.starts_with("Ошибка при сохранении теста \"Заметка\": ")) << message;
}
