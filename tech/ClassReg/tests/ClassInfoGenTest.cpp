/*
 * Runs the descriptor generator as a child process on small source texts and checks its exit
 * status, its error text and the files it leaves. The fixture puts a three-byte icon.bin beside
 * the source, and Run writes the source, waits for the child and hands back its status and
 * messages. The tests then read the outputs from that same folder, or check that out.cpp is
 * absent.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "tech/ClassReg/ClassDescriptor.h"
#include "tech/core/Streams.h"
#include "testing/TempDir.h"

extern char** environ;

namespace {

// Runs the descriptor generator on a source file in a temporary folder.
class ClassInfoGen : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = tempDir_.Path();
        TFileStream bin(dir_ + "/icon.bin", TFileStream::fmCreate);
        // The length is explicit because the data starts with a zero byte; built from the bare
        // literal, the string would be empty.
        WriteStreamRawString(bin, std::string("\0\1\2", 3));
    }

    // Exit status of the generator; its error output goes to errors.
    int Run(const std::string& source, std::string& errors)
    {
        {
            // The inner block destroys the stream before the generator is started on the same
            // file.
            TFileStream src(dir_ + "/src.classinfo", TFileStream::fmCreate);
            WriteStreamRawString(src, source);
        }
        const std::string args[] = {OX_CLASSINFO_GEN,  dir_ + "/src.classinfo", "mod",
                                    dir_ + "/out.cpp", dir_ + "/out.classes",   dir_ + "/out.d"};
        std::vector<char*> argv;
        // argv borrows the characters of args, so args must stay alive and unchanged until
        // posix_spawn returns.
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, (dir_ + "/err").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(rc, 0);
        int status = 0;
        // Waiting first means the child has ended, so the error file is complete when it is read
        // below.
        waitpid(pid, &status, 0);
        TFileStream err(dir_ + "/err", TFileStream::fmOpenRead);
        errors = ReadStreamTail(err);
        // A child killed by a signal yields -1, which matches neither the 0 nor the 1 that the
        // tests expect.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    bool Exists(const char* name) { return access((dir_ + name).c_str(), F_OK) == 0; }

    TTempDir tempDir_;
    std::string dir_;
};

TEST_F(ClassInfoGen, GeneratesTableRepositoryAndDepfile)
{
    std::string errors;
    ASSERT_EQ(Run("# test module\n#class Foo\n[catX]\nIcon=$BINARY$\n"
                  "#binary Foo_catX_Icon icon.bin\n#rcdata Foo_DATA icon.bin\n#class Bar\n",
                  errors),
              0)
        << errors;
    TFileStream cpp(dir_ + "/out.cpp", TFileStream::fmOpenRead);
    const std::string text = ReadStreamTail(cpp);
    // 21 bytes are "[catX]" and "Icon=$BINARY$" with their line ends, 7 + 14; the #binary line
    // ends the block. Bar has no text, hence its size 0.
    EXPECT_THAT(text, testing::HasSubstr("{\"CLASSINFO\", \"Foo\", kClassInfoData0, 21}"));
    EXPECT_THAT(text,
                testing::HasSubstr("{\"BINARYPROP\", \"Foo_catX_Icon\", kClassInfoData1, 3}"));
    EXPECT_THAT(text, testing::HasSubstr("{\"RCDATA\", \"Foo_DATA\", kClassInfoData2, 3}"));
    EXPECT_THAT(text, testing::HasSubstr("{\"CLASSINFO\", \"Bar\", kClassInfoData3, 0}"));
    TFileStream dep(dir_ + "/out.d", TFileStream::fmOpenRead);
    EXPECT_THAT(ReadStreamTail(dep), testing::HasSubstr("icon.bin"));
    TClassRepository repo;
    LoadModuleDescriptors(dir_ + "/out", repo);
    // Four resources went in, but the repository takes just the two CLASSINFO ones.
    ASSERT_EQ(repo.GetCount(), 2);
    EXPECT_EQ(repo.GetDescriptors(0).FindCategory("catX").FindProperty("Icon").Value,
              std::string("\0\1\2", 3));
    EXPECT_EQ(repo.GetDescriptors(1).Name(), "Bar");
}

TEST_F(ClassInfoGen, BadSourcesFailTheBuild)
{
    struct Case {
        const char* source;
        const char* error;
    };
    const Case cases[] = {
        {"[catX]\n", "src.classinfo:1: text outside a #class block"},
        {"#klass Foo\n", "src.classinfo:1: unknown directive #klass"},
        {"#class\n", "src.classinfo:1: a resource name is expected"},
        {"#class Foo\n#class Foo\n", "src.classinfo:2: duplicate resource Foo"},
        {"#class Foo\n[a]\nx\n", "Class descriptor \"Foo\", line 2: \"=\" expected."},
        {"#class Foo\n[a]\n[A]\n", "Class \"Foo\" is already associated with category \"A\"."},
        {"#class Foo\n[a]\nIcon=$BINARY$\n",
         "Resource \"Foo_a_Icon\" of type BINARYPROP not found"},
        {"#class Foo\n#binary Foo_a_Icon icon.bin\n", "binary resource Foo_a_Icon is not used"},
        {"#class Foo\n#binary Foo_a_Icon missing.bin\n", "missing.bin"},
        {"#rcdata X icon.bin\n#rcdata X icon.bin\n", "src.classinfo:2: duplicate resource X"},
        {"#rcdata X\n", "src.classinfo:1: a file name is expected"},
    };
    for (const Case& c : cases) {
        std::string errors;
        // Status 1 is the generator's answer to an exception; a wrong argument count gives 2.
        EXPECT_EQ(Run(c.source, errors), 1) << c.source;
        EXPECT_THAT(errors, testing::HasSubstr(c.error)) << c.source;
        EXPECT_FALSE(Exists("/out.cpp")) << c.source;
    }
}

}  // namespace
