// The start-up with windows in this process, its questions answered through the seams: the
// logon proposed from the default configuration, the shutdown's order, the warning after an
// unclean end, and the database maintenance with its questions and its rebuild.

#include "mod/oxelTools/NavigatorForm.h"
#include "serverUi/MasterProgram.h"

#include <QApplication>
#include <QDate>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>

#include <cstring>
#include <filesystem>
#include <thread>

#include "kernel/Datastore.h"
#include "mod/oxelShell/ShellForm.h"
#include "mod/oxelShell/ShellWorkspace.h"
#include "mod/oxelToolsVisual/ChangePassword.h"
#include "mod/oxelToolsVisual/RepositoryViewerForm.h"
#include "mod/quarShell/MainForm.h"
#include "server/DatabaseMaintenance.h"
#include "server/Host.h"
#include "server/Server.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "serverUi/InstanceChannel.h"
#include "serverUi/tests/StartUpTestSupport.h"
#include "tech/core/Event.h"
#include "tech/db/DBServices.h"
#include "serverUi/DatabaseMaintenanceUi.h"
#include "testing/EnvOverride.h"
#include "testing/KilledWrites.h"
#include "testing/MachineServerMode.h"
#include "testing/ExceptionMessage.h"
#include "testing/UiTestEnvironment.h"

namespace {

TEST(ServerOnlyWanted, WithoutADisplayOrOnRequest)
{
    struct TCase {
        std::vector<std::string> arguments;
        const char* display;
        const char* wayland;
        const char* platform;
        bool serverOnly;
    };
    const TCase cases[] = {
        {{}, nullptr, nullptr, nullptr, true},
        {{}, "", "", "", true},
        {{}, ":0", nullptr, nullptr, false},
        {{}, nullptr, "wayland-0", nullptr, false},
        {{}, nullptr, nullptr, "offscreen", false},
        {{"-server"}, ":0", nullptr, nullptr, true},
        {{"-SERVER"}, ":0", nullptr, nullptr, true},
        {{"-log", "-rebuild"}, ":0", nullptr, nullptr, false},
    };
    for (const TCase& c : cases) {
        const auto env = [&](const char* name) {
            const std::string n = name;
            return n == "DISPLAY" ? c.display : n == "WAYLAND_DISPLAY" ? c.wayland : c.platform;
        };
        EXPECT_EQ(ServerOnlyWanted(c.arguments, env), c.serverOnly)
            << (c.display ? c.display : "-") << (c.platform ? c.platform : "-");
    }
}

// Header statistics with the counter at a chosen value; nothing else may be asked for.
class TCounterServices : public IDBServices {
public:
    explicit TCounterServices(int64_t next) : next_(next) {}
    std::vector<std::string> HeaderStatistics(const std::string&) override
    {
        return {"\tNext transaction\t" + std::to_string(next_), "\tAttributes\t\tforce write"};
    }
    void SetReadOnly(const std::string&) override { ADD_FAILURE() << "read-only"; }
    void Backup(const std::string&, const std::string&, const TServiceOutput&) override
    {
        ADD_FAILURE() << "backup";
    }
    void Restore(const std::string&, const std::string&, const TServiceOutput&) override
    {
        ADD_FAILURE() << "restore";
    }

private:
    int64_t next_;
};

class StartUpTest : public TUiTest {
protected:
    void SetUp() override
    {
        TUiTest::SetUp();
        KeepEngineLocksForTheProcess();
        std::filesystem::create_directory(place_.dir.File("run"));
        std::filesystem::permissions(place_.dir.File("run"), std::filesystem::perms::owner_all);
    }

    std::unique_ptr<TMasterProgram> Program(const std::string& config,
                                            std::vector<std::string> arguments = {},
                                            int64_t counter = -1)
    {
        TMasterOptions options;
        options.ConfigFileName = config;
        options.CommandLine = std::move(arguments);
        options.HandleSignals = false;
        if (counter >= 0)
            options.Services = [counter](const TMaintenanceTarget&) {
                return std::make_unique<TCounterServices>(counter);
            };
        return std::make_unique<TMasterProgram>(std::move(options));
    }
    // The message of what stopped the start-up: "" when it completed, "<abort>" when it ended
    // silently.
    static std::string StartUpEnd(TMasterProgram& program)
    {
        try {
            program.StartUp();
        } catch (const EAbort&) {
            return "<abort>";
        } catch (const Exception& e) {
            return e.Message();
        }
        return "";
    }
    bool FolderFree() const
    {
        TDatastore other(place_.dir.File("oxelMaster.ini"));
        return other.TryLock();
    }
    static bool WaitFor(const std::function<bool()>& done)
    {
        const int64_t end = MonotonicMs() + 60000;
        while (!done() && MonotonicMs() < end)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return done();
    }
    std::vector<TMessageRecord> Questions() const
    {
        std::vector<TMessageRecord> questions;
        for (const TMessageRecord& r : TMessageBox::Shown())
            if (r.Kind == TMessageKind::Question)
                questions.push_back(r);
        return questions;
    }

    TMasterPlace place_;
    TEnvOverride runtime_{"XDG_RUNTIME_DIR", place_.dir.File("run").c_str()};
};

TEST_F(StartUpTest, TheSupervisorLogsOnAndClosingShutsDownInOrder)
{
    if (!SeedPassword("SupervisorPassword").empty())
        GTEST_SKIP() << "the build gave the supervisor a password";
    const std::unique_ptr<TMasterProgram> program =
        Program(place_.Configure(MasterConfiguration(place_.Store())));
    ASSERT_EQ(StartUpEnd(*program), "");
    EXPECT_TRUE(TMessageBox::Shown().empty());
    EXPECT_TRUE(std::filesystem::exists(place_.RunIndicator()));
    ASSERT_NE(program->Server(), nullptr);
    ASSERT_NE(program->MainWindow(), nullptr);
    ASSERT_EQ(program->Shell(), ShellForm());
    EXPECT_EQ(QApplication::applicationDisplayName().toStdString(), kMasterTitle);
    EXPECT_TRUE(std::filesystem::exists(InstanceSocketName(place_.Store())));

    std::string proposedUser, proposedGroup;
    TModalDialog::QueueScript([&](QDialog& d) {
        proposedUser = d.findChild<QLineEdit*>("edtName")->text().toStdString();
        proposedGroup = d.findChild<QLineEdit*>("edtGroup")->text().toStdString();
        d.findChild<QPushButton*>("btnOk")->click();
    });
    program->MainWindow()->show();
    ASSERT_TRUE(WaitFor([&] { return program->Shell()->LoggedOn(); }));
    EXPECT_EQ(proposedUser, kSupervisorLastName);
    EXPECT_EQ(proposedGroup, kAdministratorsGroupName);
    EXPECT_EQ(program->MainWindow()->windowTitle().toStdString(), "Супервизор - Оксел");
    // The tools of the linked modules came with the logon: the navigator opened by itself.
    EXPECT_TRUE(WaitFor([] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<TNavigatorForm*>(w) && w->isVisible())
                return true;
        return false;
    }));
    EXPECT_TRUE(TMessageBox::Shown().empty());
    // The supervisor's password tool is made, and the repository viewer's window is known (the
    // program links every module; naming the classes keeps their libraries in this one).
    (void)TChangePasswordTool::StaticClass();
    (void)TRepositoryViewerForm::StaticClass();
    EXPECT_NE(ShellWorkspace().GetToolByClassName("ChangePasswordTool"), nullptr);
    EXPECT_NE(ClassRegistry().GetClass("RepositoryViewerForm"), nullptr);
    SaveScreenshot(*program->MainWindow(), "master-after-logon");

    // Closing the main window: the shell logs off, the server stops, ".run" goes, the folder
    // is free; the main window itself goes with the second run of the shutdown.
    program->MainWindow()->close();
    EXPECT_EQ(program->Shell(), nullptr);
    EXPECT_EQ(program->Server(), nullptr);
    EXPECT_NE(program->MainWindow(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(place_.RunIndicator()));
    // The engine has left the file: its stamp spares the next start the read for a killed
    // engine's rows.
    EXPECT_TRUE(std::filesystem::exists(place_.Store() + "/" + kCleanEndFileName));
    EXPECT_TRUE(FolderFree());
    EXPECT_FALSE(std::filesystem::exists(InstanceSocketName(place_.Store())));
    program->Shutdown(true);
    EXPECT_EQ(program->MainWindow(), nullptr);
    program->Shutdown(true);
}

TEST_F(StartUpTest, AnUncleanEndIsWarnedOnce)
{
    const std::string config = place_.Configure(MasterConfiguration(place_.Store()));
    WriteTextFile(place_.RunIndicator(), "");
    {
        const std::unique_ptr<TMasterProgram> program = Program(config);
        ASSERT_EQ(StartUpEnd(*program), "");
        ASSERT_EQ(TMessageBox::Shown().size(), 1u);
        const TMessageRecord& warning = TMessageBox::Shown()[0];
        EXPECT_EQ(warning.Kind, TMessageKind::Warning);
        EXPECT_EQ(warning.Title, kMasterTitle);
        EXPECT_EQ(warning.Text, kUncleanEndWarning);
        EXPECT_TRUE(std::filesystem::exists(place_.RunIndicator()));
    }
    EXPECT_FALSE(std::filesystem::exists(place_.RunIndicator()));
    TMessageBox::ClearShown();
    const std::unique_ptr<TMasterProgram> program = Program(config);
    ASSERT_EQ(StartUpEnd(*program), "");
    EXPECT_TRUE(TMessageBox::Shown().empty());
}

TEST_F(StartUpTest, MaintenanceAsksAtTheThresholdOrOnRequest)
{
    const std::string config = place_.Configure(MasterConfiguration(place_.Store()));
    struct TCase {
        const char* what;
        int64_t counter;
        std::vector<std::string> arguments;
        std::vector<TMessageButton> answers;
        std::optional<std::string> backupFile;  // queued when the answers need one
        const char* end;                        // what stops the start-up
        std::vector<const char*> asked;         // a text each question holds
    };
    const std::string log = place_.Store() + "/" + ExtractFileName(GetProgramFileName()) + ".log";
    const std::string logNamed = "\"" + log + "\"";
    const TCase cases[] = {
        {"at the threshold", kRebuildThreshold, {}, {}, {}, "", {}},
        {"above it, No", kRebuildThreshold + 1, {}, {mbNo}, {}, "", {"составляет 80%"}},
        {"requested, No", 5, {"-rebuild"}, {mbNo}, {}, "<abort>", {"составляет 0%"}},
        {"backup file cancelled",
         kRebuildThreshold + 1,
         {},
         {mbYes},
         std::optional<std::string>(),
         "<abort>",
         {"80%"}},
        {"not confirmed",
         kRebuildThreshold + 1,
         {},
         {mbYes, mbNo},
         place_.dir.File("copy.oxeldb"),
         "<abort>",
         {"80%", logNamed.c_str()}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TMessageBox::ClearShown();
        TFileDialog::Reset();
        for (TMessageButton answer : c.answers)
            TMessageBox::SetNextAnswer(answer);
        if (c.answers.size() > 0 && c.answers[0] == mbYes)
            TFileDialog::SetNextAnswer(c.backupFile);
        const std::unique_ptr<TMasterProgram> program = Program(config, c.arguments, c.counter);
        EXPECT_EQ(StartUpEnd(*program), c.end);
        const std::vector<TMessageRecord> questions = Questions();
        ASSERT_EQ(questions.size(), c.asked.size());
        for (size_t i = 0; i < questions.size(); ++i) {
            EXPECT_EQ(questions[i].Title, kMasterTitle);
            EXPECT_EQ(questions[i].Buttons, unsigned(mbYes | mbNo));
            EXPECT_NE(questions[i].Text.find(c.asked[i]), std::string::npos) << questions[i].Text;
        }
        if (c.answers.size() > 0 && c.answers[0] == mbYes) {
            ASSERT_TRUE(TFileDialog::LastRequest());
            const TFileDialogRequest& request = *TFileDialog::LastRequest();
            EXPECT_EQ(request.Kind, TFileDialogKind::Save);
            EXPECT_EQ(request.Caption, kBackupFileCaption);
            EXPECT_EQ(request.Filter, kBackupFileFilter);
            EXPECT_EQ(request.DefaultSuffix, "oxeldb");
            EXPECT_EQ(ExtractFileName(request.Directory),
                      QDate::currentDate().toString("yyyy-MM-dd").toStdString());
        }
        // A completed start-up has its server; an abort released everything.
        EXPECT_EQ(program->Server() != nullptr, std::string(c.end).empty());
        program->Shutdown(true);
        EXPECT_FALSE(std::filesystem::exists(place_.RunIndicator()));
        EXPECT_TRUE(FolderFree());
        EXPECT_FALSE(std::filesystem::exists(place_.dir.File("copy.oxeldb")));
    }
}

// The database services of this process with the transaction counter said to be past the
// rebuild's threshold.
class TNearLimitServices : public IDBServices {
public:
    explicit TNearLimitServices(std::unique_ptr<IDBServices> real) : real_(std::move(real)) {}
    std::vector<std::string> HeaderStatistics(const std::string& database) override
    {
        std::vector<std::string> lines = real_->HeaderStatistics(database);
        for (std::string& line : lines)
            if (line.find("Next transaction") != std::string::npos)
                line = "\tNext transaction\t" + std::to_string(kRebuildThreshold + 1);
        return lines;
    }
    void SetReadOnly(const std::string& database) override { real_->SetReadOnly(database); }
    void Backup(const std::string& database, const std::string& file,
                const TServiceOutput& output) override
    {
        real_->Backup(database, file, output);
    }
    void Restore(const std::string& file, const std::string& database,
                 const TServiceOutput& output) override
    {
        real_->Restore(file, database, output);
    }

private:
    std::unique_ptr<IDBServices> real_;
};

// From the start's check on, no other engine opens the database: not while the maintenance's
// questions are open, nor once a rebuild the start offered has put a new file in its place; the
// end keeps the new file's stamp. The database is set to linger after its last detach, as a
// server may leave it: the services' own attachments do not keep the new file open.
TEST_F(StartUpTest, NoOtherEngineOpensTheDatabaseWhileTheMaintenanceAsksOrAfterItsRebuild)
{
    const std::string config = place_.Configure(MasterConfiguration(place_.Store()));
    ASSERT_EQ(SetLingerWithTool(place_.Database(), 60), "");
    const std::string before = ReadTextFile(place_.Database());
    std::optional<bool> openedWhileAsked;
    TMessageBox::SetNextAnswer(mbYes,
                               [&] { openedWhileAsked = EngineToolOpens(place_.Database()); });
    TFileDialog::SetNextAnswer(place_.dir.File("copy.oxeldb"));
    TMessageBox::SetNextAnswer(mbYes);
    TMasterOptions options;
    options.ConfigFileName = config;
    options.HandleSignals = false;
    options.Services = [](const TMaintenanceTarget& target) {
        return std::make_unique<TNearLimitServices>(OpenMaintenanceServices(target));
    };
    TMasterProgram program(std::move(options));
    ASSERT_EQ(StartUpEnd(program), "");
    ASSERT_EQ(openedWhileAsked, std::optional<bool>(false));
    ASSERT_NE(program.Server(), nullptr);
    EXPECT_FALSE(ReadTextFile(place_.Database()) == before) << "not rebuilt";
    EXPECT_FALSE(EngineToolOpens(place_.Database())) << "the rebuilt file is not held";
    program.Shutdown(true);
    EXPECT_TRUE(std::filesystem::exists(place_.Store() + "/" + kCleanEndFileName));
    EXPECT_TRUE(EngineToolOpens(place_.Database()));
}

// A workstation serves nobody and keeps no database: its start copies no template and
// neither reads a database's header nor offers its rebuild.
TEST_F(StartUpTest, AWorkstationsStartKeepsNoDatabase)
{
    std::string text = MasterConfiguration(place_.Store());
    for (const char* subsystem : {"Kernel=1", "Node=1"})
        text.replace(text.find(subsystem), std::strlen(subsystem),
                     std::string(subsystem, std::strlen(subsystem) - 1) + "0");
    const std::string config = place_.dir.File("oxelMaster.ini");
    WriteTextFile(config, text);
    std::filesystem::permissions(config, std::filesystem::perms::owner_read |
                                             std::filesystem::perms::owner_write);
    int asked = 0;
    TMasterOptions options;
    options.ConfigFileName = config;
    options.HandleSignals = false;
    options.Services = [&asked](const TMaintenanceTarget&) {
        ++asked;
        return std::make_unique<TCounterServices>(kRebuildThreshold + 1);
    };
    TMasterProgram program(std::move(options));
    EXPECT_EQ(StartUpEnd(program), "");
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(Questions().empty());
    EXPECT_FALSE(std::filesystem::exists(place_.Database()));
    ASSERT_NE(program.Server(), nullptr);
    EXPECT_EQ(program.Server()->Kernel(), nullptr);
    program.Shutdown(true);
}

TEST_F(StartUpTest, ARebuildOutsideTheStandardFolderIsRefused)
{
    const std::string config = place_.Configure(MasterConfiguration(place_.Store()) +
                                                "[Database]\nDBPath=" + place_.Database() + "\n");
    TMessageBox::SetNextAnswer(mbYes);
    const std::unique_ptr<TMasterProgram> program = Program(config, {}, kRebuildThreshold + 1);
    EXPECT_EQ(StartUpEnd(*program), kRebuildOnlyInStandardFolder);
}

// Another program holds the data folder: one with windows takes the hand-over and this start
// ends silently; a server alone takes none, and this start says why and fails.
TEST_F(StartUpTest, ASecondStartOnAHeldFolderHandsOverOrSaysWhy)
{
    const std::string config = place_.Configure(MasterConfiguration(place_.Store()));
    TDatastore holder(config);
    ASSERT_TRUE(holder.TryLock());
    {
        int handOvers = 0;
        TInstanceChannel first(place_.Store(), [&] { ++handOvers; });
        EXPECT_EQ(Program(config)->MainRoutine(), 0);
        EXPECT_TRUE(TMessageBox::Shown().empty());
        EXPECT_TRUE(WaitFor([&] { return handOvers == 1; }));
    }
    EXPECT_EQ(Program(config)->MainRoutine(), 1);
    ASSERT_EQ(TMessageBox::Shown().size(), 1u);
    EXPECT_EQ(TMessageBox::Shown()[0].Kind, TMessageKind::Error);
    EXPECT_EQ(TMessageBox::Shown()[0].Text,
              "Программа уже работает с папкой данных \"" + place_.Store() + "\".");
    holder.Unlock();
    EXPECT_TRUE(FolderFree());
}

TEST_F(StartUpTest, ErrorsAreShownAfterTheShutdown)
{
    // The logon proxy without its kernel's address fails the server's start.
    std::string text = MasterConfiguration(place_.Store());
    text.replace(text.find("LogonProxy=0"), 12, "LogonProxy=1");
    const std::string config = place_.Configure(text);
    for (const bool unclean : {false, true}) {
        SCOPED_TRACE(unclean ? "after an unclean end" : "after a clean end");
        TMessageBox::ClearShown();
        if (unclean) {
            WriteTextFile(place_.RunIndicator(), "");
            TMessageBox::SetNextAnswer(mbOk);
        }
        const std::unique_ptr<TMasterProgram> program = Program(config);
        EXPECT_EQ(program->MainRoutine(), 1);
        ASSERT_EQ(TMessageBox::Shown().size(), unclean ? 2u : 1u);
        EXPECT_EQ(TMessageBox::Shown().back().Kind, TMessageKind::Error);
        EXPECT_EQ(TMessageBox::Shown().back().Text.rfind("Server init error: ", 0), 0u);
        // A failed start leaves an earlier unclean end for the next start to see; one that
        // found no indicator ended in order.
        EXPECT_EQ(std::filesystem::exists(place_.RunIndicator()), unclean);
        EXPECT_TRUE(FolderFree());
    }
}

TEST_F(StartUpTest, ARequestedRebuildReplacesTheDatabaseAndEnds)
{
    const std::string config = place_.Configure(MasterConfiguration(place_.Store()));
    const std::string before = ReadTextFile(place_.Database());
    const std::string backup = place_.dir.File("copy.oxeldb");
    TMessageBox::SetNextAnswer(mbYes);
    TFileDialog::SetNextAnswer(backup);
    TMessageBox::SetNextAnswer(mbYes);
    const std::unique_ptr<TMasterProgram> program = Program(config, {"-rebuild"});
    EXPECT_EQ(StartUpEnd(*program), "<abort>");
    ASSERT_FALSE(TMessageBox::Shown().empty());
    const TMessageRecord& done = TMessageBox::Shown().back();
    EXPECT_EQ(done.Kind, TMessageKind::Information);
    EXPECT_EQ(done.Text, kRebuildDone);
    // The copy is the file as the start's engine let go of it: the engine's bookkeeping of its
    // attachments and transactions (the header and inventory pages) aside, as it was.
    const std::string copy = ReadTextFile(backup);
    ASSERT_EQ(copy.size(), before.size());
    constexpr size_t kPage = 8192;
    for (size_t at = 0; at < copy.size(); at += kPage)
        if (copy[at] != 1 && copy[at] != 3) {
            EXPECT_TRUE(copy.compare(at, kPage, before, at, kPage) == 0) << "page " << at / kPage;
        }
    EXPECT_FALSE(ReadTextFile(place_.Database()) == before);
    const std::string log =
        ReadTextFile(place_.Store() + "/" + ExtractFileName(GetProgramFileName()) + ".log");
    EXPECT_NE(log.find("The database has been rebuilt successfully."), std::string::npos) << log;
    EXPECT_EQ(program->Server(), nullptr);
    // A rebuild ends the run as asked: a clean end.
    program->Shutdown(true);
    EXPECT_FALSE(std::filesystem::exists(place_.RunIndicator()));
}

// Where the machine's configuration has the engine share files, the maintenance holds the
// database alone all the same.
TEST(StartUpUnderSharingModes, AsUnderSuper)
{
    for (const char* mode : {"Classic", "SuperClassic"})
        EXPECT_EQ(RerunUnderServerMode(
                      mode, "StartUpTest.NoOtherEngineOpensTheDatabaseWhileTheMaintenanceAsks*"),
                  "");
}

}  // namespace
