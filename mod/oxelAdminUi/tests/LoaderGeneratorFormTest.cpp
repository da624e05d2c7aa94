// The loader generator's form and saving a loader: the form's rules, cancelling either dialog
// fetching nothing, and against a kernel that publishes a stand-in loader, the copy that
// prints its new address, a refused address or a damaged loader leaving the old target.

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <filesystem>
#include <sys/stat.h>

#include "kernel/tests/KernelFixture.h"
#include "mod/oxelAdmin/LoaderGenerator.h"
#include "mod/oxelAdminUi/LoaderGeneratorForm.h"
#include "mod/oxelClients/VFSClient.h"
#include "mod/oxelToolsVisual/tests/ToolsVisualTestSupport.h"
#include "tech/core/FileUtils.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/NumUtils.h"
#include "tech/core/ProcessUtils.h"
#include "tech/core/SocketUtils.h"
#include "tech/core/Streams.h"
#include "tech/ui/DialogSeams.h"
#include "testing/ExceptionMessage.h"
#include "testing/TempDir.h"
#include "testing/UiTestEnvironment.h"
#include "testing/WindowChecks.h"

namespace fs = std::filesystem;

namespace {

// The stored port lets a bare host be accepted, and the section after the address shows whether
// the text behind it survives the change.
const std::string kConfig = "[KernelConnection]\nAddress=10.0.0.1:3050\n[Log]\nLevel=2\n";

// The probe program with a configuration trailer.
std::string ProbeLoader()
{
    // The probe is a real executable, so the image can be rewritten like a loader and then run to
    // print its own trailer.
    TFileStream probe(OX_LOADER_PROBE, TFileStream::fmOpenRead);
    return WriteLoaderConfig(ReadStreamTail(probe), kConfig);
}

// A file client that serves the given bytes and records what was asked.
class TRecordingVFSClient : public ToxVFSClient {
public:
    TRecordingVFSClient(TTransmitter& t, std::string image) : ToxVFSClient(t), image_(image) {}

    std::unique_ptr<TStream> Get(const std::string& path, bool compressed,
                                 const std::string& caption, int64_t) override
    {
        // Path, compression and caption are joined into one string, so a single comparison checks
        // the whole call.
        Requests.push_back(path + "|" + (compressed ? "z" : "-") + "|" + caption);
        // A new stream for each call, so a repeated request starts from the first byte again.
        return std::make_unique<TFastStringStream>(image_);
    }

    std::vector<std::string> Requests;

private:
    std::string image_;
};

// Runs the saved program and returns what it printed. The probe exits with 1 when it cannot read
// its trailer, which fails the check here. EXPECT is used because ASSERT cannot return from a
// function that has a result.
std::string RunLoader(const std::string& program)
{
    TFastMemoryStream input;
    TFastMemoryStream output;
    EXPECT_EQ(ExecuteWithPipes(program, {}, input, output, 20000), 0);
    return output.ToString();
}

std::vector<std::string> Folder(const std::string& path)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no guaranteed order. Comparing the whole sorted folder also reveals
    // a temporary file left beside the target.
    std::sort(names.begin(), names.end());
    return names;
}

// Runs a kernel whose resources hold the probe as the loader program, with a package file that
// publishes it. Dialogs are answered from queues filled by each test before it calls SaveLoader,
// and the saved files land in a folder of their own.
class LoaderGeneratorTest : public KernelFixture {
protected:
    void SetUp() override
    {
        // The queues are shared by all tests of the process, so answers left by an earlier one are
        // dropped before anything can use them.
        TModalDialog::ClearScripts();
        TFileDialog::Reset();
        KernelFixture::SetUp();
        fs::create_directories(resources + "/pkg");
        fs::create_directories(resources + "/bin");
        const std::string image = ProbeLoader();
        TFastStringStream bytes(image);
        SaveStreamToFile(bytes, resources + "/bin/oxelLoader");
        // Without the package file the program still lies in bin but is not published, which is
        // the case the derived fixture needs.
        if (publishLoader)
            WriteTextFile(resources + "/pkg/oxelLoader.pkg",
                          "[Header]\nTitle=Модуль\n[Files]\noxelLoader=bin/oxelLoader\n");
        StartKernel();
        out = dir.File("out");
        fs::create_directories(out);
    }
    void TearDown() override
    {
        // An answer still waiting means that a dialog the test expected was never opened.
        EXPECT_EQ(TModalDialog::PendingScripts(), 0u);
        EXPECT_EQ(TFileDialog::PendingAnswers(), 0u);
        KernelFixture::TearDown();
    }
    // The form answered: the remote address typed, or the first local one.
    static void QueueForm(const std::string& remote)
    {
        // The script runs later, when the form opens, so it holds its own copy of the address. An
        // empty address leaves the form in its initial local mode.
        TModalDialog::QueueScript([remote](QDialog& d) {
            if (!remote.empty()) {
                Child<QRadioButton>(d, "rbRemoteComputer").click();
                Child<QLineEdit>(d, "edtRemoteAddress").setText(QString::fromStdString(remote));
            }
            Child<QPushButton>(d, "btnSave").click();
        });
    }

    std::string out;
    // Read by SetUp, which the test framework calls after construction, so a derived constructor
    // is early enough to change it.
    bool publishLoader = true;
};

class LoaderGeneratorUnpublishedTest : public LoaderGeneratorTest {
protected:
    LoaderGeneratorUnpublishedTest() { publishLoader = false; }
};

TEST(LoaderGeneratorForm, SaveIsEnabledByTheChoiceAndTheText)
{
    struct TCase {
        bool Local;
        int Chosen;
        const char* Remote;
        bool Expected;
    };
    // The second case has text but no chosen entry in local mode, and the last has text with index
    // -1 in remote mode: only the input of the active mode counts. A tab is a blank too.
    for (const TCase& c :
         {TCase{true, 0, "", true}, TCase{true, -1, "1.2.3.4", false}, TCase{false, 0, "", false},
          TCase{false, 0, " \t ", false}, TCase{false, -1, " host ", true}})
        EXPECT_EQ(LoaderFormAcceptable(c.Local, c.Chosen, c.Remote), c.Expected) << c.Remote;
}

TEST(LoaderGeneratorForm, OneAddressIsSuppliedByTheDisabledListAndAnotherComputerIsTyped)
{
    TLoaderGeneratorForm form;
    form.Setup({"192.168.1.5"});
    form.show();
    auto& list = Child<QComboBox>(form, "cbxLocalAddress");
    auto& edit = Child<QLineEdit>(form, "edtRemoteAddress");
    auto& save = Child<QPushButton>(form, "btnSave");
    EXPECT_FALSE(list.isEnabled());
    EXPECT_TRUE(list.isVisible());
    EXPECT_FALSE(edit.isVisible());
    EXPECT_TRUE(save.isEnabled());
    // Disabled means that the list cannot be changed, not that it has no value.
    EXPECT_EQ(form.Address(), "192.168.1.5");

    // Another computer: the chosen address is copied into the edit, which replaces the list.
    Child<QRadioButton>(form, "rbRemoteComputer").click();
    EXPECT_TRUE(edit.isVisible());
    EXPECT_FALSE(list.isVisible());
    EXPECT_EQ(edit.text().toStdString(), "192.168.1.5");
    edit.setText("   ");
    EXPECT_FALSE(save.isEnabled());
    edit.setText("  10.0.0.9:81 ");
    EXPECT_TRUE(save.isEnabled());
    // Blanks around the address are dropped while the port typed with it stays.
    EXPECT_EQ(form.Address(), "10.0.0.9:81");

    TLoaderGeneratorForm two;
    two.Setup({"10.0.0.1", "10.0.0.2"});
    EXPECT_TRUE(Child<QComboBox>(two, "cbxLocalAddress").isEnabled());
    EXPECT_EQ(two.Address(), "10.0.0.1");
}

// A loader that names the loopback address works on this computer only.
TEST(LoaderGeneratorForm, LoopbackIsOfferedOnlyWhenTheComputerHasNoOtherAddress)
{
    struct TCase {
        std::vector<const char*> Local;
        std::vector<std::string> Offered;
    };
    const TCase cases[] = {
        {{"127.0.0.1", "192.168.1.5", "10.0.0.7"}, {"192.168.1.5", "10.0.0.7"}},
        {{"192.168.1.5", "127.0.1.1"}, {"192.168.1.5"}},
        {{"127.0.0.1"}, {"127.0.0.1"}},
        {{"127.0.0.1", "127.0.1.1"}, {"127.0.0.1", "127.0.1.1"}},
        {{}, {}},
    };
    for (const TCase& c : cases) {
        std::vector<uint32_t> local;
        for (const char* a : c.Local)
            local.push_back(ParseIPAddress(a));
        EXPECT_EQ(LoaderAddressChoices(local), c.Offered) << c.Local.size();
    }
}

TEST_F(LoaderGeneratorTest, TheFormOffersTheComputersOwnAddressesWithoutLoopback)
{
    std::vector<std::string> offered;
    for (const uint32_t a : GetLocalIPAddresses())
        offered.push_back(FormatIPAddress(a));
    // Fewer than two addresses leaves no mix of loopback and other addresses to filter, so the
    // test is skipped.
    if (offered.size() < 2)
        GTEST_SKIP() << "the computer has only its loopback address";
    ToxVFSClient vfs(NewTransmitter());
    TFileDialog::SetNextAnswer(out + "/loader");
    std::vector<std::string> listed;
    // The script only reads the list and presses neither button. It may capture by reference
    // because SaveLoader runs the form while these locals still exist.
    TModalDialog::QueueScript([&](QDialog& d) {
        auto& list = Child<QComboBox>(d, "cbxLocalAddress");
        for (int i = 0; i < list.count(); ++i)
            listed.push_back(list.itemText(i).toStdString());
    });
    SaveLoader("Модуль", vfs);
    EXPECT_EQ(listed, LoaderAddressChoices(GetLocalIPAddresses()));
    ASSERT_FALSE(listed.empty());
    // rfind with position 0 looks at the start of the string only, so a result of 0 would mean a
    // loopback address.
    EXPECT_NE(listed.front().rfind("127.", 0), 0u) << listed.front();
}

TEST_F(LoaderGeneratorUnpublishedTest, AServerWithoutALoaderIsToldBeforeAnyDialog)
{
    ToxVFSClient vfs(NewTransmitter());
    const std::string message = MessageOrAssertionOf([&] { SaveLoader("Модуль", vfs); });
    // Only the beginning is compared, since the text goes on with either a full stop or the
    // server's reason in brackets.
    EXPECT_TRUE(message.starts_with("На сервере нет модуля тестирования для копирования"))
        << message;
    // No recorded request proves that the check ran ahead of the save dialog.
    EXPECT_FALSE(TFileDialog::LastRequest().has_value());
    EXPECT_TRUE(Folder(out).empty());
}

TEST_F(LoaderGeneratorTest, CancellingEitherDialogFetchesNothing)
{
    // Only Get is replaced and recorded. The check for a published loader still goes to the real
    // kernel, so Requests stays empty unless a download starts.
    TRecordingVFSClient vfs(NewTransmitter(), ProbeLoader());
    TFileDialog::SetNextAnswer(std::nullopt);
    SaveLoader(MakeValidFileName("Модуль: 1/2"), vfs);
    ASSERT_TRUE(TFileDialog::LastRequest().has_value());
    EXPECT_EQ(TFileDialog::LastRequest()->Kind, TFileDialogKind::Save);
    // The suggested name travels in the dialog's directory argument, with the colon and the slash
    // each turned into an underscore.
    EXPECT_EQ(TFileDialog::LastRequest()->Directory, "Модуль_ 1_2");

    // Second round: the target is chosen this time and the form is cancelled, which must fetch
    // nothing either.
    TFileDialog::SetNextAnswer(out + "/loader");
    TModalDialog::QueueScript([](QDialog& d) { Child<QPushButton>(d, "btnCancel").click(); });
    SaveLoader("x", vfs);
    EXPECT_TRUE(vfs.Requests.empty());
    EXPECT_TRUE(Folder(out).empty());
}

TEST_F(LoaderGeneratorTest, TheSavedCopyPrintsTheNewAddressAndTheRestUnchanged)
{
    ToxVFSClient vfs(NewTransmitter());
    const std::string target = out + "/loader";
    WriteTextFile(target, "old");
    TFileDialog::SetNextAnswer(target);
    TMessageBox::SetNextAnswer(mbYes);  // replace the old file
    QueueForm("172.16.0.4");
    SaveLoader("Модуль", vfs);

    std::string expected = kConfig;
    // Only the 8 characters of the host are replaced. The typed address has no port, so the stored
    // :3050 has to remain behind the new host.
    expected.replace(expected.find("10.0.0.1"), 8, "172.16.0.4");
    EXPECT_EQ(RunLoader(target), expected);
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    // The old target was a plain text file, so the executable mode must come from the new one.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(Folder(out), std::vector<std::string>{"loader"});

    // Through the form's local address, with a port of its own.
    TFileDialog::SetNextAnswer(target);
    TMessageBox::SetNextAnswer(mbYes);
    QueueForm("");
    SaveLoader("Модуль", vfs);
    // The computer's own address is not known in advance, so the test checks that the old one is
    // gone and that the port and the following section are intact.
    EXPECT_EQ(RunLoader(target).find("Address=10.0.0.1:3050"), std::string::npos);
    EXPECT_NE(RunLoader(target).find(":3050\n[Log]\nLevel=2\n"), std::string::npos);
}

TEST_F(LoaderGeneratorTest, ARefusedAddressOrADamagedLoaderLeavesTheOldTarget)
{
    const std::string target = out + "/loader";
    WriteTextFile(target, "old");
    ToxVFSClient vfs(NewTransmitter());
    // The kernel delivers a good loader here, so the address alone causes each refusal: a name
    // instead of an IP address, a line break that would add a section, and a port below 1.
    for (const char* bad : {"server.local", "10.0.0.1\n[X]", "10.0.0.1:0"})
        EXPECT_FALSE(MessageOf([&] { WriteLoader(vfs, bad, target); }).empty()) << bad;

    TRecordingVFSClient damaged(NewTransmitter(), "not a loader");
    EXPECT_EQ(MessageOf([&] { WriteLoader(damaged, "10.0.0.2", target); }),
              "Файл \"" + target + "\" не является модулем тестирования.");
    // The download did take place, once and compressed, so the refusal came from the bytes
    // themselves, before the target was opened.
    EXPECT_EQ(damaged.Requests,
              std::vector<std::string>{std::string(kLoaderVFSPath) + "|z|" +
                                       ToxVFSClient::GetDefaultProgressMessage()});
    EXPECT_EQ(ReadTextFile(target), "old");
    EXPECT_EQ(Folder(out), std::vector<std::string>{"loader"});
}

TEST(LoaderGeneratorForm, WindowLooks)
{
    AtTestFonts([](const std::string& font) {
        TLoaderGeneratorForm form;
        form.Setup({"192.168.1.5", "10.0.0.7"});
        form.show();
        ExpectWindowFits(form, "loader-generator-" + font);
        // The remote mode shows the edit in place of the list, so the layout is checked a second
        // time.
        Child<QRadioButton>(form, "rbRemoteComputer").click();
        ExpectWindowFits(form, "loader-generator-remote-" + font);
    });
}

}  // namespace
