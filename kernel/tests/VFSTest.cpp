/*
 * Each test lays out a resource folder, starts a kernel on it and checks what the kernel
 * publishes: packages under /pkg, module libraries under /mod and the class repository under /sys.
 * The writing helpers fill the folder, TryStart restarts the kernel, and Get and List then send
 * requests over the VFS channel and bring back bytes, file records or error text. Publishing
 * happens during the start, so files have to be in place before TryStart, and whatever is written
 * later counts as a change to a published file. The helpers share the fixture's resources path,
 * kernel, transmitters and log. The tests that run a table of cases point resources at a new
 * folder for each case.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

#include "kernel/ElfDependencies.h"
#include "kernel/KernelProcessors.h"
#include "kernel/Managers.h"
#include "kernel/tests/FakeElf.h"
#include "kernel/tests/KernelFixture.h"
#include "lib/zlib/ZlibStreams.h"
#include "tech/ClassReg/ClassDescriptor.h"
#include "tech/core/MiscUtils.h"
#include "tech/crypt/SecUtils.h"

namespace fs = std::filesystem;

namespace {

// The digest comes back raw, not as hex; the compression test passes it through StrToHex to get
// the name of a cache file.
std::string Digest(const std::string& content)
{
    return DigestString(haRipeMD160, content);
}

std::string Inflate(const std::string& packed)
{
    TFastStringStream source(packed);
    TDecompressionStream inflate(source, false);
    // Reads up to the end of the inflated data, since the caller knows only the packed size.
    return ReadStreamTailBuffered(inflate);
}

std::vector<std::string> NamesOf(const std::vector<TVFSFileInfo>& files)
{
    std::vector<std::string> names;
    for (const TVFSFileInfo& file : files)
        names.push_back(file.Name);
    return names;
}

// Resolves links the way the kernel's messages show paths. The path must exist, as fs::canonical
// throws otherwise, so the text expected for a missing file is built from its folder instead.
std::string Canonical(const std::string& path)
{
    return fs::canonical(path).string();
}

}  // namespace

class VFSTest : public KernelFixture {
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        // Lets a test start the kernel with no package at all, or put a link straight into pkg,
        // without creating the folder itself.
        fs::create_directories(resources + "/pkg");
    }

    // Looks at resources on every call, so a test that reassigns it redirects all the writing
    // helpers at once.
    std::string Res(const std::string& name) const { return resources + "/" + name; }

    void WriteResource(const std::string& name, const std::string& content)
    {
        // A name such as "docs/manual.txt" needs its folder first; for a plain name the parent is
        // the resource folder itself.
        fs::create_directories(fs::path(Res(name)).parent_path());
        WriteTextFile(Res(name), content);
    }

    // A module library needing the given libraries, with descriptors of the classes beside it.
    void WriteModule(const std::string& file, const std::vector<std::string>& needed,
                     const std::vector<std::string>& classes = {})
    {
        WriteResource(file, MakeFakeElf(needed).Image);
        // A module without classes gets no .classes file at all, not an empty one, and the kernel
        // has to accept that too.
        if (classes.empty())
            return;
        TClassRepository repository;
        for (const std::string& name : classes) {
            auto descriptor = std::make_unique<TClassDescriptor>(name);
            // Only a title is stored here. The "Module" attribute is left out on purpose of the
            // check in ClassRepositoryNamesEachClassesModule, where its presence shows that the
            // kernel added it.
            auto category = std::make_unique<TCategoryDescriptor>("catStoredObject");
            category->AddProperty("Title", "Класс " + name);
            descriptor->AddCategory(std::move(category));
            repository.Add(std::move(descriptor));
        }
        TFileStream out(Res(file + ".classes"), TFileStream::fmCreate);
        repository.SaveToStream(out);
    }

    // Starts the kernel on what the resource folder holds now: "ok" or the start's error.
    std::string TryStart()
    {
        // The previous run is taken down before the new one starts. Emptying the transmitters also
        // matters to Client(), which makes a new one only when the list is empty and would
        // otherwise hand out one from the old run.
        transmitters.clear();
        kernel.reset();
        hub.reset();
        // Each start begins without the master database of the run before. On the first call there
        // may be no such file, which fs::remove reports by returning false, not by throwing.
        fs::remove(dir.File("store/master.oxeldb"));
        try {
            StartKernel();
        } catch (const Exception& e) {
            return e.Message();
        }
        return "ok";
    }

    // The file's bytes (inflated when asked compressed), or the error's text after "error: ".
    std::string Get(const std::string& path, bool compressed = false, std::string* packed = nullptr)
    {
        // A GET request is the path as a sized string followed by the compression flag, in this
        // order; LIST sends the path alone.
        TFastMemoryStream request;
        WriteStreamSizedString(request, path);
        WriteStreamBoolean(request, compressed);
        try {
            std::unique_ptr<TInputStream> reply = Client().Send(kVFSChannelID, "GET", &request, "");
            std::string bytes = reply->ReadBlock(reply->Remaining());
            // Keeps the reply as it was sent, before inflating, so that two compressed replies can
            // be compared byte for byte. On an error raised earlier the caller's string keeps its
            // old value.
            if (packed)
                *packed = bytes;
            return compressed ? Inflate(bytes) : bytes;
        } catch (const Exception& e) {
            return "error: " + e.Message();
        }
    }

    // The reply is a 32-bit count followed by that many file records. Without an error pointer a
    // failure is reported as a test failure; with one it is only stored there. Either way the
    // records read so far are returned, so an empty list alone doesn't prove an empty directory.
    std::vector<TVFSFileInfo> List(const std::string& path, std::string* error = nullptr)
    {
        TFastMemoryStream request;
        WriteStreamSizedString(request, path);
        std::vector<TVFSFileInfo> files;
        try {
            std::unique_ptr<TInputStream> reply =
                Client().Send(kVFSChannelID, "LIST", &request, "");
            const int32_t count = reply->ReadInteger();
            for (int32_t i = 0; i < count; ++i) {
                files.emplace_back();
                files.back().LoadData(*reply);
            }
            // Bytes left over would mean that the writer and LoadData disagree on the layout of a
            // record, even if the names looked right.
            EXPECT_EQ(reply->Remaining(), 0);
        } catch (const Exception& e) {
            if (!error)
                ADD_FAILURE() << path << ": " << e.Message();
            else
                *error = e.Message();
        }
        return files;
    }

    std::string ListError(const std::string& path)
    {
        // List writes to the string only when it catches an error, so "ok" survives a listing that
        // succeeds.
        std::string error = "ok";
        List(path, &error);
        return error;
    }

    // Never logged on: the file system serves anonymous callers.
    TTransmitter& Client()
    {
        // One transmitter serves all requests between two starts.
        if (transmitters.empty())
            NewTransmitter();
        return *transmitters.front();
    }

    int CountLinesStartingWith(const std::string& prefix)
    {
        int n = 0;
        // Searching backwards from position 0 can match only at the start of the line, so this is
        // a prefix test, and its result adds 0 or 1 to the count.
        for (const std::string& line : log.Lines())
            n += line.rfind(prefix, 0) == 0;
        return n;
    }

    // Needs a kernel that has started, because iterating over a folder that doesn't exist throws.
    // The names are sorted as directory order is unspecified.
    std::vector<std::string> CacheFiles() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.File("store/tmp/vfs_compressed")))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(VFSTest, PackageFilesAreServedUnderPkg)
{
    WriteResource("docs/manual.txt", "Руководство пользователя");
    WriteResource("readme.txt", "read me");
    // The left side is the published name and the right side the path from the resource folder,
    // not from pkg. With nothing on the right, as for readme.txt, the name serves as the path too.
    WriteResource("pkg/help.pkg", "[Header]\nTitle=Справка\nVersion=2\n"
                                  "[Files]\nmanual.txt=docs/manual.txt\nreadme.txt=\n");
    // No header section, and a name other than the disk file's.
    WriteResource("pkg/Extra.PKG", "[Files]\nguide=docs/manual.txt\n");
    // Neither of the next two is a package: this one has the contents but not the extension, the
    // folder after it has the extension but is no file.
    WriteResource("pkg/notes.txt", "[Files]\nignored=readme.txt\n");
    fs::create_directory(Res("pkg/folder.pkg"));
    ASSERT_EQ(TryStart(), "ok");

    const std::vector<TVFSFileInfo> help = List("/pkg/help");
    ASSERT_EQ(NamesOf(help), (std::vector<std::string>{"manual.txt", "readme.txt", "PACKAGEINFO"}));
    const std::string manual = ReadTextFile(Res("docs/manual.txt"));
    // Sizes count bytes, not characters: in UTF-8 the 24 characters of the manual take 47 bytes.
    EXPECT_EQ(help[0].Size, static_cast<int32_t>(manual.size()));
    EXPECT_EQ(help[0].Hash, Digest(manual));
    EXPECT_EQ(help[1].Hash, Digest("read me"));
    // PACKAGEINFO is the description's text up to the [Files] section, and it comes last in the
    // listing. A description without a header, like Extra.PKG, still yields the bare "[Header]"
    // line.
    const std::string header = "[Header]\nTitle=Справка\nVersion=2\n";
    EXPECT_EQ(help[2].Size, static_cast<int32_t>(header.size()));
    EXPECT_EQ(help[2].Hash, Digest(header));

    EXPECT_EQ(Get("/pkg/help\\PACKAGEINFO"), header);
    EXPECT_EQ(Get("/pkg/help\\manual.txt"), manual);
    EXPECT_EQ(Get("/PKG/HELP\\README.TXT"), "read me") << "names ignore letter case";
    EXPECT_EQ(NamesOf(List("/pkg/Extra")), (std::vector<std::string>{"guide", "PACKAGEINFO"}));
    EXPECT_EQ(Get("/pkg/Extra\\PACKAGEINFO"), "[Header]\n");
    EXPECT_EQ(ListError("/pkg/notes"), "VFS: Directory \"/pkg/notes\" doesn't exist.");
    EXPECT_EQ(ListError("/pkg/folder"), "VFS: Directory \"/pkg/folder\" doesn't exist.");

    // Packages in name order, whatever the file system's order.
    const std::vector<std::string> lines = log.Lines();
    // Gives the line's index, or the number of lines when it isn't in the log.
    const auto at = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    const auto extra = at(" [kernel] Processing package file " + Res("pkg/Extra.PKG"));
    const auto helpLine = at(" [kernel] Processing package file " + Res("pkg/help.pkg"));
    const auto adding =
        at(" [kernel]   Adding /pkg/help\\manual.txt -> " + Canonical(Res("docs/manual.txt")));
    const auto info = at(" [kernel]   Adding /pkg/help\\PACKAGEINFO");
    const auto size = static_cast<std::ptrdiff_t>(lines.size());
    // The last comparison also proves that all four lines were found: a missing one would have the
    // index size, and nothing in the strictly rising chain could then stay below size.
    EXPECT_TRUE(extra < helpLine && helpLine < adding && adding < info && info < size);
    // The same file under two names was read once.
    EXPECT_EQ(kernel->VFSManager().HashedFileCount(), 2);
}

TEST_F(VFSTest, ModuleDirectoriesListDependenciesFirst)
{
    // libB is named before libC although it needs libC itself, so copying the order of this list
    // would give the wrong result. The kernel passes over libc.so.6 and libm.so.6, which aren't in
    // the folder, whereas a missing "libZ.so" stops the start in PublishingErrorsStopTheKernel.
    WriteModule("libA.so", {"libB.so", "libc.so.6", "libC.so"});
    WriteModule("libB.so", {"libC.so"});
    WriteModule("libC.so", {"libm.so.6"});
    WriteModule("libD.so", {"libC.so"});
    // Not modules: another file, a versioned library and a folder.
    WriteResource("notes.txt", "x");
    WriteModule("libE.so.1", {});
    fs::create_directory(Res("libF.so"));
    ASSERT_EQ(TryStart(), "ok");

    const auto names = [&](const std::string& path) { return NamesOf(List(path)); };
    using TNames = std::vector<std::string>;
    // Going into each dependency before adding the module itself gives libA -> libB -> libC, so
    // libC is added first, then libB. The second mention of libC adds nothing, and libA closes the
    // list.
    EXPECT_EQ(names("/mod/libA"), (TNames{"libC", "libB", "libA"}));
    EXPECT_EQ(names("/mod/libB"), (TNames{"libC", "libB"}));
    EXPECT_EQ(names("/mod/libC"), (TNames{"libC"}));
    EXPECT_EQ(names("/mod/libD"), (TNames{"libC", "libD"}));
    // Asks for "libE.so" because that is what remains of "libE.so.1" when its last extension is
    // cut off.
    EXPECT_EQ(ListError("/mod/libE.so"), "VFS: Directory \"/mod/libE.so\" doesn't exist.");
    EXPECT_EQ(ListError("/mod/libF"), "VFS: Directory \"/mod/libF\" doesn't exist.");
    // Published four times, read once.
    EXPECT_EQ(kernel->VFSManager().HashedFileCount(), 4);

    // LIST also takes a full file name, with the file after the backslash, and then returns that
    // single record under its short name.
    const std::vector<TVFSFileInfo> one = List("/mod/libA\\libA");
    const std::string bytes = ReadTextFile(Res("libA.so"));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].Name, "libA");
    EXPECT_EQ(one[0].Size, static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(one[0].Hash, Digest(bytes));
    EXPECT_EQ(Get("/mod/libD\\libC"), ReadTextFile(Res("libC.so")));
    EXPECT_TRUE(log.Contains(" [kernel] Processing modules."));
    EXPECT_TRUE(log.Contains(" [kernel]   libA"));
    EXPECT_FALSE(log.Contains(" [kernel]   libE.so"));
}

TEST_F(VFSTest, ClassRepositoryNamesEachClassesModule)
{
    ASSERT_EQ(TryStart(), "ok");
    std::string empty = Get("/sys\\ClassRepository");
    // The repository without classes is still a stream of four zero bytes, so a reader doesn't
    // meet an empty reply.
    EXPECT_EQ(empty, std::string(4, '\0')) << "no modules, no classes";

    WriteModule("libA.so", {}, {"oxAlpha", "oxBeta"});
    WriteModule("libB.so", {"libA.so"}, {"oxGamma"});
    WriteModule("libC.so", {});
    // The libraries written since the first start become visible only through this one.
    ASSERT_EQ(TryStart(), "ok");
    const std::string stream = Get("/sys\\ClassRepository");
    TFastStringStream source(stream);
    TInputStream reader(source, static_cast<int32_t>(stream.size()));
    TClassRepository repository;
    repository.LoadFromStream(reader);
    ASSERT_EQ(repository.GetCount(), 3);
    const struct {
        const char* name;
        const char* module;
    } expected[] = {{"oxAlpha", "libA"}, {"oxBeta", "libA"}, {"oxGamma", "libB"}};
    for (int i = 0; i < 3; ++i) {
        const TClassDescriptor& d = repository.GetDescriptors(i);
        EXPECT_EQ(d.Name(), expected[i].name);
        // The value is the library's name without ".so", the same name its /mod directory has.
        EXPECT_EQ(d.GetAttribute("Module"), expected[i].module);
        EXPECT_EQ(d.FindCategory("catStoredObject").ValueOf("Title"),
                  std::string("Класс ") + expected[i].name);
    }
    EXPECT_TRUE(log.Contains(" [kernel]     oxGamma"));
}

// Every publishing error ends the kernel's start with its message.
TEST_F(VFSTest, PublishingErrorsStopTheKernel)
{
    // The messages are functions because some contain the path of the resource folder, which is
    // known only once the loop below has chosen the folder for the case.
    const struct {
        const char* name;
        std::function<void()> setUp;
        std::function<std::string()> message;
    } cases[] = {
        {"circular dependency",
         [this] {
             // The walk starts at libA and goes on to libB, whose need for libA closes the ring.
             // The message names that closing step, hence libB first.
             WriteModule("libA.so", {"libB.so"});
             WriteModule("libB.so", {"libA.so"});
         },
         [] { return std::string("Circular dependency between modules \"libB\" and \"libA\"."); }},
        {"module needing itself", [this] { WriteModule("libS.so", {"libS.so"}); },
         [] { return std::string("Circular dependency between modules \"libS\" and \"libS\"."); }},
        {"missing dependency", [this] { WriteModule("libA.so", {"libZ.so"}); },
         [] { return std::string("Module \"libZ\" not found (it is required by \"libA\")."); }},
        {"dependency given as a path", [this] { WriteModule("libA.so", {"/opt/x/libZ.so"}); },
         [] {
             // The needed name is matched as it stands, with only ".so" removed; it isn't cut down
             // to the file name.
             return std::string("Module \"/opt/x/libZ\" not found (it is required by \"libA\").");
         }},
        {"not a library", [this] { WriteResource("libBad.so", "#!/bin/sh\necho not a library\n"); },
         [] { return std::string("Can't load module \"libBad\"."); }},
        {"damaged class descriptors",
         [this] {
             // Writes a valid library with valid descriptors, then replaces only the descriptors.
             // The length is given because the literal contains zero bytes, at the first of which
             // it would otherwise end.
             WriteModule("libA.so", {}, {"oxAlpha"});
             WriteResource("libA.so.classes", std::string("\x05\0\0\0\x03\0\0\0ox", 10));
         },
         [] { return std::string("Can't load module \"libA\"."); }},
        {"two modules differing in case",
         [this] {
             // Two files on a case-sensitive disk, but one name to the VFS. In byte order "libA"
             // comes before "liba", so the second is the one reported.
             WriteModule("libA.so", {});
             WriteModule("liba.so", {});
         },
         [] { return std::string("Duplicate module \"liba\"."); }},
        {"class in two modules",
         [this] {
             // Class names are compared without regard to case, and the message shows the spelling
             // of the class that came later.
             WriteModule("libA.so", {}, {"oxAlpha"});
             WriteModule("libB.so", {}, {"OXALPHA"});
         },
         [] { return std::string("Class \"OXALPHA\" already present in repository."); }},
        {"module name with a blank", [this] { WriteModule("lib x.so", {}); },
         [] { return std::string("Invalid VFS name: \"/mod/lib x\"."); }},
        {"package file missing", [this] { WriteResource("pkg/p.pkg", "[Files]\nmissing.txt=\n"); },
         [this] {
             // Canonical can't be used on the whole path, as the file doesn't exist.
             return "Cannot open file \"" + Canonical(resources) +
                    "/missing.txt\". No such file or directory";
         }},
        {"package lists a name twice",
         [this] {
             // Both entries lead to the same disk file; it is the published name, compared without
             // case, that may not repeat.
             WriteResource("one.txt", "1");
             WriteResource("pkg/p.pkg", "[Files]\na.txt=one.txt\nA.TXT=one.txt\n");
         },
         [] { return std::string("VFS: File \"A.TXT\" already exists in directory \"/pkg/p\"."); }},
        {"pipe named by a package",
         [this] {
             // Opening a pipe for reading normally waits for a writer, so a kernel that opened it
             // before checking its type would hang here. A failed ASSERT leaves only this lambda,
             // and the case still runs on.
             ASSERT_EQ(::mkfifo(Res("pipe.txt").c_str(), 0600), 0);
             WriteResource("pkg/p.pkg", "[Files]\npipe.txt=\n");
         },
         [this] { return "Cannot open file \"" + Canonical(Res("pipe.txt")) + "\". Not a file."; }},
        {"pipe in place of a module",
         [this] { ASSERT_EQ(::mkfifo(Res("libP.so").c_str(), 0600), 0); },
         [this] { return "Cannot open file \"" + Canonical(Res("libP.so")) + "\". Not a file."; }},
        {"package name with a blank", [this] { WriteResource("pkg/my pkg.pkg", "[Files]\n"); },
         [] { return std::string("Invalid VFS name: \"/pkg/my pkg\"."); }},
    };
    const std::string base = resources;
    int index = 0;
    for (const auto& c : cases) {
        // A new folder for each case, the base path followed by 1, 2 and so on, keeps files left
        // by one case from causing the error of the next.
        resources = base + std::to_string(++index);
        fs::create_directories(resources + "/pkg");
        c.setUp();
        EXPECT_EQ(TryStart(), c.message()) << c.name;
    }
    // The start's error says only that a module can't be loaded, and the reason goes to the log.
    // The log keeps its lines across restarts, so the reasons can be checked after all the cases
    // have run.
    EXPECT_TRUE(log.Contains("![kernel]     Invalid ELF file: no ELF signature."));
    EXPECT_EQ(CountLinesStartingWith("![kernel]     libA.so.classes: "), 1);
}

// Package descriptions, and the resource folder's own entries, are outside input: nothing
// they name may lead out of the folder, by "..", an absolute path or a link.
TEST_F(VFSTest, PublishedPathsStayInsideTheResourceFolder)
{
    WriteTextFile(dir.File("outside.txt"), "secret");
    WriteTextFile(dir.File("evil.pkg"), "[Files]\nreadme.txt=\n");
    WriteTextFile(dir.File("libX.so"), MakeFakeElf({}).Image);
    // Also writes a real docs/manual.txt, so that paths going through docs have an existing folder
    // to pass.
    const auto package = [this](const std::string& value) {
        WriteResource("docs/manual.txt", "manual");
        WriteResource("pkg/p.pkg", "[Files]\nfile=" + value + "\n");
    };
    // The message repeats the path as the package or folder entry spelled it, not the place it
    // resolves to.
    const auto outside = [](const std::string& path, const std::string& folder) {
        return Format("VFS: Path \"%s\" leads outside folder \"%s\".", path.c_str(),
                      folder.c_str());
    };
    const struct {
        const char* name;
        std::function<void()> setUp;
        std::function<std::string()> message;
    } cases[] = {
        {"parent folder", [&] { package("../outside.txt"); },
         [&] { return outside("../outside.txt", resources); }},
        {"parent folder further down", [&] { package("docs/../../outside.txt"); },
         [&] { return outside("docs/../../outside.txt", resources); }},
        {"parent folder that comes back", [&] { package("../resources1/docs/manual.txt"); },
         [&] { return outside("../resources1/docs/manual.txt", resources); }},
        {"absolute path", [&] { package(dir.File("outside.txt")); },
         [&] { return outside(dir.File("outside.txt"), resources); }},
        {"link to a file outside",
         [&] {
             package("link.txt");
             fs::create_symlink(dir.File("outside.txt"), Res("link.txt"));
         },
         [&] { return outside("link.txt", resources); }},
        {"link to a folder outside",
         [&] {
             package("away/outside.txt");
             // The path "away/outside.txt" has no ".." and doesn't start at the root, so its text
             // looks harmless; only following the link shows where it leads.
             fs::create_directory_symlink(dir.Path(), Res("away"));
         },
         [&] { return outside("away/outside.txt", resources); }},
        {"package description linked from outside",
         [&] { fs::create_symlink(dir.File("evil.pkg"), Res("pkg/evil.pkg")); },
         [&] { return outside("evil.pkg", resources + "/pkg"); }},
        {"module library linked from outside",
         [&] { fs::create_symlink(dir.File("libX.so"), Res("libX.so")); },
         [&] { return outside("libX.so", resources); }},
        {"class descriptors linked from outside",
         [&] {
             // The library stays a proper file inside the folder and just the descriptors move
             // out, so the error can come only from the link to them.
             WriteModule("libY.so", {}, {"oxY"});
             fs::rename(Res("libY.so.classes"), dir.File("libY.so.classes"));
             fs::create_symlink(dir.File("libY.so.classes"), Res("libY.so.classes"));
         },
         [&] { return outside("libY.so.classes", resources); }},
    };
    const std::string base = resources;
    int index = 0;
    for (const auto& c : cases) {
        resources = base + std::to_string(++index);
        fs::create_directories(resources + "/pkg");
        c.setUp();
        EXPECT_EQ(TryStart(), c.message()) << c.name;
    }

    // Links that stay inside, and harmless spellings, are followed.
    resources = base + "-inside";
    WriteResource("docs/manual.txt", "manual");
    // A relative target counts from the folder holding the link, here the resource folder.
    fs::create_symlink("docs/manual.txt", Res("alias.txt"));
    fs::create_directory_symlink("docs", Res("papers"));
    WriteResource("pkg/p.pkg", "[Files]\na=alias.txt\nb=papers/manual.txt\nc=docs/./manual.txt\n");
    WriteModule("libZ.so", {});
    fs::create_symlink("libZ.so", Res("libW.so"));
    ASSERT_EQ(TryStart(), "ok");
    EXPECT_EQ(Get("/pkg/p\\a"), "manual");
    EXPECT_EQ(Get("/pkg/p\\b"), "manual");
    EXPECT_EQ(Get("/pkg/p\\c", true), "manual");
    // The directory and its entry take the name of the link, libW, although the file behind it is
    // libZ.so.
    EXPECT_EQ(NamesOf(List("/mod/libW")), std::vector<std::string>{"libW"});
    EXPECT_TRUE(
        log.Contains(" [kernel]   Adding /pkg/p\\a -> " + Canonical(Res("docs/manual.txt"))));
    // One file behind three names, and one library behind two, each read once.
    EXPECT_EQ(kernel->VFSManager().HashedFileCount(), 2);
}

TEST_F(VFSTest, CompressedCopiesAreMadeOnceAndShared)
{
    // Only seven different lines occur, over and over, so the packed size is sure to be smaller
    // than the original.
    std::string content;
    for (int i = 0; i < 200; ++i)
        content += "строка " + std::to_string(i % 7) + "\n";
    WriteResource("a.txt", content);
    WriteResource("b.txt", content);
    WriteResource("pkg/p.pkg", "[Header]\nTitle=P\n[Files]\na.txt=\nb.txt=\n");
    ASSERT_EQ(TryStart(), "ok");
    EXPECT_TRUE(CacheFiles().empty());

    std::string packed;
    EXPECT_EQ(Get("/pkg/p\\a.txt", true, &packed), content);
    EXPECT_LT(packed.size(), content.size());
    const std::string line = Format(
        " [kernel] VFS: Compressed file \"%s\": %d -> %d bytes.", Canonical(Res("a.txt")).c_str(),
        static_cast<int>(content.size()), static_cast<int>(packed.size()));
    EXPECT_TRUE(log.Contains(line)) << line;
    // The cache file is named after the digest of the unpacked content, in hex. This is why a.txt
    // and b.txt, with equal content, share one copy.
    EXPECT_EQ(CacheFiles(), std::vector<std::string>{StrToHex(Digest(content))});

    // Again, and the other file of equal content: the cached copy, nothing logged.
    const size_t before = log.Lines().size();
    std::string again;
    EXPECT_EQ(Get("/pkg/p\\a.txt", true, &again), content);
    EXPECT_EQ(again, packed);
    EXPECT_EQ(Get("/pkg/p\\b.txt", true), content);
    EXPECT_EQ(log.Lines().size(), before);
    EXPECT_EQ(CacheFiles().size(), 1u);

    // A text entry is logged under its path.
    EXPECT_EQ(Get("/pkg/p\\PACKAGEINFO", true, &packed), "[Header]\nTitle=P\n");
    // The 17 bytes are "[Header]" and "Title=P" with their line ends, 9 + 8.
    EXPECT_TRUE(log.Contains(Format(" [kernel] VFS: Compressed file \"/pkg/p\\PACKAGEINFO\": "
                                    "%d -> %d bytes.",
                                    17, static_cast<int>(packed.size()))));
    // Four compressed requests were made, but only two different contents were packed: that of
    // a.txt and the PACKAGEINFO text.
    EXPECT_EQ(CountLinesStartingWith(" [kernel] VFS: Compressed file"), 2);
    EXPECT_EQ(CacheFiles().size(), 2u);
}

TEST_F(VFSTest, FileChangedAfterPublishingIsRefused)
{
    WriteResource("data.txt", "four");
    WriteResource("same.txt", "size");
    WriteResource("pkg/p.pkg", "[Files]\ndata.txt=\nsame.txt=\n");
    ASSERT_EQ(TryStart(), "ok");

    // The kernel recorded 4 bytes when it published "four"; the file now has 7. The size is
    // checked for plain and compressed requests alike.
    WriteTextFile(Res("data.txt"), "seven!!");
    const std::string mismatch =
        "error: VFS: File \"/pkg/p\\data.txt\" size mismatch: expected 4, found 7.";
    EXPECT_EQ(Get("/pkg/p\\data.txt"), mismatch);
    EXPECT_EQ(Get("/pkg/p\\data.txt", true), mismatch);
    // An emptied file is refused like any other size change and isn't served as an empty reply.
    WriteTextFile(Res("data.txt"), "");
    EXPECT_EQ(Get("/pkg/p\\data.txt"),
              "error: VFS: File \"/pkg/p\\data.txt\" size mismatch: expected 4, found 0.");

    // Same size, other bytes: the compressed copy would be shared under the old digest.
    WriteTextFile(Res("same.txt"), "SIZE");
    // The size is still 4, so only comparing the digest reveals the change.
    EXPECT_EQ(Get("/pkg/p\\same.txt", true),
              "error: VFS: File \"/pkg/p\\same.txt\" changed after publishing.");
    EXPECT_TRUE(CacheFiles().empty()) << "nothing half-made or wrong stays in the cache";
    EXPECT_EQ(CountLinesStartingWith(" [kernel] VFS: Compressed file"), 0);

    // Text entries are never out of date.
    EXPECT_EQ(Get("/pkg/p\\PACKAGEINFO"), "[Header]\n");
    EXPECT_EQ(Get("/pkg/p\\PACKAGEINFO", true), "[Header]\n");
}

TEST_F(VFSTest, RequestsNamingWhatIsNotThere)
{
    WriteResource("a.txt", "a");
    WriteResource("pkg/p.pkg", "[Files]\na.txt=\n");
    ASSERT_EQ(TryStart(), "ok");
    // GET needs a backslash between directory and file, while LIST takes a path without one as a
    // directory. That is why an empty path gives LIST an unknown directory, but an empty directory
    // part before the backslash gives GET an invalid name. Names are checked before they are
    // looked up, as "a b" shows.
    const struct {
        const char* command;
        const char* path;
        const char* error;
    } cases[] = {
        {"GET", "/nope\\a.txt", "VFS: Directory \"/nope\" doesn't exist."},
        {"GET", "/pkg/p\\b.txt", "VFS: File \"b.txt\" doesn't exist in directory \"/pkg/p\"."},
        {"GET", "/pkg/p", "Invalid VFS full file name: \"/pkg/p\"."},
        {"GET", "/pkg/p\\a b", "Invalid VFS name: \"a b\"."},
        {"GET", "\\a.txt", "Invalid VFS name: \"\"."},
        {"LIST", "/nope", "VFS: Directory \"/nope\" doesn't exist."},
        {"LIST", "/pkg/p\\b.txt", "VFS: File \"b.txt\" doesn't exist in directory \"/pkg/p\"."},
        {"LIST", "", "VFS: Directory \"\" doesn't exist."},
    };
    for (const auto& c : cases) {
        // Both commands are brought to the same "error: " form. A LIST that wrongly succeeded
        // would give "error: ok" and fail the comparison.
        const std::string result =
            std::string(c.command) == "GET" ? Get(c.path) : "error: " + ListError(c.path);
        EXPECT_EQ(result, std::string("error: ") + c.error) << c.command << " " << c.path;
    }
    EXPECT_EQ(Call(Client(), kVFSChannelID, "PUT"), "Неизвестная команда.");
    EXPECT_EQ(Get("/pkg/p\\a.txt"), "a") << "the channel still serves";
}

// The libraries of the build itself, with the descriptors the build wrote beside them.
TEST_F(VFSTest, RealLibrariesOfTheBuild)
{
    std::vector<std::string> modules;
    std::string list = OX_TRANSPORT_MODULES;
    // Splits the list of library paths at the bars. After the last bar find returns npos, and
    // substr cuts the oversized length to the end of the string: "a|bc" gives "a", then "bc" from
    // position 2, and the loop ends.
    for (size_t start = 0;;) {
        const size_t bar = list.find('|', start);
        const std::string library = list.substr(start, bar - start);
        const std::string name = fs::path(library).filename().string();
        fs::copy_file(library, Res(name));
        // Descriptors are optional for a library, so they are copied only where the build has
        // written them.
        if (fs::exists(library + ".classes"))
            fs::copy_file(library + ".classes", Res(name + ".classes"));
        modules.push_back(fs::path(library).stem().string());
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    ASSERT_EQ(TryStart(), "ok");

    const std::vector<TVFSFileInfo> files = List("/mod/libtech_transport");
    const std::vector<std::string> order = NamesOf(files);
    ASSERT_FALSE(order.empty());
    // The module asked for comes after everything it needs, so it is last.
    EXPECT_EQ(order.back(), "libtech_transport");
    std::vector<std::string> sorted = order, expected = modules;
    std::sort(sorted.begin(), sorted.end());
    std::sort(expected.begin(), expected.end());
    // Comparing sorted copies leaves the order aside and checks that each library of the list
    // appears, with no extra one and none twice.
    EXPECT_EQ(sorted, expected);
    // Each library comes after every one of ours that it needs.
    for (size_t i = 0; i < order.size(); ++i) {
        for (const std::string& needed : ReadElfNeededFromFile(Res(order[i] + ".so"))) {
            // Takes off one extension: "libtech_core.so" becomes a name that can be in the
            // listing, while "libc.so.6" becomes "libc.so", isn't found and is skipped.
            const std::string name = fs::path(needed).stem().string();
            const auto it = std::find(order.begin(), order.end(), name);
            if (it != order.end()) {
                EXPECT_LT(static_cast<size_t>(it - order.begin()), i)
                    << order[i] << " needs " << needed;
            }
        }
    }
    EXPECT_EQ(Get("/mod/libtech_transport\\libtech_core"), ReadTextFile(Res("libtech_core.so")));

    const std::string stream = Get("/sys\\ClassRepository");
    TFastStringStream source(stream);
    TInputStream reader(source, static_cast<int32_t>(stream.size()));
    TClassRepository repository;
    repository.LoadFromStream(reader);
    const int receiver = repository.IndexOf("LocalReceiver");
    // Stops the test before a negative index could reach GetDescriptors.
    ASSERT_GE(receiver, 0);
    EXPECT_EQ(repository.GetDescriptors(receiver).GetAttribute("Module"), "libtech_transport");
    EXPECT_NE(repository.GetDescriptors(receiver).LookupCategory("catReceiver"), nullptr);
}
