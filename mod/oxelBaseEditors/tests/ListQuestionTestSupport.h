#pragma once
// Content items of the list kinds' tests: packages filled from texts and read back as texts.

#include <memory>
#include <string>
#include <vector>

#include "mod/oxelBase/ContentItems.h"

namespace listtest {

using V = std::vector<std::string>;

inline void Fill(TContentPackage& package, const V& texts)
{
    for (const std::string& text : texts) {
        auto item = std::make_unique<TContentItem>();
        item->Content().SetText(text);
        package.Add(std::move(item));
    }
}

// The texts in order; a new item reads "".
inline V Texts(const TContentPackage& package)
{
    V texts;
    for (int i = 0; i < package.GetCount(); ++i)
        texts.push_back(package.GetItems(i).Content().GetPlainText());
    return texts;
}

}  // namespace listtest
