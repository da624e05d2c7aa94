#pragma once
// Sort keys of texts, for lists that sort many texts many times: comparing two keys is a plain
// comparison of numbers, with no decoding of UTF-8 on the way.

#include <string>
#include <string_view>

// A key whose plain comparison orders the texts as AnsiCompareText does (Utf8.h).
std::u32string AnsiTextSortKey(std::string_view s);
