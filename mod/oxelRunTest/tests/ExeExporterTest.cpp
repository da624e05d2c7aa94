// The player export: the player chosen by what the test uses, the test reduced to what the
// profile draws, the written program (executable, read back by the player's start-up, started
// as a process) and the commands of the navigator and the test editor.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <atomic>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>

#include "mod/oxelBase/GeneralModifiers.h"
#include "mod/oxelBase/PlayerExecutable.h"
#include "mod/oxelBase/Sections.h"
#include "mod/oxelBase/SimpleQuestion.h"
#include "mod/oxelBase/TestQuestion.h"
#include "mod/oxelRunTest/ExeExporter.h"
#include "mod/oxelVisual/PlayerStartup.h"
#include "mod/oxelVisual/TestStudentForm.h"
#include "mod/quarShell/MainForm.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/ProcessUtils.h"
#include "tech/core/Streams.h"
#include "tech/ui/DialogSeams.h"
#include "testing/ExceptionMessage.h"
#include "testing/TempDir.h"
#include "testing/UiTestEnvironment.h"
#include "RunTestSupport.h"

// Passed to posix_spawn below, so the exported player starts with this process's environment.
extern char** environ;

// Every setting of the process's umask: the export may read the mask but never set it, as a
// file another thread creates meanwhile would take the passing mask. The libraries' calls
// come here, as the program's own definition goes first.
std::atomic<int> exeExportUmaskCalls{0};
// Counts the call, then enters the kernel directly: calling umask by name here would come back to
// this same function without end.
extern "C" mode_t umask(mode_t mask) noexcept
{
    exeExportUmaskCalls.fetch_add(1);
    return static_cast<mode_t>(::syscall(SYS_umask, mask));
}

// A question kind that no player knows.
class TProbeKindQuestion : public TSimpleQuestion {
    // Gives the kind a class of its own, so it is told apart from its base TSimpleQuestion, which
    // SampleTest uses and the basic player accepts.
    OX_CLASS(TProbeKindQuestion, TSimpleQuestion);
};

namespace {

// GoogleTest builds a new fixture for each test, so each has its own directory and the repeated
// file names do not collide.
class ExeExporterTest : public TRunTestUiTest {
protected:
    TTempDir dir;
};

std::unique_ptr<TTestQuestion> Choice()
{
    auto q = std::make_unique<TTestQuestion>();
    q->AddAnswer();
    q->AddAnswer();
    q->SetSingleChoice(true);
    q->GetTestState().SetAnswers({0});
    return q;
}

// Question 0 is a choice question and question 1 a plain TSimpleQuestion, both enabled and
// unlabelled. The tests below rely on these positions and on the count of two.
std::unique_ptr<ToxTest> SampleTest(const std::string& name = "Контрольная")
{
    auto test = std::make_unique<ToxTest>();
    test->Name = name;
    test->GetSection().AddQuestion(Choice());
    test->GetSection().AddQuestion(std::make_unique<TSimpleQuestion>());
    return test;
}

std::unique_ptr<ToxTestProfile> DefaultProfile()
{
    auto profile = std::make_unique<ToxTestProfile>();
    profile->InitializeWithDefaults();
    return profile;
}

// The bare program of a player, against which an exported file's leading bytes and the players'
// sizes are compared.
std::string ResourceOf(const char* player)
{
    std::unique_ptr<TStream> exe = ToxTestPlayer::CreateExeStream(ToxTestPlayer::FindClass(player));
    return ReadStreamTail(*exe);
}

std::string ReadFile(const std::string& path)
{
    TFileStream file(path, TFileStream::fmOpenRead);
    return ReadStreamTail(file);
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    // The stream lives until the function returns, so the file is closed before a caller starts
    // it; Linux refuses to execute a file that is open for writing.
    TFileStream file(path, TFileStream::fmCreate);
    WriteStreamRawString(file, bytes);
    ::chmod(path.c_str(), 0700);
}

}  // namespace

// Each case puts at most one script modifier in one place, so a search that skips the profile, a
// section, a question or the nested level fails in exactly the case named by its text.
TEST_F(ExeExporterTest, PlayerFollowsWhatTheTestUses)
{
    enum class TWhere { Nowhere, Profile, Section, Question, ChildQuestion };
    struct Case {
        const char* what;
        TWhere script;
        const char* player;
    } cases[] = {
        {"no script", TWhere::Nowhere, "oxTestPlayerBasic"},
        {"script in the profile", TWhere::Profile, "oxTestPlayerFull"},
        {"script in the root section", TWhere::Section, "oxTestPlayerFull"},
        {"script in a question", TWhere::Question, "oxTestPlayerFull"},
        {"script in a child section's question", TWhere::ChildQuestion, "oxTestPlayerFull"},
    };
    for (const Case& c : cases) {
        auto test = SampleTest();
        auto profile = DefaultProfile();
        // The child section is added in every case, even where it holds no script, so the cases
        // differ only in where the script sits.
        auto& child = test->GetSection().AddSection(std::make_unique<ToxSection>());
        child.AddQuestion(Choice());
        switch (c.script) {
        case TWhere::Nowhere:
            break;
        case TWhere::Profile:
            profile->GetModifierList().Add(std::make_unique<ToxmodScript>());
            break;
        case TWhere::Section:
            test->GetSection().GetModifiers().Add(std::make_unique<ToxmodScript>());
            break;
        case TWhere::Question:
            test->GetSection().GetQuestions(1).GetModifiers().Add(std::make_unique<ToxmodScript>());
            break;
        case TWhere::ChildQuestion:
            child.GetQuestions(0).GetModifiers().Add(std::make_unique<ToxmodScript>());
            break;
        }
        EXPECT_EQ(NiceClassName(ChooseTestPlayer(*test, *profile)), c.player) << c.what;
    }
}

TEST_F(ExeExporterTest, NoPlayerForAnUnknownKind)
{
    // A weight modifier every player runs, and a question kind none of them knows.
    auto test = SampleTest();
    test->GetSection().GetModifiers().Add(std::make_unique<ToxmodSetWeight>());
    test->GetSection().AddQuestion(std::make_unique<TProbeKindQuestion>());
    EXPECT_EQ(MessageOf([&] { ChooseTestPlayer(*test, *DefaultProfile()); }),
              "Отсутствует модуль, необходимый для экспорта теста.");
}

// The filter keeps questions labelled "экзамен". Of the root's two questions the second is
// disabled, leaving one; of its two sections only the labelled one survives, leaving one.
TEST_F(ExeExporterTest, PreparationKeepsWhatTheProfileDraws)
{
    auto test = SampleTest();
    test->GetSection().GetQuestions(0).AddLabel("экзамен");
    test->GetSection().GetQuestions(1).SetDisabled(true);
    auto& kept = test->GetSection().AddSection(std::make_unique<ToxSection>());
    kept.AddQuestion(Choice());
    kept.GetQuestions(0).AddLabel("экзамен");
    auto& dropped = test->GetSection().AddSection(std::make_unique<ToxSection>());
    dropped.AddQuestion(Choice());
    // The nested section's question has no label either, so dropped becomes empty only once its
    // own child has been removed: sections must be pruned from the inside out.
    dropped.AddSection(std::make_unique<ToxSection>()).AddQuestion(Choice());
    auto profile = DefaultProfile();
    profile->SetTitle("Итоговый");
    profile->GetConfiguration().UseLabelExpression = true;
    profile->GetConfiguration().LabelExpression.SetText("экзамен");

    PrepareTestForExport(*test, *profile);

    const ToxSection& root = test->GetSection();
    ASSERT_EQ(root.GetQuestionCount(), 1);
    EXPECT_EQ(root.GetQuestions(0).GetLabelCount(), 0);
    ASSERT_EQ(root.GetSectionCount(), 1);
    // Comparing addresses shows that the section was kept in place and not rebuilt. The reference
    // dropped must not be used after the preparation, as its section is gone from the test.
    EXPECT_EQ(&root.GetSections(0), &kept);
    EXPECT_EQ(kept.GetQuestionCount(), 1);
    EXPECT_EQ(kept.GetQuestions(0).GetLabelCount(), 0);
    // The filter has to go together with the labels: left active, it would match none of the
    // remaining questions when the player applies it.
    EXPECT_FALSE(profile->GetConfiguration().UseLabelExpression);
    EXPECT_EQ(profile->GetConfiguration().LabelExpression.GetText(), "");
    EXPECT_EQ(profile->GetTitle(), "");
}

TEST_F(ExeExporterTest, ExportWritesAnExecutablePlayer)
{
    const std::string file = dir.Path() + "/Контрольная";
    auto test = SampleTest();
    auto profiles = std::make_unique<ToxTestProfileCollection>();
    const ToxTestDocument document(std::move(test), std::move(profiles));
    // Fixes the mask so that the expected permissions do not depend on the environment. This call
    // is counted too, so it must come before the counter is read.
    const mode_t mask = ::umask(022);
    const int calls = exeExportUmaskCalls.load();
    TExeTestExporter().Export(document, file);
    EXPECT_EQ(exeExportUmaskCalls.load(), calls) << "the export set the umask";
    ::umask(mask);

    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Full permissions 0777 without the mask's 022 give 0755, so the export must respect the mask
    // while only reading it.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    const std::string bytes = ReadFile(file);
    const std::string program = ResourceOf("oxTestPlayerBasic");
    // A lower bound on the program's size, since an empty resource would make the prefix
    // comparison below succeed for any file.
    EXPECT_GT(program.size(), 100000u);
    ASSERT_GT(bytes.size(), program.size());
    EXPECT_EQ(bytes.compare(0, program.size(), program), 0);
    // The whole file is given to the reader, program included, so it must find the appended
    // payload by itself.
    TFastStringStream stream(bytes);
    TPlayerPayload payload = ReadPlayerFile(stream);
    EXPECT_EQ(payload.Title, "Контрольная");
    EXPECT_EQ(payload.Test->GetSection().GetQuestionCount(), 2);
    // No stored profile: the standard one is written.
    auto standard = DefaultProfile();
    EXPECT_EQ(payload.Profile->GetConfiguration().ShuffleQuestions,
              standard->GetConfiguration().ShuffleQuestions);
    // The document's own test is left as it was.
    EXPECT_EQ(document.Test().GetSection().GetQuestionCount(), 2);
}

TEST_F(ExeExporterTest, NothingToDrawWritesNothing)
{
    const std::string file = dir.Path() + "/пустой";
    auto test = SampleTest();
    test->GetSection().GetQuestions(0).SetDisabled(true);
    test->GetSection().GetQuestions(1).SetDisabled(true);
    const ToxTestDocument document(std::move(test), std::make_unique<ToxTestProfileCollection>());
    EXPECT_EQ(MessageOf([&] { TExeTestExporter().Export(document, file); }),
              "Тест не содержит доступных для использования вопросов.");
    // Checks the whole directory and not just the target name, so a temporary file left under
    // another name would fail the test as well.
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

TEST_F(ExeExporterTest, PlayerStartUpReadsTheWrittenFile)
{
    const std::string file = dir.Path() + "/player";
    // A name of 250 characters is too long for the window title: the check below expects 197 of
    // them and three dots, 200 in all.
    auto test = SampleTest(std::string(250, 'z'));
    auto profile = DefaultProfile();
    WritePlayerExecutable(*test, *profile, ToxTestPlayer::FindClass("oxTestPlayerBasic"), file);

    EXPECT_EQ(StartTestPlayer(file, false), 0);
    ToxTestStudentForm* form = StudentWindow();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowTitle().toStdString(), std::string(197, 'z') + "...");
    EXPECT_EQ(form->QuestionCount(), 2);
    // The window must be gone before the damaged file is tried, or StudentWindow would find this
    // one and the later null check would fail.
    delete form;

    std::string bytes = ReadFile(file);
    // Flips the lowest bit of the middle byte. The length stays the same, so the damage can be
    // noticed only from the content.
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
    WriteFile(file, bytes);
    EXPECT_EQ(StartTestPlayer(file, false), kPlayerExitDamaged);
    EXPECT_EQ(StudentWindow(), nullptr);
    // A file that cannot be found ends with the same exit code as a damaged one.
    EXPECT_EQ(StartTestPlayer(dir.Path() + "/absent", false), kPlayerExitDamaged);
}

TEST_F(ExeExporterTest, ExportedProgramRunsAndADamagedCopyStopsAtOnce)
{
    const std::string file = dir.Path() + "/Контрольная";
    WritePlayerExecutable(*SampleTest(), *DefaultProfile(),
                          ToxTestPlayer::FindClass("oxTestPlayerBasic"), file);

    // Offscreen, the test window waits for the student: the program keeps running.
    pid_t pid = 0;
    // The argument list must end with null, and posix_spawn takes pointers to non-const
    // characters, hence the cast.
    char* argv[] = {const_cast<char*>(file.c_str()), nullptr};
    ASSERT_EQ(::posix_spawn(&pid, file.c_str(), nullptr, nullptr, argv, environ), 0);
    int status = 0;
    pid_t done = 0;
    // Polls up to 30 times at 100 ms, about three seconds. With WNOHANG, waitpid returns 0 while
    // the child runs and its pid once it has ended, so done still being 0 afterwards means that
    // the player stayed up.
    for (int i = 0; i < 30 && done == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        done = ::waitpid(pid, &status, WNOHANG);
    }
    EXPECT_EQ(done, 0) << "the player ended with status " << status;
    if (done == 0) {
        ::kill(pid, SIGKILL);
        // Collects the killed child so that no zombie remains, and the status then confirms that
        // the signal ended it and not an exit of its own.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status));
    }

    // One flipped byte in the payload: a message and an exit code below 10, at once.
    std::string bytes = ReadFile(file);
    // Counted from the end because the payload follows the program; the program's own bytes stay
    // intact, so the copy still starts and can report the damage itself.
    const size_t at = bytes.size() - 40;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x10);
    const std::string copy = dir.Path() + "/copy";
    WriteFile(copy, bytes);
    TFastStringStream input("");
    TFastMemoryStream output;
    const int code = ExecuteWithPipes(copy, {}, input, output, 30000);
    EXPECT_GE(code, 1);
    EXPECT_LT(code, 10);
}

TEST_F(ExeExporterTest, EditorCommandExportsUnderTheChosenProfile)
{
    const std::string file = dir.Path() + "/Контрольная";
    auto profiles = std::make_unique<ToxTestProfileCollection>();
    auto exam = DefaultProfile();
    exam->SetTitle("Экзамен");
    exam->GetConfiguration().SetTimeLimitMinutes(45);
    profiles->AddProfile(*exam);
    auto test = SampleTest();
    test->ID = 7;
    // The collection is object 8, and the next line names it inside container 7, the test's ID.
    // The lookup by name therefore yields 8, and the store returns a clone of that object, so the
    // second run finds it again.
    store.Objects[8] = std::move(profiles);
    store.Names[{7, ToxTestProfileCollection::GetStandardName()}] = 8;

    // Queued before the command runs, because Execute returns only after its dialogs are closed.
    TModalDialog::QueueScript([](QDialog& d) {
        EXPECT_EQ(d.windowTitle().toStdString(), "Экспортировать тест в EXE-файл");
        d.findChild<QPushButton*>("btnOk")->click();
    });
    TFileDialog::SetNextAnswer(file);
    ToxTestEditorCommandContext context(*test);
    ToxTestEditorCommand::Execute(
        ToxTestEditorCommand::FindClass("oxExportTestToExeFromEditorCommand"), context);
    TFastStringStream stream(ReadFile(file));
    TPlayerPayload payload = ReadPlayerFile(stream);
    // The limit of 45 minutes marks the stored profile: finding it in the file proves that this
    // one was exported and not a standard one.
    EXPECT_EQ(payload.Profile->GetConfiguration().GetTimeLimitMinutes(), 45);
    // The title "Экзамен" set above is removed by the preparation for export.
    EXPECT_EQ(payload.Profile->GetTitle(), "");
    EXPECT_EQ(TFileDialog::LastRequest()->DefaultSuffix, "");

    // Cancel writes nothing.
    std::filesystem::remove(file);
    // No file name is queued this time, as rejecting the profile dialog must end the command
    // before one is asked for.
    TModalDialog::QueueScript([](QDialog& d) { d.reject(); });
    ToxTestEditorCommand::Execute(
        ToxTestEditorCommand::FindClass("oxExportTestToExeFromEditorCommand"), context);
    EXPECT_FALSE(std::filesystem::exists(file));
}

// Looks the classes up by their registered names, which lack the leading T of the C++ names:
// ToxRunTestCommand is found as oxRunTestCommand.
TEST_F(ExeExporterTest, CommandsAndPlayersAreRegistered)
{
    for (const char* name : {"oxExportTestToExeCommand", "oxRunTestCommand"})
        EXPECT_EQ(NiceClassName(ToxNavigatorCommand::FindClass(name)), name);
    for (const char* name : {"oxExportTestToExeFromEditorCommand", "oxRunTestFromEditorCommand"})
        EXPECT_EQ(NiceClassName(ToxTestEditorCommand::FindClass(name)), name);
    // Four bytes are compared with the signature that opens a Linux executable. The literal is
    // split because a hex escape takes every hex digit that follows, and the E of ELF would become
    // part of it.
    EXPECT_EQ(ResourceOf("oxTestPlayerFull")
                  .compare(0, 4,
                           "\x7f"
                           "ELF"),
              0);
    EXPECT_GT(ResourceOf("oxTestPlayerFull").size(), ResourceOf("oxTestPlayerBasic").size());
}
