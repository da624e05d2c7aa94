// The export controller: file names made from test names, the folder and the file dialogs, the
// overwrite question per existing file, and the first failure ending a run.

#include <QPushButton>
#include <filesystem>
#include <fstream>

#include "mod/oxelBase/CommandBases.h"
#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelProfilesUi/TestExportController.h"
#include "mod/oxelProfilesUi/tests/ProfilesUiTestSupport.h"
#include "tech/core/Exceptions.h"
#include "testing/ExceptionMessage.h"
#include "testing/TempDir.h"

namespace {

// Runs the export controller from start to finish with its dialogs answered in advance. A test
// puts its objects into the store, queues the file name and any button presses, starts the run,
// and then reads back what the fake exporter left on disk. The answers must be queued before the
// call, because the dialogs open inside it. A catalogue passed to a run holds headers alone, so
// tests and their profiles come from the store by ID, and each ID used must have been put there
// unless a failed load is wanted.
std::unique_ptr<ToxCatalog> Catalog(std::initializer_list<std::pair<TID, const char*>> tests)
{
    auto catalog = std::make_unique<ToxCatalog>();
    for (const auto& [id, name] : tests) {
        ToxHeader header;
        header.ID = id;
        header.Name = name;
        header.ClassName = "oxTest";
        catalog->Add(header);
    }
    return catalog;
}

// Writes the test's name and its profile count; fails on a test named in failOn.
class TFakeExporter : public TTestExporter {
public:
    // Compared with the whole test name, so one name can be made to fail in the middle of a run.
    std::string FailOn;
    // Bare file names in the order of export. A skipped, cancelled or failed test leaves no entry.
    std::vector<std::string> Written;

    void Export(const ToxTestDocument& document, const std::string& fileName) override
    {
        // Thrown before the stream is opened, so a failing test creates no file and leaves an
        // existing one as it was.
        if (document.Test().Name == FailOn)
            throw Exception("диск полон");
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before its name is recorded. A test "Зачёт" with three profiles gives "Зачёт
        // 3".
        std::ofstream(fileName) << document.Test().Name << ' '
                                << document.Profiles().GetProfileCount();
        Written.push_back(std::filesystem::path(fileName).filename().string());
    }
    std::string GetDefaultExt() const override { return "ext"; }
    std::string GetFilter() const override { return "Тесты (*.ext)|*.ext|Все файлы|*.*"; }
    std::string GetFolderPrompt() const override { return "Папка:"; }
    // A folder run reports failures through this wrapper, while RunSingle lets the bare error text
    // through; the last test relies on that difference.
    std::string FormatErrorMessage(const std::string& testName,
                                   const std::string& error) const override
    {
        return "Ошибка при сохранении теста \"" + testName + "\": " + error;
    }
};

// Reads the first line only, which is all the fake exporter writes. A missing file gives an empty
// text, not an error.
std::string Content(const std::string& file)
{
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    return text;
}

class TestExportControllerTest : public TStoreTest {
protected:
    // Stores a test and, when profiles is above zero, a collection of that many blank profiles
    // beneath it.
    void PutTest(TID id, const std::string& name, int profiles = 0)
    {
        ToxTest test;
        test.ID = id;
        test.Name = name;
        store_.Put(id, 1, name, test);
        // With zero profiles no collection is stored at all, so the export has to cope with its
        // absence and report a count of 0.
        if (profiles == 0)
            return;
        ToxTestProfileCollection collection;
        for (int i = 0; i < profiles; ++i)
            collection.AddProfile(ToxTestProfile());
        // The offset gives the collection an ID of its own: test 2 owns collection 1002. Test IDs
        // here must stay below 1000 to keep the two ranges apart.
        store_.Put(id + 1000, id, ToxTestProfileCollection::GetStandardName(), collection);
    }
    static void Answer(const char* button)
    {
        // The script runs after Answer has returned and holds only the pointer, so button has to
        // be a string literal or something that lives as long.
        TModalDialog::QueueScript([=](QDialog& d) { d.findChild<QPushButton*>(button)->click(); });
    }

    TTempDir dir_;
    TFakeExporter exporter_;
};

}  // namespace

TEST(TestExportNames, UniqueNamesAreCaseBlind)
{
    struct TCase {
        std::vector<const char*> Tests;
        std::vector<std::string> Names;
    };
    // A suffix is the first free number from 2 up, whatever the letter case. In the fourth case "x
    // [2]" is already a test's own name, so the second "x" moves on to "x [3]". A slash becomes an
    // underscore, and runs of blanks shrink to one.
    const TCase cases[] = {
        {{"A", "a", "A"}, {"A", "a [2]", "A [3]"}},
        {{"Тест", "тест"}, {"Тест", "тест [2]"}},
        {{"a/b"}, {"a_b"}},
        {{"x [2]", "x", "x"}, {"x [2]", "x", "x [3]"}},
        {{"  два   слова "}, {"два слова"}},
    };
    for (const TCase& c : cases) {
        ToxCatalog catalog;
        for (const char* name : c.Tests) {
            ToxHeader header;
            header.Name = name;
            catalog.Add(header);
        }
        EXPECT_EQ(TTestExportController::GenerateUniqueFileNames(catalog), c.Names)
            << c.Tests.front();
    }
    const auto catalog = Catalog({{1, "A"}, {2, "a"}});
    const std::vector<std::string> expected = {"/tmp/out/A.kvz", "/tmp/out/a [2].kvz"};
    // The folder may come with or without its closing slash, and the root must not end up with
    // two.
    EXPECT_EQ(TTestExportController::MakeTargetFileNames("/tmp/out/", *catalog, "kvz"), expected);
    EXPECT_EQ(TTestExportController::MakeTargetFileNames("/tmp/out", *catalog, "kvz"), expected);
    EXPECT_EQ(TTestExportController::MakeTargetFileNames("/", *Catalog({{1, "A"}}), "kvz"),
              std::vector<std::string>{"/A.kvz"});
    // Programs have no extension, and no dot either.
    EXPECT_EQ(TTestExportController::MakeTargetFileNames("/tmp/out", *catalog, ""),
              (std::vector<std::string>{"/tmp/out/A", "/tmp/out/a [2]"}));
}

TEST(TestExportNames, FiltersInTheDialogsForm)
{
    // Description and mask alternate between the bars. A mask already in the description is not
    // added twice, "*.*" turns into "*", and semicolons become blanks.
    EXPECT_EQ(QtFileFilter("Тесты (*.kvz)|*.kvz|Все файлы|*.*"), "Тесты (*.kvz);;Все файлы (*)");
    EXPECT_EQ(QtFileFilter("Страницы|*.htm;*.html"), "Страницы (*.htm *.html)");
    EXPECT_EQ(QtFileFilter(""), "");
}

TEST_F(TestExportControllerTest, OneTestGoesWhereTheSaveDialogSays)
{
    PutTest(10, "a/b", 2);
    const std::string file = dir_.File("итог.ext");
    std::ofstream(file) << "старое";
    TFileDialog::SetNextAnswer(file);
    TMessageBox::SetNextAnswer(mbYes);
    // The save dialog asks about the existing file: no second question.
    TTestExportController::Run(*Catalog({{10, "a/b"}}), exporter_);
    const auto& request = TFileDialog::LastRequest();
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->Kind, TFileDialogKind::Save);
    // The suggested name travels in Directory, cleaned of the slash and without the extension,
    // which is passed apart as DefaultSuffix.
    EXPECT_EQ(request->Directory, "a_b");
    EXPECT_EQ(request->DefaultSuffix, "ext");
    EXPECT_EQ(request->Filter, "Тесты (*.ext);;Все файлы (*)");
    // The document keeps the real name "a/b"; only the file name is cleaned. The 2 shows that the
    // stored profiles were loaded.
    EXPECT_EQ(Content(file), "a/b 2");

    // An empty answer is a cancelled dialog, so the count below still stems from the first run.
    TFileDialog::SetNextAnswer(std::nullopt);
    TTestExportController::Run(*Catalog({{10, "a/b"}}), exporter_);
    EXPECT_EQ(exporter_.Written.size(), 1u);
}

TEST_F(TestExportControllerTest, SeveralTestsIntoAFolderAskPerExistingFile)
{
    // The names become "A", "a [2]", "A [3]" and "Б". Files exist for the second and the fourth,
    // so exactly two questions come up, and the answers must be queued in that order.
    PutTest(1, "A");
    PutTest(2, "a", 1);
    PutTest(3, "A");
    PutTest(4, "Б");
    std::ofstream(dir_.File("a [2].ext")) << "старое";
    std::ofstream(dir_.File("Б.ext")) << "старое";
    TFileDialog::SetNextAnswer(dir_.Path());
    Answer("btnSkip");
    Answer("btnOverwrite");
    TTestExportController::Run(*Catalog({{1, "A"}, {2, "a"}, {3, "A"}, {4, "Б"}}), exporter_);
    EXPECT_EQ(TFileDialog::LastRequest()->Kind, TFileDialogKind::Directory);
    EXPECT_EQ(exporter_.Written, (std::vector<std::string>{"A.ext", "A [3].ext", "Б.ext"}));
    EXPECT_EQ(Content(dir_.File("a [2].ext")), "старое");
    EXPECT_EQ(Content(dir_.File("Б.ext")), "Б 0");

    // "Отмена" stops the run at that file.
    exporter_.Written.clear();
    TFileDialog::SetNextAnswer(dir_.Path());
    // A.ext now exists from the run above, so the question already comes up at the first test and
    // nothing is written.
    Answer("btnCancel");
    TTestExportController::Run(*Catalog({{1, "A"}, {2, "a"}}), exporter_);
    EXPECT_TRUE(exporter_.Written.empty());
}

TEST_F(TestExportControllerTest, TheFirstFailureEndsTheRunAndKeepsEarlierFiles)
{
    PutTest(1, "первый");
    PutTest(2, "второй");
    PutTest(3, "третий");
    exporter_.FailOn = "второй";
    TFileDialog::SetNextAnswer(dir_.Path());
    EXPECT_EQ(MessageOf([&] {
                  TTestExportController::Run(
                      *Catalog({{1, "первый"}, {2, "второй"}, {3, "третий"}}), exporter_);
              }),
              "Ошибка при сохранении теста \"второй\": диск полон");
    // The third test is not reached, and the file made before the failure stays.
    EXPECT_EQ(exporter_.Written, std::vector<std::string>{"первый.ext"});
    EXPECT_TRUE(std::filesystem::exists(dir_.File("первый.ext")));

    // A header whose object cannot be loaded as a test fails the same way.
    exporter_.FailOn.clear();
    TFileDialog::SetNextAnswer(dir_.Path());
    // ID 77 was never stored, so the error comes from loading and not from the exporter, yet it
    // gets the same wrapper.
    EXPECT_EQ(MessageOf([&] {
                  TTestExportController::Run(*Catalog({{77, "пропал"}, {1, "первый"}}), exporter_);
              }),
              "Ошибка при сохранении теста \"пропал\": Объект не найден.");
}

TEST_F(TestExportControllerTest, RunSingleUsesTheGivenProfilesOrTheStoredOnes)
{
    PutTest(5, "Зачёт", 3);
    ToxTest test;
    test.ID = 5;
    test.Name = "Зачёт";
    TFileDialog::SetNextAnswer(dir_.File("один.ext"));
    // With no collection given, the three profiles stored under ID 5 are used; the single one
    // passed further down takes their place.
    TTestExportController::RunSingle(test, exporter_, nullptr);
    EXPECT_EQ(Content(dir_.File("один.ext")), "Зачёт 3");

    ToxTestProfileCollection given;
    given.AddProfile(ToxTestProfile());
    TFileDialog::SetNextAnswer(dir_.File("два.ext"));
    TTestExportController::RunSingle(test, exporter_, &given);
    EXPECT_EQ(Content(dir_.File("два.ext")), "Зачёт 1");
    EXPECT_EQ(TFileDialog::LastRequest()->Directory, "Зачёт");

    exporter_.FailOn = "Зачёт";
    TFileDialog::SetNextAnswer(dir_.File("три.ext"));
    EXPECT_EQ(MessageOf([&] { TTestExportController::RunSingle(test, exporter_, &given); }),
              "диск полон");
}
