// libFuzzer target of the kvz reader: any input must be read or refused with an ordinary
// error, and whatever is read must save and read back to the same bytes. An input that is not
// a zip archive is taken as the text of test.xml, in an archive beside two pictures (one with
// clipboard data), so that the mutations reach the XML rather than the archive's checksums.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mod/kvz/KvzReader.h"
#include "mod/kvz/KvzWriter.h"
#include "mod/oxelBase/CommandBases.h"
#include "tech/core/ProcessUtils.h"
#include "tech/core/Streams.h"
#include "tech/zip/ZipWriter.h"

namespace {

std::string Save(const ToxTestDocument& document)
{
    TFastMemoryStream stream;
    ExportTestToStream(document, stream, 0);
    return stream.ToString();
}

std::unique_ptr<ToxTestDocument> Load(const std::string& archive)
{
    TFastStringStream stream(archive);
    return ImportTestFromStream(stream);
}

void AddEntry(TZipWriter& zip, const std::string& name, const std::string& data, bool stored)
{
    zip.BeginEntry(name, stored);
    WriteStreamRawString(zip.GetEntryStream(), data);
    zip.EndEntry();
}

// test.xml stored, so that the archive costs the run next to nothing.
std::string ArchiveOfXml(const std::string& xml)
{
    static const std::string png("\x89PNG\r\n\x1A\n", 8);
    static const std::string jpeg("\xFF\xD8\xFF\xE0\xFF\xD9", 6);
    TFastMemoryStream stream;
    TZipWriter zip(stream);
    AddEntry(zip, "images/1.png", png, true);
    AddEntry(zip, "images/1.dat", "{\\rtf1 clipboard}", false);
    AddEntry(zip, "images/2.jpg", jpeg, true);
    AddEntry(zip, "test.xml", xml, true);
    zip.Finish();
    return stream.ToString();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    InitLinkedModules();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string input(reinterpret_cast<const char*>(data), size);
    if (input.rfind("PK\x03\x04", 0) != 0)
        input = ArchiveOfXml(input);
    std::unique_ptr<ToxTestDocument> document;
    try {
        document = Load(input);
    } catch (const EAssertionFailed&) {
        std::abort();  // a programming error reached by input
    } catch (const Exception&) {
        return 0;
    }
    try {
        const std::string saved = Save(*document);
        if (Save(*Load(saved)) != saved)
            std::abort();
    } catch (const Exception& e) {
        // A test that was read must save and read again.
        std::fprintf(stderr, "re-saving failed: %s\n", e.what());
        std::abort();
    }
    return 0;
}
