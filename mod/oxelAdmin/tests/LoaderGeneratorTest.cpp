// The loader generator's object and the loader's configuration trailer: reading, replacing,
// the address rules, and a real program that reads its own trailer after the rewrite.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "mod/oxelAdmin/LoaderGenerator.h"
#include "tech/bag/Bag.h"
#include "tech/bag/BagProcessor.h"
#include "tech/bag/BagWriter.h"
#include "tech/core/ProcessUtils.h"
#include "tech/core/Streams.h"
#include "testing/ExceptionMessage.h"
#include "testing/TempDir.h"

namespace {

const std::string kConfig = "; written by the installer\r\n"
                            "[Log]\r\n"
                            "Address=keep-me\r\n"
                            "[KernelConnection]\r\n"
                            "Timeout = 30\r\n"
                            "  address =  10.0.0.1:3050  \r\n"
                            "Address=second\r\n"
                            "[Other]\r\n"
                            "X=1\r\n";

std::string GeneratorBag(uint16_t format)
{
    TFastMemoryStream stream;
    {
        TBagWriter writer(stream, "LoaderGenerator");
        writer.WriteFormat(2);  // the stored-object part
        writer.WriteFormat(format);
        writer.Commit();
    }
    return stream.ToString();
}

}  // namespace

TEST(LoaderGenerator, BagVersionOneLoadsLaterVersionsAreRefused)
{
    TLoaderGenerator generator;
    TLoaderGenerator copy;
    EXPECT_NO_THROW(ReadObjectFromString(WriteObjectToString(generator), copy));
    EXPECT_EQ(NiceClassName(TLoaderGenerator::StaticClass()), "LoaderGenerator");
    EXPECT_NO_THROW(ReadObjectFromString(GeneratorBag(1), copy));
    EXPECT_EQ(MessageOf([&] { ReadObjectFromString(GeneratorBag(2), copy); }),
              MessageOf([] { CheckFormat(false); }));
}

TEST(LoaderGenerator, TrailerRoundTripKeepsTheProgramBytes)
{
    const std::string program("\x7F"
                              "ELF\0binary\0",
                              12);
    const std::string image = WriteLoaderConfig(program, "A=1\n");
    EXPECT_EQ(image.substr(0, program.size()), program);
    EXPECT_EQ(ReadLoaderConfig(image, "x"), "A=1\n");
    // Replacing keeps the program and drops the old text.
    const std::string again = WriteLoaderConfig(image, "B=22\n");
    EXPECT_EQ(again, WriteLoaderConfig(program, "B=22\n"));
    EXPECT_EQ(ReadLoaderConfig(again, "x"), "B=22\n");
    EXPECT_EQ(ReadLoaderConfig(WriteLoaderConfig("", ""), "x"), "");
}

TEST(LoaderGenerator, AFileWithoutAValidTrailerIsNotALoader)
{
    const std::string good = WriteLoaderConfig("prog", "A=1");
    std::string longer = good;
    longer[longer.size() - 12] = '\x7F';  // a length beyond the file
    for (const std::string& image :
         {std::string(), std::string("prog"), good.substr(0, good.size() - 1), longer,
          std::string(kLoaderConfigMarker)})
        EXPECT_EQ(MessageOf([&] { ReadLoaderConfig(image, "/tmp/l"); }),
                  "Файл \"/tmp/l\" не является модулем тестирования.")
            << image.size();
}

TEST(LoaderGenerator, AddressRules)
{
    struct TCase {
        const char* Text;
        const char* Address;
        const char* Expected;  // the text after the change, or the error
    };
    const TCase cases[] = {
        // A bare host keeps the stored port; only the value of the first key changes.
        {"[KernelConnection]\nAddress=1.2.3.4:3050\n", "10.1.1.1",
         "[KernelConnection]\nAddress=10.1.1.1:3050\n"},
        // host:port replaces the address whole.
        {"[KernelConnection]\nAddress=1.2.3.4:3050\n", "10.1.1.1:99",
         "[KernelConnection]\nAddress=10.1.1.1:99\n"},
        // No stored port: a bare host is refused, host:port is taken.
        {"[KernelConnection]\nAddress=1.2.3.4\n", "10.1.1.1", "Port not specified."},
        {"[KernelConnection]\n", "10.1.1.1", "Port not specified."},
        {"", "10.1.1.1", "Port not specified."},
        {"[KernelConnection]\nAddress=1.2.3.4\n", "10.1.1.1:5",
         "[KernelConnection]\nAddress=10.1.1.1:5\n"},
        // A missing key goes below the section's header, a missing section at the end.
        {"[KernelConnection]\nTimeout=3\n", "10.1.1.1:5",
         "[KernelConnection]\nAddress=10.1.1.1:5\nTimeout=3\n"},
        {"[A]\nX=1", "10.1.1.1:5", "[A]\nX=1\n[KernelConnection]\nAddress=10.1.1.1:5\n"},
        // Headers and keys as the configuration reader takes them: a comment after the
        // header, a byte-order mark before it, a header without "]", a repeated section.
        {"[KernelConnection] ; сервер\nAddress=1.2.3.4:3050\n", "10.1.1.1",
         "[KernelConnection] ; сервер\nAddress=10.1.1.1:3050\n"},
        {"\xEF\xBB\xBF[KernelConnection]\r\nAddress=1.2.3.4:3050\r\n", "10.1.1.1",
         "\xEF\xBB\xBF[KernelConnection]\r\nAddress=10.1.1.1:3050\r\n"},
        {"\xEF\xBB\xBF[KernelConnection]#\nTimeout=3\n", "10.1.1.1:5",
         "\xEF\xBB\xBF[KernelConnection]#\nAddress=10.1.1.1:5\nTimeout=3\n"},
        {"[KernelConnection\nAddress=1.2.3.4:3050\n", "10.1.1.1",
         "[KernelConnection\nAddress=10.1.1.1:3050\n"},
        {"[KernelConnection]\nX=1\n[A]\n[kernelconnection]\nAddress=1.2.3.4:3050\n", "10.1.1.1",
         "[KernelConnection]\nX=1\n[A]\n[kernelconnection]\nAddress=10.1.1.1:3050\n"},
        {"\xEF\xBB\xBF", "10.1.1.1:5", "\xEF\xBB\xBF\n[KernelConnection]\nAddress=10.1.1.1:5\n"},
        // What would add keys, or needs a name lookup, is refused with the parsers' messages.
        {"[KernelConnection]\nAddress=1.2.3.4:3050\n", "10.1.1.1\n[X]",
         "Ошибочный IP-адрес: 10.1.1.1\n[X]"},
        {"[KernelConnection]\nAddress=1.2.3.4:3050\n", "[X]", "Ошибочный IP-адрес: [X]"},
        {"[KernelConnection]\nAddress=1.2.3.4:3050\n", "server.local",
         "Ошибочный IP-адрес: server.local"},
        {"[KernelConnection]\nAddress=1.2.3.4:3050\n", "10.1.1.1:0",
         "Ошибочный номер порта: \"0\". Требуется целое число от 1 до 65535."},
        {"[KernelConnection]\nAddress=1.2.3.4:3050\n", "10.1.1.1:65536",
         "Ошибочный номер порта: \"65536\". Требуется целое число от 1 до 65535."},
        {"[KernelConnection]\nAddress=1.2.3.4:3050\n", "10.1.1.1:1:2",
         "Ошибочный номер порта: \"1:2\". Требуется целое число от 1 до 65535."},
        {"[KernelConnection]\nAddress=1.2.3.4:3050\nX\n", "10.1.1.1:1\nY=2",
         "Ошибочный номер порта: \"1\nY=2\". Требуется целое число от 1 до 65535."},
    };
    for (const TCase& c : cases) {
        std::string result;
        try {
            result = SetKernelAddress(c.Text, c.Address);
        } catch (const Exception& e) {
            result = e.what();
        }
        EXPECT_EQ(result, c.Expected) << c.Text << " | " << c.Address;
    }
}

TEST(LoaderGenerator, OnlyTheFirstAddressOfTheSectionChangesEveryOtherByteStays)
{
    const std::string changed = SetKernelAddress(kConfig, "192.168.0.7");
    std::string expected = kConfig;
    const std::string old = "  10.0.0.1:3050  ";
    expected.replace(expected.find(old), old.size(), "192.168.0.7:3050");
    EXPECT_EQ(changed, expected);
}

TEST(LoaderGenerator, TheProgramReadsTheAddressWrittenIntoItsCopy)
{
    TTempDir dir;
    std::string image;
    {
        TFileStream probe(OX_LOADER_PROBE, TFileStream::fmOpenRead);
        image = WriteLoaderConfig(ReadStreamTail(probe), kConfig);
    }
    SetLoaderAddress(image, "copy", "172.16.5.4:4000");
    const std::string copy = dir.File("loader");
    {
        TOutputFile out(copy, 0755);
        out.Stream().WriteBuffer(image.data(), static_cast<int32_t>(image.size()));
        out.Commit();
    }
    TFastMemoryStream input;
    TFastMemoryStream output;
    ASSERT_EQ(ExecuteWithPipes(copy, {}, input, output, 20000), 0);
    std::string expected = kConfig;
    const std::string old = "  10.0.0.1:3050  ";
    expected.replace(expected.find(old), old.size(), "172.16.5.4:4000");
    EXPECT_EQ(output.ToString(), expected);

    // The probe itself carries none.
    TFastMemoryStream bare;
    EXPECT_EQ(ExecuteWithPipes(OX_LOADER_PROBE, {}, input, bare, 20000), 1);
}
