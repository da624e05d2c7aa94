// libFuzzer target of the user list's text: any input is read as a file of the list, in one
// read and in short ones alike, or refused with an ordinary error; the lines read are within
// the limits and hold no line break; their entries, when they parse, write out and parse back
// to the same entries, with the tab and with the blank separator.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mod/oxelToolsVisual/UserTextFormat.h"
#include "tech/core/Exceptions.h"
#include "tech/core/ProcessUtils.h"
#include "tech/core/Streams.h"
#include "testing/PieceStream.h"

namespace {

[[noreturn]] void Fault(const char* what)
{
    std::fprintf(stderr, "user text: %s\n", what);
    std::abort();
}

// The lines, or the refusal's message after a NUL.
std::vector<std::string> Read(TStream&& stream)
{
    try {
        return ReadUserText(stream, "list.txt");
    } catch (const EAssertionFailed&) {
        Fault("an assertion reached by input");
    } catch (const Exception& e) {
        return {std::string(1, '\0') + e.Message()};
    }
}

std::vector<std::string> Describe(const TSubjectList& entries)
{
    std::vector<std::string> out;
    for (const auto& e : entries) {
        const auto* ext = dynamic_cast<const TExtSubjectInfo*>(e.get());
        out.push_back(std::to_string(e->Kind) + "|" + e->Name + "|" + (ext ? ext->Extra : ""));
    }
    return out;
}

void CheckParse(const std::vector<std::string>& lines, bool importPasswords)
{
    TUserImport parsed;
    try {
        parsed = ParseUserLines(lines, importPasswords);
    } catch (const EUserImportError& e) {
        if (e.Line() >= lines.size())
            Fault("an error line out of the text");
        return;
    } catch (const EAssertionFailed&) {
        Fault("an assertion reached by input");
    } catch (const Exception&) {
        Fault("an error without its line");
    }
    if (parsed.LineEntries.size() != lines.size() || parsed.Entries.size() > lines.size())
        Fault("entries out of step with the lines");
    const std::vector<std::string> entries = Describe(parsed.Entries);
    try {
        if (Describe(ParseUserLines(FormatUserEntries(parsed.Entries, true, true), true).Entries) !=
            entries)
            Fault("the entries written with tabs read back otherwise");
        if (!importPasswords &&
            Describe(
                ParseUserLines(FormatUserEntries(parsed.Entries, false, false), false).Entries) !=
                entries)
            Fault("the entries written with blanks read back otherwise");
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", e.Message().c_str());
        Fault("the entries written out do not read back");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    InitLinkedModules();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> lines = Read(TFastStringStream(input));
    if (Read(TPieceStream(input, static_cast<uint32_t>(size))) != lines)
        Fault("read otherwise in short reads");
    if (lines.size() == 1 && !lines[0].empty() && lines[0][0] == '\0')
        return 0;  // refused
    if (static_cast<int64_t>(lines.size()) > kMaxUserTextLines)
        Fault("more lines than the limit");
    std::string joined;
    for (const std::string& line : lines) {
        if (line.size() > kMaxUserTextLineBytes)
            Fault("a line over the limit");
        if (line.find_first_of("\r\n") != std::string::npos)
            Fault("a line break inside a line");
        joined += line + "\n";
    }
    if (!lines.empty() && SplitTextLines(joined) != lines)
        Fault("the lines split otherwise once joined");
    CheckParse(lines, true);
    CheckParse(lines, false);
    return 0;
}
