/*
 * Loads a test in three stages: the declared sizes of the archive are summed, test.xml is parsed
 * into a tree, and TTestParser fills a new document from that tree, fetching pictures through the
 * same resolver. An exception at any stage destroys the unfinished document.
 */
#include "mod/kvz/KvzReader.h"

#include "mod/kvz/KvzFormat.h"
#include "mod/kvz/TestParser.h"
#include "mod/kvz/XmlTree.h"
#include "mod/oxelBase/CommandBases.h"
#include "tech/core/Streams.h"
#include "tech/zip/ZipFormat.h"
#include "tech/zip/ZipReader.h"

namespace {

// What the directory declares, all entries together.
void CheckContentSize(const TZipReader& zip)
{
    int64_t total = 0;
    for (int i = 0; i < zip.GetEntryCount(); ++i) {
        const zip::TCentralRecord& r = zip.GetEntryRecord(i);
        // The larger of the two sizes counts, so an entry that declares little on one side cannot
        // hide a large value on the other.
        total += std::max<int64_t>(r.UncompressedSize, r.CompressedSize);
        if (total > kvz::kMaxContentSize)
            throw Exception(zip::kDamagedArchive);
    }
}

std::unique_ptr<TXmlTree> ReadTestXml(TResourceResolver& resolver)
{
    resolver.OpenEntry(kvz::kTestXmlEntry, kvz::kMaxTestXmlSize);
    std::unique_ptr<TXmlTree> tree;
    try {
        tree = TXmlTree::Parse(resolver.GetEntryStream());
    } catch (...) {
        // Damaged bytes explain broken text: the damage is reported first.
        resolver.CloseEntry();
        throw;
    }
    resolver.CloseEntry();
    return tree;
}

}  // namespace

std::unique_ptr<ToxTestDocument> ImportTestFromStream(TStream& stream)
{
    std::unique_ptr<ToxTestDocument> document = ToxTestDocument::CreateNew();
    TZipReader zip(stream);
    CheckContentSize(zip);
    // The whole limit again, this time as a budget charged per opening, test.xml included.
    TZipResourceResolver resolver(zip, kvz::kMaxContentSize);
    // The tree must outlive the parser, which works on references into it.
    const std::unique_ptr<TXmlTree> tree = ReadTestXml(resolver);
    TTestParser(resolver).ParseDocument(tree->Root(), *document);
    return document;
}

std::unique_ptr<ToxTestDocument> ImportTestFromFile(const std::string& fileName)
{
    TFileStream file(fileName, TFileStream::fmOpenRead);
    return ImportTestFromStream(file);
}
