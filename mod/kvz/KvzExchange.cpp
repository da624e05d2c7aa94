/*
 * Turns file paths into object names that differ from each other, cleaning each base name,
 * shortening it where needed and numbering it while it is taken. Names are checked against those
 * made earlier in the same call, so the first of two equal names stays whole.
 */
#include "mod/kvz/KvzExchange.h"

#include "mod/oxelSystem/NameRules.h"
#include "tech/core/FileUtils.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/Exceptions.h"
#include "tech/core/Utf8.h"

namespace kvz {

namespace {

constexpr size_t kMaxImportNameLength = 100;
// 13 below the maximum, room for the longest suffix an int can give: " [2147483647]" has 13
// characters.
constexpr size_t kCutImportNameLength = 87;

bool Taken(const std::vector<std::string>& names, const std::string& name)
{
    return IndexOfAnsiUpper(names, name) >= 0;
}

// "cut [2]", "cut [3]", ... whichever is free first.
std::string UniqueName(const std::vector<std::string>& names, const std::string& cut)
{
    for (int n = 2;; ++n) {
        std::string name = Format("%s [%d]", cut.c_str(), n);
        if (!Taken(names, name))
            return name;
    }
}

}  // namespace

std::vector<std::string> MakeImportTestNames(const std::vector<std::string>& files)
{
    std::vector<std::string> names;
    for (const std::string& file : files) {
        const std::string base =
            FixBadObjectNameCharacters(NormalizeSentence(ChangeFileExt(ExtractFileName(file), "")));
        if (base.empty()) {
            names.push_back(Taken(names, "_") ? UniqueName(names, "_") : "_");
            continue;
        }
        if (Utf8Length(base) <= kMaxImportNameLength && !Taken(names, base)) {
            names.push_back(base);
            continue;
        }
        // A short duplicate passes the cut unchanged and is then numbered: after "Algebra",
        // "algebra" becomes "algebra [2]".
        std::string cut = Utf8Truncate(base, kCutImportNameLength);
        if (cut.ends_with(' '))
            cut.pop_back();
        names.push_back(Taken(names, cut) ? UniqueName(names, cut) : cut);
    }
    return names;
}

}  // namespace kvz
