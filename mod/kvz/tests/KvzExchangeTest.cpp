// The names that tests loaded from kvz files get.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mod/kvz/KvzExchange.h"

namespace {

std::string Repeat(const std::string& s, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += s;
    return out;
}

}  // namespace

TEST(KvzExchange, ImportNamesComeFromTheFilesAndAreUnique)
{
    // 86 letters, a blank and 33 letters make 120 characters. The expected name is cut before the
    // blank and keeps the 86 letters, while the unbroken 100 letters of the last case stay whole.
    const std::string long120 = Repeat("Ж", 86) + " " + Repeat("щ", 33);  // a blank at 87
    const std::string long87 = Repeat("Ж", 86);
    struct Case {
        std::vector<std::string> files;
        std::vector<std::string> names;
    };
    // Clashes are found without regard to case: the first name stays as it is, the next ones get
    // [2] and [3]. Quotes become underscores, and a name with nothing left becomes a single
    // underscore.
    const Case cases[] = {
        {{"/home/u/Тест.kvz", "/tmp/тест.kvz", "/tmp/ТЕСТ.KVZ"}, {"Тест", "тест [2]", "ТЕСТ [3]"}},
        {{"/t/  Контрольная   работа .kvz"}, {"Контрольная работа"}},
        {{"/t/a\"b'c.kvz", "/t/.kvz", "/t/   .kvz"}, {"a_b_c", "_", "_ [2]"}},
        {{"/t/архив.tar.kvz", "/t/без расширения"}, {"архив.tar", "без расширения"}},
        {{"/t/" + long120 + ".kvz", "/t/" + long120 + ".kvz"}, {long87, long87 + " [2]"}},
        {{"/t/" + Repeat("я", 100) + ".kvz"}, {Repeat("я", 100)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files.front());
        EXPECT_EQ(kvz::MakeImportTestNames(c.files), c.names);
    }
}
