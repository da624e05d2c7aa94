// File streams, the output file written under a temporary name, and the file helpers.

#include <gtest/gtest.h>

#include "tech/core/FileUtils.h"
#include "tech/core/Streams.h"
#include "tech/core/tests/StreamsTestStreams.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace streams_test;

namespace fs = std::filesystem;

namespace {

// Builds the full text expected from a failed move, so that tests can compare whole messages,
// including the line breaks and the system error code.
std::string MoveError(const std::string& oldName, const std::string& newName, int code)
{
    return Format("Ошибка при перемещении файла.\r\n\r\nСтарое имя: \"%s\".\r\n"
                  "Новое имя: \"%s\".\r\nКод ошибки: %d.",
                  oldName.c_str(), newName.c_str(), code);
}

// Lowers this process's file size limit so that writes past it fail (EFBIG) part-way.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t limit)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit lowered = saved_;
        // Only the soft limit goes down. The hard limit stays, so the destructor can raise the
        // soft one again without privileges.
        lowered.rlim_cur = limit;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
        // A write past the limit also sends SIGXFSZ, which by default ends the process. With the
        // signal ignored, the write just fails with an error.
        savedHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    }
    // Puts back the limit and the handler, so an object of this class should cover no more than
    // the writes that are meant to fail.
    ~TFileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, savedHandler_);
    }

private:
    rlimit saved_{};
    void (*savedHandler_)(int) = nullptr;
};

mode_t CurrentUmask()
{
    // The mask can be read only by setting a new one, so it is 0 for a moment until the next line
    // restores it.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

}  // namespace

TEST(FileStream, WritesReadsAndResizes)
{
    TTempDir dir;
    const std::string name = dir / "data.bin";
    WriteFile(name, std::string(100, 'x'));  // fmCreate truncates
    {
        TFileStream f(name, TFileStream::fmCreate);
        EXPECT_EQ(f.Size(), 0);
        // The flag keeps the descriptor from being inherited by programs that this process starts.
        EXPECT_EQ(::fcntl(f.Handle(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        WriteStreamInteger(f, 7);
        WriteStreamSizedString(f, "Ёлка");
        WriteStreamDateTime(f, 45000.75);
        // An integer takes 4 bytes, the string a 4-byte length and 8 bytes for its four Cyrillic
        // letters, and the date-time 8.
        EXPECT_EQ(f.Size(), 4 + 4 + 8 + 8);
        // The position was 24, past the new end, and is pulled back to 6. What remains is the
        // integer 7 and the low half of the string length.
        f.SetSize(6);
        EXPECT_EQ(f.Position(), 6);
        f.Flush();
    }
    {
        TFileStream f(name, TFileStream::fmOpenReadWrite);
        EXPECT_EQ(ReadStreamInteger(f), 7);
        // Two bytes before the end is offset 4, so the word replaces the rest of the length. It is
        // stored low byte first, as 42 41.
        f.Seek(-2, soEnd);
        WriteStreamWord(f, 0x4142);
    }
    TFileStream f(name, TFileStream::fmOpenRead);
    EXPECT_EQ(f.Size(), 6);
    EXPECT_EQ(ReadStreamTail(f), Bytes({7, 0, 0, 0, 0x42, 0x41}));
    EXPECT_EQ(f.Read(nullptr, 0), 0);
    EXPECT_THROW(WriteStreamByte(f, 1), EWriteError);  // read-only descriptor
    f.Close();
    // Using a closed stream is an assertion failure, not a file error.
    EXPECT_THROW(f.Size(), EAssertionFailed);
}

TEST(FileStream, OpenErrorsNameTheFile)
{
    TTempDir dir;
    const std::string missing = dir / "missing.bin";
    try {
        TFileStream f(missing, TFileStream::fmOpenRead);
        FAIL();
    } catch (const EFileStreamError& e) {
        // Only the start of the message is compared; what follows the file name is left open. FAIL
        // above ends the test if the constructor does not raise.
        EXPECT_EQ(e.Message().rfind("Cannot open file \"" + missing + "\". ", 0), 0u)
            << e.Message();
    }
    const std::string nowhere = dir / "no/such/folder.bin";
    try {
        TFileStream f(nowhere, TFileStream::fmCreate);
        FAIL();
    } catch (const EFileStreamError& e) {
        EXPECT_EQ(e.Message().rfind("Cannot create file \"" + nowhere + "\". ", 0), 0u)
            << e.Message();
    }
}

TEST(OutputFile, TargetReplacedOnlyOnCommit)
{
    TTempDir dir;
    const std::string target = dir / "result.dat";
    WriteFile(target, "old");
    {
        TOutputFile out(target);
        const std::string content = Pattern(100000);
        WriteStreamRawString(out.Stream(), content);
        // Until Commit the data is in the temporary file alone, and readers of the target still
        // see the old content.
        EXPECT_EQ(ReadFile(target), "old");
        // Both files share a folder because a rename cannot cross file systems.
        EXPECT_EQ(fs::path(out.TempFileName()).parent_path(), fs::path(dir.Path()));
        EXPECT_NE(out.TempFileName(), target);
        EXPECT_EQ(dir.Names().size(), 2u);
        out.Commit();
        EXPECT_EQ(ReadFile(target), content);
        // Commit ends the object's use: neither a second Commit nor the stream is allowed
        // afterwards.
        EXPECT_THROW(out.Commit(), EAssertionFailed);
        EXPECT_THROW(out.Stream(), EAssertionFailed);
    }
    EXPECT_EQ(dir.Names(), std::set<std::string>{"result.dat"});
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // Without a given mode the result has the permissions of an ordinarily created file, for
    // example 0644 under a mask of 022.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~CurrentUmask());
}

// A file-name component may have 255 bytes; the temporary name must not grow with the
// target's, or the longest valid names could never be written.
TEST(OutputFile, WritesTargetsWithTheLongestValidNames)
{
    std::string cyrillic;
    for (int i = 0; i < 300; ++i)
        cyrillic += "Ж";
    // The first names are valid themselves but leave too little room for a suffix of some length,
    // so a temporary name formed by appending to the target's would not fit.
    const std::string names[] = {
        std::string(248, 'a'),
        std::string(249, 'b'),
        std::string(250, 'c') + ".t",
        std::string(255, 'd'),
        MakeValidFileName(cyrillic + ".txt"),  // cut to 254 bytes
    };
    for (const std::string& name : names) {
        TTempDir dir;
        const std::string target = dir / name;
        const std::string content = "content of " + std::to_string(name.size());
        TOutputFile out(target);
        const fs::path temp(out.TempFileName());
        EXPECT_EQ(temp.parent_path(), fs::path(dir.Path())) << name.size();
        EXPECT_LE(temp.filename().string().size(), 32u) << name.size();
        WriteStreamRawString(out.Stream(), content);
        out.Commit();
        EXPECT_EQ(ReadFile(target), content) << name.size();
        EXPECT_EQ(dir.Names(), std::set<std::string>{name});
    }
    // The letter takes two bytes, so filling the 255th byte would cut one in half.
    EXPECT_EQ(MakeValidFileName(cyrillic + ".txt").size(), 254u);
}

TEST(OutputFile, ACreationFailureNamesTheTarget)
{
    TTempDir dir;
    const std::string nowhere = dir / "no/such/folder.txt";
    try {
        TOutputFile out(nowhere);
        FAIL();
    } catch (const EFileStreamError& e) {
        // The user knows the target, not the temporary file, so the target is the name that must
        // appear.
        EXPECT_EQ(e.Message().rfind("Cannot create file \"" + nowhere + "\". ", 0), 0u)
            << e.Message();
    }
    EXPECT_EQ(dir.Names(), std::set<std::string>{});
}

TEST(OutputFile, GivenPermissionsHoldFromTheStartWhateverTheUmask)
{
    TTempDir dir;
    const std::string source = dir / "source.bin";
    WriteFile(source, "secret");
    const auto modeOf = [](const std::string& name) {
        // The mask 07777 includes the set-id and sticky bits, so stray ones would show up as well.
        struct stat st {};
        EXPECT_EQ(::stat(name.c_str(), &st), 0) << name;
        return st.st_mode & 07777;
    };
    // The last mask removes even the owner's write bit: a plain creation with 0600 would give
    // 0400. The mode therefore has to be set regardless of the mask. For the copy, 0077 would turn
    // 0640 into 0600.
    for (const mode_t mask : {0000, 0022, 0077, 0277}) {
        SCOPED_TRACE(mask);
        const mode_t saved = ::umask(mask);
        const std::string target = dir / "target.bin";
        {
            TOutputFile out(target, 0600);
            // Already while it is being written: nobody else ever had a moment to open it.
            EXPECT_EQ(modeOf(out.TempFileName()), 0600u);
            WriteStreamRawString(out.Stream(), "data");
            out.Commit();
        }
        EXPECT_EQ(modeOf(target), 0600u);
        const std::string copy = dir / "copy.bin";
        SafeCopyFile(source, copy, 0640);
        EXPECT_EQ(modeOf(copy), 0640u);
        EXPECT_EQ(ReadFile(copy), "secret");
        ::umask(saved);
        // Both files go, so that each mask starts with new files and not with a replacement.
        fs::remove(target);
        fs::remove(copy);
    }
}

TEST(OutputFile, WithoutCommitNothingChanges)
{
    TTempDir dir;
    const std::string existing = dir / "existing.txt";
    WriteFile(existing, "keep me");
    {
        // Leaving the block without Commit discards the temporary file. The second block shows the
        // same for a target that did not exist before.
        TOutputFile out(existing);
        WriteStreamRawString(out.Stream(), "replacement");
    }
    {
        TOutputFile out(dir / "new.txt");
        WriteStreamRawString(out.Stream(), "never shown");
    }
    EXPECT_EQ(dir.Names(), std::set<std::string>{"existing.txt"});
    EXPECT_EQ(ReadFile(existing), "keep me");
}

TEST(OutputFile, FailingWriterLeavesNoHalfWrittenTarget)
{
    TTempDir dir;
    const std::string target = dir / "archive.bin";
    WriteFile(target, "previous");
    TFailingStream source(Pattern(20000), 5000);
    try {
        TOutputFile out(target);
        // The source raises part-way, so Commit is not reached, and unwinding destroys the output
        // object, which cleans up.
        CopyStreamTail(source, out.Stream());
        out.Commit();
        FAIL();
    } catch (const EReadError& e) {
        EXPECT_EQ(e.Message(), "Stream read error");
    }
    EXPECT_EQ(ReadFile(target), "previous");
    EXPECT_EQ(dir.Names(), std::set<std::string>{"archive.bin"});
}

TEST(OutputFile, NeverWritesThroughALink)
{
    TTempDir dir;
    const std::string victim = dir / "victim";
    WriteFile(victim, "victim");
    const std::string target = dir / "report.txt";
    // Links at the names a guessable temporary file would use, and at the target itself.
    fs::create_symlink(victim, dir / "report.$$$");
    fs::create_symlink(victim, target + ".$$$");
    fs::create_symlink(victim, target + ".tmp");
    fs::create_symlink(victim, target);
    {
        TOutputFile out(target);
        WriteStreamRawString(out.Stream(), "report");
        out.Commit();
    }
    EXPECT_EQ(ReadFile(victim), "victim");
    // The rename replaces the link itself and does not follow it, so the target is now a regular
    // file and the victim keeps its content.
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(ReadFile(target), "report");
    EXPECT_TRUE(fs::is_symlink(target + ".$$$"));
    // The victim, the three links beside the target, and the new report.
    EXPECT_EQ(dir.Names().size(), 5u);
}

TEST(OutputFile, FailedMoveReportsBothNamesAndCleansUp)
{
    TTempDir dir;
    const std::string target = dir / "busy";
    // A file cannot be renamed over a folder, which gives a failure at the very last step, with
    // EISDIR as the code.
    fs::create_directory(target);
    WriteFile(target + "/inside", "x");
    std::string tempName;
    {
        TOutputFile out(target);
        // The name is kept because the error message must contain it.
        tempName = out.TempFileName();
        WriteStreamRawString(out.Stream(), "data");
        try {
            out.Commit();
            FAIL();
        } catch (const EFileStreamError& e) {
            EXPECT_EQ(e.Message(), MoveError(tempName, target, EISDIR));
        }
    }
    // The destructor removes the temporary file after a failed Commit too.
    EXPECT_EQ(dir.Names(), std::set<std::string>{"busy"});
    EXPECT_THROW(TOutputFile(dir / "no/such/folder.txt"), EFileStreamError);
}

TEST(SafeMoveFile, ReplacesAndReportsFailures)
{
    TTempDir dir;
    WriteFile(dir / "a", "A");
    WriteFile(dir / "b", "B");
    // An existing destination is replaced without an error.
    SafeMoveFile(dir / "a", dir / "b");
    EXPECT_EQ(dir.Names(), std::set<std::string>{"b"});
    EXPECT_EQ(ReadFile(dir / "b"), "A");

    fs::create_directory(dir / "sub");
    SafeMoveFile(dir / "b", dir / "sub/c");
    EXPECT_EQ(ReadFile(dir / "sub/c"), "A");

    try {
        SafeMoveFile(dir / "gone", dir / "b");
        FAIL();
    } catch (const EFileStreamError& e) {
        EXPECT_EQ(e.Message(), MoveError(dir / "gone", dir / "b", ENOENT));
    }
}

TEST(SafeCopyFile, CopiesWholeOrNothing)
{
    TTempDir dir;
    const std::string source = dir / "source.bin";
    const std::string dest = dir / "dest.bin";
    const std::string content = Pattern(300000);
    WriteFile(source, content);
    WriteFile(dest, "earlier copy");

    // The destination filesystem gives out part-way: the earlier copy stays as it was.
    {
        // The content has 300000 bytes, so writing fails after some of it is already on disk. The
        // block ends the limit before the successful copy below, which needs the full size.
        TFileSizeLimit limit(65536);
        EXPECT_THROW(SafeCopyFile(source, dest), EWriteError);
    }
    EXPECT_EQ(ReadFile(dest), "earlier copy");
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"dest.bin", "source.bin"}));

    // A source that cannot be read (a folder) or does not exist leaves no destination.
    fs::create_directory(dir / "folder");
    // A folder can be opened for reading and fails at the first read, while a missing file already
    // fails at opening, hence the two exception types.
    EXPECT_THROW(SafeCopyFile(dir / "folder", dir / "copy"), EReadError);
    EXPECT_THROW(SafeCopyFile(dir / "missing", dir / "copy"), EFileStreamError);
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"dest.bin", "folder", "source.bin"}));

    SafeCopyFile(source, dest);
    EXPECT_EQ(ReadFile(dest), content);
    EXPECT_EQ(ReadFile(source), content);
}

TEST(SaveStreamToFile, WritesWholeStreamAndRestoresPosition)
{
    TTempDir dir;
    const std::string name = dir / "saved.bin";
    // The old content is longer than the 20 bytes saved next, so any remainder of it would show.
    WriteFile(name, std::string(5000, 'z'));
    TFastMemoryStream s;
    WriteStreamRawString(s, "Привет, мир");
    // Saving must start at the beginning of the stream whatever the position is, and return to
    // this position afterwards.
    s.SetPosition(5);
    SaveStreamToFile(s, name);
    EXPECT_EQ(ReadFile(name), "Привет, мир");
    EXPECT_EQ(s.Position(), 5);

    TFailingStream failing(Pattern(1000), 100);
    failing.SetPosition(7);
    EXPECT_THROW(SaveStreamToFile(failing, name), EReadError);
    // The position comes back after a failed read as well and, as the last check shows, when the
    // file cannot be created.
    EXPECT_EQ(failing.Position(), 7);

    EXPECT_THROW(SaveStreamToFile(s, dir / "no/such/file"), EFileStreamError);
    EXPECT_EQ(s.Position(), 5);
}
