// libFuzzer target of the transaction marks of a database file: any bytes are read as marks or
// none, in time and memory linear in them; marks that come out hold together.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "tech/db/DBFileMarks.h"

namespace {

[[noreturn]] void Fault(const char* what)
{
    std::fprintf(stderr, "file marks: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::optional<TTransactionMarks> marks =
        ReadTransactionMarks(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!marks)
        return 0;
    if (marks->InventoryEnd == 0 ? marks->InventoryHigh != 0
                                 : marks->InventoryHigh >= marks->InventoryEnd)
        Fault("the inventory's highest number lies past its pages");
    if (marks->Recorded() < marks->HeaderLast ||
        marks->HeaderBehind() != (marks->Recorded() > marks->HeaderLast))
        Fault("the recorded number is below the header's");
    if (marks->RecordHigh != 0 && size_t{marks->RecordPage} * 1024 >= size)
        Fault("a record on a page past the file");
    (void)marks->Text();
    return 0;
}
