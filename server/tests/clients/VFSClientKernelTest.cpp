// The file-system client and the mirror against a running kernel over "*": listings, files
// as sent and compressed, and a local folder kept equal to a published one, with transfers
// that arrive damaged or cut short.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "kernel/tests/KernelFixture.h"
#include "kernel/tests/TamperingTransmitter.h"
#include "lib/zlib/ZlibStreams.h"
#include "mod/oxelClients/VFSClient.h"
#include "mod/oxelClients/tests/ClientTestSupport.h"
#include "tech/core/MiscUtils.h"
#include "testing/ExceptionMessage.h"

namespace fs = std::filesystem;

namespace {

// Runs the file-system client and the folder mirror against a live kernel that publishes a small
// package built from files on disk. The fixture writes those files, starts the kernel and opens a
// transmitter whose Tamper hook sees the bytes of each reply and may change them. One test reads
// the package directly through the client; the other two go through Sync, which brings the local
// folder into line and gathers the progress messages. What Sync leaves on disk carries over to the
// next Sync in the same test, so the steps depend on their order.
std::vector<std::string> Names(const std::vector<TVFSFileInfo>& list)
{
    std::vector<std::string> names;
    for (const TVFSFileInfo& info : list)
        names.push_back(info.Name);
    return names;
}

// The names in a folder, sorted.
std::vector<std::string> Folder(const std::string& path)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no set order, hence the sort. It compares bytes, so PACKAGEINFO
    // comes before the lower-case names here, while the kernel lists it last.
    std::sort(names.begin(), names.end());
    return names;
}

const std::string kAlphaText = "Первый файл\n";
// One repeated letter packs extremely well, so the size on the wire tells whether the content was
// compressed.
const std::string kBetaText(100000, 'b');

class VFSClientKernelTest : public KernelFixture {
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        fs::create_directories(resources + "/pkg");
        fs::create_directories(resources + "/docs");
        WriteTextFile(resources + "/docs/alpha.txt", kAlphaText);
        WriteTextFile(resources + "/docs/beta.bin", kBetaText);
        // Each line under [Files] maps a published name to a file below resources. The listing
        // adds a third entry, PACKAGEINFO, whose content is the [Header] section alone.
        WriteTextFile(resources + "/pkg/tools.pkg",
                      "[Header]\nTitle=Инструменты\n[Files]\nalpha.txt=docs/alpha.txt\n"
                      "beta.bin=docs/beta.bin\n");
        StartKernel();
        wire = std::make_unique<TTamperingTransmitter>();
        // Only the path is set; the first Sync has to create the folder itself.
        mirror = dir.File("mirror");
    }
    void TearDown() override
    {
        // Members are destroyed only after TearDown has returned, so the transmitter must be
        // released by hand before the base class shuts things down.
        wire.reset();
        KernelFixture::TearDown();
    }

    // Synchronises the mirror over wire, collecting the messages.
    void Sync(TTransmitter& t)
    {
        // Cleared first, so the messages belong to this run alone, even when it ends in an
        // exception.
        messages.clear();
        TVFSHelper::SynchronizeDirectoryWithVFS(
            mirror, "/pkg/tools", [this](const std::string& m) { messages.push_back(m); }, t);
    }
    std::string Local(const std::string& name) { return ReadTextFile(mirror + "/" + name); }

    std::string mirror;
    std::vector<std::string> messages;
    // Closed before the kernel and the bus go.
    std::unique_ptr<TTamperingTransmitter> wire;
};

}  // namespace

TEST_F(VFSClientKernelTest, ListAndGetAsSentAndCompressed)
{
    ToxVFSClient client(*wire);
    // Starts with two blank entries to show that List replaces the content and does not append:
    // three names come back, not five.
    std::vector<TVFSFileInfo> list(2);
    client.List("/pkg/tools", list);
    ASSERT_EQ(Names(list), (std::vector<std::string>{"alpha.txt", "beta.bin", "PACKAGEINFO"}));
    EXPECT_EQ(list[0].Size, static_cast<int32_t>(kAlphaText.size()));

    std::string packed;
    // Only observes. The first byte of a GET reply precedes the content and is dropped; each GET
    // overwrites packed, so it is checked before the next one.
    wire->Tamper = [&](const std::string& command, std::string& bytes) {
        if (command == "GET")
            packed = bytes.substr(1);
    };
    EXPECT_EQ(ReadStreamTail(*client.Get("/pkg/tools\\beta.bin", false, "Загрузка")), kBetaText);
    EXPECT_EQ(packed, kBetaText) << "as sent";
    std::unique_ptr<TStream> inflated = client.Get("/pkg/tools\\beta.bin", true, "Загрузка");
    EXPECT_EQ(inflated->Position(), 0);
    EXPECT_EQ(ReadStreamTail(*inflated), kBetaText);
    EXPECT_LT(packed.size(), 1000u) << "compressed on the wire";
    // The limit is one byte below the 100000 of the file. The packed reply is under 1000 bytes, so
    // the limit must apply to the inflated content.
    EXPECT_EQ(MessageOf([&] { client.Get("/pkg/tools\\beta.bin", true, "Загрузка", 99999); }),
              "File \"/pkg/tools\\beta.bin\" is larger than expected.");

    // A failing command leaves the list as it was.
    EXPECT_EQ(MessageOf([&] { client.List("/pkg/none", list); }),
              "VFS: Directory \"/pkg/none\" doesn't exist.");
    EXPECT_EQ(list.size(), 3u);
    EXPECT_EQ(MessageOf([&] { client.Get("/pkg/tools\\none", true, "Загрузка"); }),
              "VFS: File \"none\" doesn't exist in directory \"/pkg/tools\".");
}

TEST_F(VFSClientKernelTest, MirrorIsCreatedThenKeptEqualFetchingOnlyWhatChanged)
{
    const std::string m = mirror;
    Sync(*wire);
    EXPECT_EQ(Folder(mirror), (std::vector<std::string>{"PACKAGEINFO", "alpha.txt", "beta.bin"}));
    EXPECT_EQ(Local("alpha.txt"), kAlphaText);
    EXPECT_EQ(Local("beta.bin"), kBetaText);
    // The order is part of the check: every listed file is compared with the folder before the
    // first one is loaded.
    EXPECT_EQ(messages,
              (std::vector<std::string>{
                  "Creating directory \"" + m + "\".",
                  "Retrieving contents of \"/pkg/tools\".",
                  "File \"" + m + "/alpha.txt\" is missing.",
                  "File \"" + m + "/beta.bin\" is missing.",
                  "File \"" + m + "/PACKAGEINFO\" is missing.",
                  "Loading file \"alpha.txt\" from VFS location \"/pkg/tools\\alpha.txt\".",
                  "Loading file \"beta.bin\" from VFS location \"/pkg/tools\\beta.bin\".",
                  "Loading file \"PACKAGEINFO\" from VFS location \"/pkg/tools\\PACKAGEINFO\".",
              }));

    // A stale file, a file no longer listed and a folder in a file's place.
    WriteTextFile(mirror + "/alpha.txt", "устарел");
    WriteTextFile(mirror + "/old.txt", "лишний");
    // The file has to go first, since a directory can't be created under a name a file holds. The
    // inner folder makes the mirror delete a directory that isn't empty.
    fs::remove(mirror + "/PACKAGEINFO");
    fs::create_directories(mirror + "/PACKAGEINFO/inner");
    wire->Commands.clear();
    Sync(*wire);
    EXPECT_EQ(Folder(mirror), (std::vector<std::string>{"PACKAGEINFO", "alpha.txt", "beta.bin"}));
    EXPECT_EQ(Local("alpha.txt"), kAlphaText);
    EXPECT_EQ(Local("PACKAGEINFO"), "[Header]\nTitle=Инструменты\n");
    // One LIST, then a GET each for alpha.txt and PACKAGEINFO; beta.bin still matches.
    EXPECT_EQ(wire->Commands, (std::vector<std::string>{"LIST", "GET", "GET"}))
        << "the up-to-date file is not fetched";
    EXPECT_EQ(messages,
              (std::vector<std::string>{
                  "Retrieving contents of \"/pkg/tools\".",
                  "Deleting unneeded file \"" + m + "/old.txt\".",
                  "File \"" + m + "/alpha.txt\" is out of date - deleting it.",
                  "File \"" + m + "/beta.bin\" is up to date.",
                  "Deleting directory \"" + m + "/PACKAGEINFO\".",
                  "File \"" + m + "/PACKAGEINFO\" is missing.",
                  "Loading file \"alpha.txt\" from VFS location \"/pkg/tools\\alpha.txt\".",
                  "Loading file \"PACKAGEINFO\" from VFS location \"/pkg/tools\\PACKAGEINFO\".",
              }));
}

TEST_F(VFSClientKernelTest, DamagedOrShortTransferKeepsTheEarlierFile)
{
    Sync(*wire);
    // Makes alpha.txt the only file out of date, so the damage below hits its GET and no other.
    WriteTextFile(mirror + "/alpha.txt", "прежний");
    const std::vector<std::string> before = Folder(mirror);
    // An empty error accepts any message. The substitute text is 14 bytes in UTF-8 against the 22
    // listed, so it passes the size limit and only the content check can reject it; the last case
    // has 23 bytes and breaks the limit.
    const struct {
        const char* what;
        std::function<void(std::string&)> damage;
        std::string error;
    } cases[] = {
        {"other content, well compressed",
         [](std::string& bytes) { bytes = std::string(1, '\1') + Compressed("подмена"); },
         "File \"alpha.txt\" is corrupt."},
        {"cut short", [](std::string& bytes) { bytes.resize(bytes.size() / 2); },
         "Decompression error"},
        {"a flipped byte", [](std::string& bytes) { bytes[bytes.size() - 2] ^= 0x5a; }, ""},
        {"no content at all", [](std::string& bytes) { bytes.resize(1); }, "Decompression error"},
        {"longer than listed",
         [](std::string& bytes) { bytes = std::string(1, '\1') + Compressed(kAlphaText + "x"); },
         "File \"/pkg/tools\\alpha.txt\" is larger than expected."},
    };
    for (const auto& c : cases) {
        wire->Tamper = [&](const std::string& command, std::string& bytes) {
            if (command == "GET")
                c.damage(bytes);
        };
        // Each failed run must leave the old alpha.txt in place, which also makes the next case
        // fetch it again.
        const std::string error = MessageOf([&] { Sync(*wire); });
        EXPECT_NE(error, "") << c.what;
        if (!c.error.empty()) {
            EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
        }
        EXPECT_EQ(Local("alpha.txt"), "прежний") << c.what;
        EXPECT_EQ(Folder(mirror), before) << c.what << ": no temporary file is left";
    }
    // With the damage off, an ordinary run must recover from the failed ones without any cleaning
    // up.
    wire->Tamper = nullptr;
    Sync(*wire);
    EXPECT_EQ(Local("alpha.txt"), kAlphaText);
}
