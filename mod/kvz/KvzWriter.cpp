/*
 * Hands the document to a fresh TXmlTestWriter, for a stream or for a file.
 */
#include "mod/kvz/KvzWriter.h"

#include "mod/kvz/XmlTestWriter.h"
#include "tech/core/Streams.h"

void ExportTestToStream(const ToxTestDocument& document, TStream& stream, uint8_t flags)
{
    TXmlTestWriter(flags).Write(document, stream);
}

void ExportTestToFile(const ToxTestDocument& document, const std::string& fileName, uint8_t flags)
{
    TOutputFile file(fileName);
    ExportTestToStream(document, file.Stream(), flags);
    // Reached only after a complete export; an exception skips it.
    file.Commit();
}
