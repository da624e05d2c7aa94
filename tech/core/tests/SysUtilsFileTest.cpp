/*
 * Runs the file and folder helpers of the core library against a real file system. A fixture test
 * builds its entries under a temporary folder, calls the helper, and then looks at the outcome
 * mostly through std::filesystem, stat or stdio, so that a helper is not judged by its own answer.
 * Expected error texts are built with Format around the errno value and compared with what
 * MessageOf returns. Where a descriptor could stay open, OpenDescriptorCount is taken before and
 * after. Environment variables and the current directory belong to the whole process, so the tests
 * that change them also put them back.
 */
#include <gtest/gtest.h>

#include "tech/core/Exceptions.h"
#include "tech/core/FileUtils.h"
#include "tech/core/Utf8.h"
#include "tech/core/tests/CoreTestSupport.h"
#include "testing/ExceptionMessage.h"
#include "testing/FifoWriter.h"
#include "testing/TempDir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Google Test builds a new fixture object for each test, so entries made by one test are not in
// the way of the next.
class SysUtilsFileTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return tempDir_.File(name); }
    // The stream is a temporary that dies at the end of the statement, so the content is flushed
    // and the file closed before a test goes on to stat, lock or sweep it. Content already there
    // is replaced.
    static void WriteFile(const std::string& path, const std::string& content)
    {
        std::ofstream(path, std::ios::binary) << content;
    }
    // A file that can't be opened gives an empty string, just like an empty file. Compare the
    // result with non-empty text when the test has to prove that the file is still there.
    static std::string ReadFile(const std::string& path)
    {
        std::string content;
        if (FILE* f = std::fopen(path.c_str(), "rb")) {
            char buffer[4096];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
                content.append(buffer, n);
            std::fclose(f);
        }
        return content;
    }

    TTempDir tempDir_;
    // Members are initialised in the order of their declaration, so tempDir_ has to stand above
    // the reference that is bound through it.
    const std::string& dir_ = tempDir_.Path();
};

// ---------------------------------------------------------------------------------------
// SweepDirectory

TEST_F(SysUtilsFileTest, SweepDeletesTreeWithReadOnlyPartsAndKeepsOrRemovesTheFolder)
{
    for (const bool keepDir : {true, false}) {
        const std::string root = Path(keepDir ? "keep" : "drop");
        fs::create_directories(root + "/a/b/c");
        fs::create_directories(root + "/locked/inner");
        WriteFile(root + "/top.txt", "1");
        WriteFile(root + "/a/b/c/deep.txt", "2");
        WriteFile(root + "/locked/inner/x", "3");
        WriteFile(root + "/.hidden", "4");
        ::chmod((root + "/top.txt").c_str(), 0400);
        ::chmod((root + "/locked/inner").c_str(), 0500);
        ::chmod((root + "/locked").c_str(), 0500);

        // Mode 0500 takes away the write permission that unlinking an entry inside a folder needs,
        // so for an ordinary user a plain recursive delete would stop at locked/inner/x. The sweep
        // has to get past that without help from the caller.
        SweepDirectory(root, keepDir);

        if (keepDir) {
            ASSERT_TRUE(fs::is_directory(root));
            EXPECT_TRUE(fs::is_empty(root));
        } else {
            EXPECT_FALSE(fs::exists(root));
        }
    }
}

// The links point to a folder, to a file and to nothing, and one of them sits a level down. Each
// has to be removed as an entry of its own; following a folder link would empty the outside
// folder.
TEST_F(SysUtilsFileTest, SweepDeletesLinksButNeverWhatTheyPointTo)
{
    const std::string outside = Path("outside");
    fs::create_directories(outside + "/sub");
    WriteFile(outside + "/precious.txt", "keep me");
    WriteFile(outside + "/sub/also.txt", "keep me too");
    const std::string root = Path("root");
    fs::create_directories(root + "/nested");
    fs::create_directory_symlink(outside, root + "/dirlink");
    fs::create_directory_symlink(outside, root + "/nested/dirlink2");
    fs::create_symlink(outside + "/precious.txt", root + "/filelink");
    fs::create_symlink(Path("missing"), root + "/dangling");

    SweepDirectory(root, false);

    // symlink_status doesn't follow links, so this holds only if no entry of any kind is left
    // under the name.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
    EXPECT_EQ(ReadFile(outside + "/precious.txt"), "keep me");
    EXPECT_EQ(ReadFile(outside + "/sub/also.txt"), "keep me too");
}

// A link given as the root is refused with ENOTDIR even though it leads to a real folder, and both
// the link and its target stay as they were.
TEST_F(SysUtilsFileTest, SweepRefusesALinkGivenAsTheFolder)
{
    const std::string outside = Path("outside");
    fs::create_directories(outside);
    WriteFile(outside + "/precious.txt", "keep me");
    fs::create_directory_symlink(outside, Path("link"));

    const std::string message = MessageOf([&] { SweepDirectory(Path("link"), false); });

    EXPECT_EQ(message, Format("Error %d on clearing directory %s (point #1)", ENOTDIR,
                              Path("link").c_str()));
    EXPECT_EQ(ReadFile(outside + "/precious.txt"), "keep me");
    EXPECT_TRUE(fs::is_symlink(Path("link")));
}

// keepDir is true here, yet a missing folder is not taken for one that is already empty: the
// caller gets ENOENT in the message.
TEST_F(SysUtilsFileTest, SweepOfAMissingFolderNamesTheErrorAndPoint)
{
    EXPECT_EQ(MessageOf([&] { SweepDirectory(Path("none"), true); }),
              Format("Error %d on clearing directory %s (point #1)", ENOENT, Path("none").c_str()));
}

TEST_F(SysUtilsFileTest, SweepReachesBeyondThePathLengthLimit)
{
    // 400 levels of 20-byte names: the deepest path is far beyond PATH_MAX (4096).
    const std::string root = Path("deep");
    fs::create_directory(root);
    // The tree is built with mkdirat and openat relative to the level just made, because a call
    // with the full path would fail with ENAMETOOLONG. With the slashes, 400 levels take 400 * 21
    // = 8400 bytes, about twice the limit.
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    const std::string level = "level-directory-name";
    for (int i = 0; i < 400; ++i) {
        ASSERT_EQ(::mkdirat(fd, level.c_str(), 0700), 0);
        // The next level is opened before the current one is closed, and the check comes after the
        // close, so just one descriptor is held between rounds and a failure here doesn't leak the
        // old one.
        const int next = ::openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    ::close(fd);
    // Counted after the last level is closed, so a difference later on can come only from the
    // sweep.
    const int before = OpenDescriptorCount();

    SweepDirectory(root, false);

    EXPECT_FALSE(fs::exists(root));
    EXPECT_EQ(OpenDescriptorCount(), before);
}

// ---------------------------------------------------------------------------------------
// Lock files

TEST_F(SysUtilsFileTest, LockIsRefusedToASecondOpenFileAndFreedOnClose)
{
    const std::string name = Path(".lock");
    TFileHandle first = TryCreateFileExclusive(name);
    ASSERT_TRUE(first.IsValid());
    struct stat st {};
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    // Only the owner may read or write the lock file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Without close-on-exec, a program started while the lock is held would inherit the open file
    // description and keep the lock after this process had closed its handle.
    EXPECT_NE(::fcntl(first.Get(), F_GETFD) & FD_CLOEXEC, 0);

    // flock belongs to the open file description: a second open in this process conflicts.
    EXPECT_FALSE(TryCreateFileExclusive(name).IsValid());
    first.Close();
    EXPECT_TRUE(TryCreateFileExclusive(name).IsValid());
}

TEST_F(SysUtilsFileTest, LockHeldByAnotherProcessIsSeenAndWaitingTimesOut)
{
    const std::string name = Path("held.lock");
    // The ready pipe carries one byte from the child once its attempt to lock is over; the release
    // pipe keeps the child waiting until the parent has made its checks.
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child uses plain system calls and leaves through _exit, so neither the fixture's
    // destructor nor exit handlers run in it; otherwise it could clear away the folder the parent
    // still works in.
    if (pid == 0) {
        const int fd = ::open(name.c_str(), O_CREAT | O_RDWR, 0600);
        const char ok = (fd >= 0 && ::flock(fd, LOCK_EX) == 0) ? 'y' : 'n';
        if (::write(ready[1], &ok, 1) != 1)
            ::_exit(2);
        char c;
        // Blocks with the lock held until the parent writes its byte. The exit that follows closes
        // the descriptor and so frees the lock.
        [[maybe_unused]] const ssize_t r = ::read(release[0], &c, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    // The parent has closed its own copy of the write end, so a child that dies before it reports
    // makes this read return 0 instead of blocking for good.
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');

    EXPECT_FALSE(TryCreateFileExclusive(name).IsValid());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(MessageOf([&] { CreateFileExclusive(name, 100); }),
              Format("Can't create file \"%s\": it is locked by another process.", name.c_str()));
    // The wait asked for is 100 ms; the bound is this loose so that a busy machine doesn't fail
    // the test, while an endless wait would still be noticed.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    ASSERT_EQ(::write(release[1], "x", 1), 1);
    int status = 0;
    // The lock goes away only when the child exits, so the child has to be reaped before the last
    // attempt to take the lock.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(ready[0]);
    ::close(release[1]);
    EXPECT_TRUE(TryCreateFileExclusive(name).IsValid());
}

TEST_F(SysUtilsFileTest, CreateFileExclusiveWaitsUntilTheHolderLetsGo)
{
    const std::string name = Path("wait.lock");
    TFileHandle holder = TryCreateFileExclusive(name);
    ASSERT_TRUE(holder.IsValid());
    // The thread closes the handle after 60 ms, while the main thread is meant to be waiting in
    // CreateFileExclusive. The limit of 10000 ms leaves plenty of room, so a failure means that
    // the release went unseen.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        holder.Close();
    });
    TFileHandle taken = CreateFileExclusive(name, 10000);
    // The thread uses holder by reference, and destroying a std::thread that was not joined ends
    // the program, so the join comes before anything can leave the test.
    releaser.join();
    EXPECT_TRUE(taken.IsValid());
}

TEST_F(SysUtilsFileTest, TakingALockNeverRemovesOrTruncatesWhatIsThere)
{
    const std::string file = Path("existing");
    WriteFile(file, "content");
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    {
        // The inner scope ends the lock before the second stat, so damage done on release would
        // show as well as damage done on taking it.
        TFileHandle lock = TryCreateFileExclusive(file);
        ASSERT_TRUE(lock.IsValid());
    }
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    // The same inode number shows that the file was not deleted and made anew under the same name.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(ReadFile(file), "content");

    const std::string folder = Path("folder");
    fs::create_directories(folder);
    WriteFile(folder + "/inside", "data");
    // A folder is an error and raises EISDIR in the message; the invalid handle is kept for a lock
    // that someone else holds.
    EXPECT_EQ(MessageOf([&] { TryCreateFileExclusive(folder); }),
              Format("Can't create file \"%s\": error %d.", folder.c_str(), EISDIR));
    EXPECT_EQ(ReadFile(folder + "/inside"), "data");
}

// ---------------------------------------------------------------------------------------
// Folders

class EnvironmentVariable {
public:
    // Saves the variable here and restores it in the destructor, so the old value comes back even
    // when a failed ASSERT returns early from the test. The value is copied because a later setenv
    // may invalidate the pointer that getenv gave.
    explicit EnvironmentVariable(const char* name) : name_(name)
    {
        if (const char* v = std::getenv(name)) {
            had_ = true;
            old_ = v;
        }
    }
    ~EnvironmentVariable()
    {
        if (had_)
            ::setenv(name_, old_.c_str(), 1);
        else
            ::unsetenv(name_);
    }
    void Set(const std::string& value) { ::setenv(name_, value.c_str(), 1); }
    void Unset() { ::unsetenv(name_); }

private:
    // Only the pointer is kept, so the name must outlive the object; a string literal does.
    const char* name_;
    // Tells a variable that was unset from one that was set but empty, as old_ is empty in both
    // cases.
    bool had_ = false;
    std::string old_;
};

TEST_F(SysUtilsFileTest, TempDirectoryComesFromTmpdirWithoutTrailingSlashAndIsCreated)
{
    EnvironmentVariable tmpdir("TMPDIR");
    // None of the three nested folders exists yet, so the call has to make the parents too, and
    // both trailing slashes have to go.
    tmpdir.Set(Path("made/for/temp") + "//");
    EXPECT_EQ(GetTempDirectory(), Path("made/for/temp"));
    EXPECT_TRUE(fs::is_directory(Path("made/for/temp")));

    tmpdir.Unset();
    EXPECT_EQ(GetTempDirectory(), "/tmp");

    // A plain file at the place of the folder gives the message that names the path.
    WriteFile(Path("plainfile"), "");
    tmpdir.Set(Path("plainfile"));
    EXPECT_EQ(MessageOf([] { GetTempDirectory(); }),
              Format("Ошибка при создании каталога для временных файлов \"%s\".",
                     Path("plainfile").c_str()));

    // The name is 5001 bytes long, over PATH_MAX, and gives the other message, which doesn't
    // repeat the path.
    tmpdir.Set("/" + std::string(5000, 'x'));
    EXPECT_EQ(MessageOf([] { GetTempDirectory(); }), "Не найден каталог для временных файлов.");
}

TEST_F(SysUtilsFileTest, WorkingDirectoryHasNoTrailingSlash)
{
    // The old folder is entered again before the EXPECT lines, so a wrong answer doesn't leave
    // later tests in another directory.
    const std::string old = GetWorkingDirectory();
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
    const std::string here = GetWorkingDirectory();
    ASSERT_EQ(::chdir("/"), 0);
    const std::string root = GetWorkingDirectory();
    ASSERT_EQ(::chdir(old.c_str()), 0);
    // The system reports the current directory with links resolved, so the temporary path is made
    // canonical before the two are compared.
    EXPECT_EQ(here, fs::canonical(dir_).string());
    EXPECT_EQ(root, "/");
}

// ---------------------------------------------------------------------------------------
// File names

TEST(SysUtilsFileNames, MakeValidFileNameCases)
{
    // Blanks are trimmed at the ends and runs of them become one; a forbidden or control character
    // becomes an underscore, and so does a dot at the very end, which turns ".." into "._". A
    // device name gets an underscore after the part before the dot, whatever its letter case and
    // even with a blank behind it: "Com1 .txt" gives "Com1_ .txt". Only whole names count, so
    // "console.txt" and "lpt10.txt" stay. A name with nothing left becomes "_".
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", "_"},
        {"    ", "_"},
        {"  Итоги   за  год  ", "Итоги за год"},
        {"a:b", "a_b"},
        {"a*b?c<d>e|f\"g\\h/i", "a_b_c_d_e_f_g_h_i"},
        {"tab\there\x01", "tab_here_"},
        {"name.", "name_"},
        {"..", "._"},
        {"prn", "prn_"},
        {"con.txt", "con_.txt"},
        {"Com1 .txt", "Com1_ .txt"},
        {"CLOCK$", "CLOCK$_"},
        {"lpt10.txt", "lpt10.txt"},
        {"console.txt", "console.txt"},
        {"Отчёт: итоги.", "Отчёт_ итоги_"},
        {"report .final.doc", "report .final.doc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MakeValidFileName(c.in), c.out) << "input: \"" << c.in << "\"";
}

TEST(SysUtilsFileNames, MakeValidFileNameCapsCharactersAndBytes)
{
    EXPECT_EQ(MakeValidFileName(std::string(300, 'a')), std::string(254, 'a'));

    // Two-byte letters: the 255-byte limit of a name component cuts first, on a boundary.
    std::string cyrillic;
    for (int i = 0; i < 300; ++i)
        cyrillic += "я";
    const std::string capped = MakeValidFileName(cyrillic);
    // 127 letters take 254 bytes; one more would make 256, over the limit of 255.
    EXPECT_EQ(capped.size(), 254u);
    EXPECT_TRUE(Utf8Valid(capped));

    std::string mixed;
    // The 67 three-byte signs and 133 letters make 334 bytes but only 200 characters, so here the
    // byte limit alone does the cutting.
    for (int i = 0; i < 200; ++i)
        mixed += i % 3 == 0 ? "€" : "a";
    const std::string cut = MakeValidFileName(mixed);
    EXPECT_LE(cut.size(), 255u);
    EXPECT_TRUE(Utf8Valid(cut));

    // The device-name underscore still fits.
    const std::string device = MakeValidFileName("con." + std::string(300, 'b'));
    // The cut to 254 characters leaves one byte free, which the underscore put in after "con"
    // takes up.
    EXPECT_EQ(device.size(), 255u);
    EXPECT_EQ(device.substr(0, 5), "con_.");
}

TEST(SysUtilsFileNames, StripLeadingDotRemovesOneDot)
{
    EXPECT_EQ(StripLeadingDot(".txt"), "txt");
    EXPECT_EQ(StripLeadingDot("txt"), "txt");
    EXPECT_EQ(StripLeadingDot("..x"), ".x");
    EXPECT_EQ(StripLeadingDot(""), "");
}

// ---------------------------------------------------------------------------------------
// Enumeration

TEST_F(SysUtilsFileTest, ForEachFileMatchesTheMaskWithAnyKindOfEntry)
{
    WriteFile(Path("a.txt"), "12345");
    WriteFile(Path("b.txt"), "");
    WriteFile(Path("c.dat"), "");
    WriteFile(Path("noext"), "");
    fs::create_directory(Path("d.txt"));
    fs::create_symlink(Path("d.txt"), Path("l.txt"));

    std::set<std::string> names;
    ForEachFile(Path("*.txt"), [&](const TFileEntry& e) {
        names.insert(e.Name);
        if (e.Name == "a.txt") {
            EXPECT_EQ(e.Size, 5);
        }
        // l.txt leads to a folder, yet only d.txt may count as a directory: an entry describes the
        // link itself, not its target.
        EXPECT_EQ(e.IsDirectory, e.Name == "d.txt");
        EXPECT_EQ(e.IsSymlink, e.Name == "l.txt");
    });
    EXPECT_EQ(names, (std::set<std::string>{"a.txt", "b.txt", "d.txt", "l.txt"}));

    // Both masks match every entry, also names without a dot and the entries "." and "..", so a
    // callback that goes on to delete or descend has to skip those two itself.
    for (const char* mask : {"*", "*.*"}) {
        names.clear();
        ForEachFile(Path(mask), [&](const TFileEntry& e) { names.insert(e.Name); });
        EXPECT_EQ(names, (std::set<std::string>{".", "..", "a.txt", "b.txt", "c.dat", "noext",
                                                "d.txt", "l.txt"}))
            << mask;
    }

    names.clear();
    ForEachFile(Path("?.dat"), [&](const TFileEntry& e) { names.insert(e.Name); });
    EXPECT_EQ(names, (std::set<std::string>{"c.dat"}));

    // A missing folder counts as one without matches: no error is raised and the callback isn't
    // called.
    int calls = 0;
    ForEachFile(Path("missing/*"), [&](const TFileEntry&) { ++calls; });
    EXPECT_EQ(calls, 0);
}

TEST_F(SysUtilsFileTest, ForEachFileClosesTheListingWhenTheCallbackRaises)
{
    WriteFile(Path("a"), "");
    const int before = OpenDescriptorCount();
    // The exception has to reach the caller unchanged, with the directory closed on its way out.
    EXPECT_THROW(ForEachFile(Path("*"), [](const TFileEntry&) { throw Exception("stop"); }),
                 Exception);
    EXPECT_EQ(OpenDescriptorCount(), before);
}

TEST_F(SysUtilsFileTest, SmartDeleteFileAndSafeCloseHandle)
{
    WriteFile(Path("ro"), "x");
    ::chmod(Path("ro").c_str(), 0400);
    EXPECT_TRUE(SmartDeleteFile(Path("ro")));
    EXPECT_FALSE(fs::exists(Path("ro")));
    // A file that is already gone gives false and not an exception.
    EXPECT_FALSE(SmartDeleteFile(Path("ro")));

    int fd = ::open(dir_.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The caller's variable is set to -1, so a second call can't close a descriptor number that
    // has been handed out again in the meantime.
    SafeCloseHandle(fd);
    EXPECT_EQ(fd, -1);
    SafeCloseHandle(fd);
    EXPECT_EQ(fd, -1);
}

// A file of at most the limit reads whole; a larger one, and a pipe that never ends, raise the
// given message once the limit is passed, without reading on.
TEST_F(SysUtilsFileTest, ReadFileAtMostStopsAtTheLimit)
{
    const std::string tooLarge = "Файл слишком велик.";
    WriteFile(Path("fits"), std::string(1000, 'a'));
    EXPECT_EQ(ReadFileAtMost(Path("fits"), 1000, tooLarge), std::string(1000, 'a'));
    WriteFile(Path("empty"), "");
    // The limit is inclusive, down to an empty file with a limit of 0.
    EXPECT_EQ(ReadFileAtMost(Path("empty"), 0, tooLarge), "");
    WriteFile(Path("over"), std::string(1001, 'a'));
    EXPECT_EQ(MessageOf([&] { ReadFileAtMost(Path("over"), 1000, tooLarge); }), tooLarge);
    EXPECT_NE(MessageOf([&] { ReadFileAtMost(Path("missing"), 1000, tooLarge); }), tooLarge);

    // A pipe reports size 0; its writer offers far more than the limit.
    const TFifoWriter pipe(Path("pipe"), 8 << 20);
    EXPECT_EQ(MessageOf([&] { ReadFileAtMost(Path("pipe"), 100000, tooLarge); }), tooLarge);
}

}  // namespace

// Only a dot in the last path component starts an extension, so "/a.d/prog" gains ".ini" and keeps
// its folder. The program's folder comes without a trailing slash, which is why joining it to the
// file name gives the full name back.
TEST(FileNameHelpers, ChangeAndExtract)
{
    EXPECT_EQ(ChangeFileExt("/a/b/oxelMaster", ".ini"), "/a/b/oxelMaster.ini");
    EXPECT_EQ(ChangeFileExt("/a/b/prog.exe", ".log"), "/a/b/prog.log");
    EXPECT_EQ(ChangeFileExt("/a.d/prog", ".ini"), "/a.d/prog.ini");
    EXPECT_EQ(ExtractFileName("/a/b/prog.exe"), "prog.exe");
    EXPECT_EQ(ExtractFileName("prog"), "prog");
    EXPECT_EQ(GetProgramFolder() + "/" + ExtractFileName(GetProgramFileName()),
              GetProgramFileName());
}
