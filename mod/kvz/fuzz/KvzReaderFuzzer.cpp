// libFuzzer target of the kvz reader: any input (FuzzInput.h) must be read or refused with an
// ordinary error, and whatever is read must save and read back to the same bytes; an input
// that is not an archive must also be read as an element tree as FuzzInput.h says.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mod/kvz/KvzReader.h"
#include "mod/kvz/KvzWriter.h"
#include "mod/kvz/fuzz/FuzzInput.h"
#include "mod/oxelBase/CommandBases.h"
#include "tech/core/ProcessUtils.h"
#include "tech/core/Streams.h"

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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    InitLinkedModules();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string raw(reinterpret_cast<const char*>(data), size);
    if (!kvzfuzz::IsArchive(raw)) {
        try {
            const std::string fault = kvzfuzz::XmlTreeFault(raw);
            if (!fault.empty()) {
                std::fprintf(stderr, "element tree: %s\n", fault.c_str());
                std::abort();
            }
        } catch (const EAssertionFailed&) {
            std::abort();
        }
    }
    const std::string input = kvzfuzz::ArchiveOfInput(raw);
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
