#pragma once
// Loading a test with its profiles from a kvz file (KvzFormat.h). Every file is treated as
// hostile: sizes are checked before anything is inflated, the XML may hold no document type
// or entities, and every refusal raises with its message; nothing of a refused file is kept.

#include <memory>
#include <string>

class TStream;
class ToxTestDocument;

// A new document owned by the caller: the test (its name is left to the caller) and its
// profile collection. stream must be seekable.
std::unique_ptr<ToxTestDocument> ImportTestFromStream(TStream& stream);
std::unique_ptr<ToxTestDocument> ImportTestFromFile(const std::string& fileName);
