/*
 * Turns strings into content items and packages and back, so a test can compare plain lists of
 * texts. Scripted draws take the place of random ones. A question can also be rebuilt from
 * alterants that have passed through a bag.
 */
#include "mod/oxelBase/tests/ListKit.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tech/bag/Bag.h"

namespace listkit {

std::unique_ptr<TContentItem> Item(const std::string& text)
{
    auto item = std::make_unique<TContentItem>();
    item->Content().SetText(text);
    return item;
}

void Fill(TContentPackage& package, std::initializer_list<std::string> texts)
{
    for (const std::string& text : texts)
        package.Add(Item(text));
}

std::vector<std::string> Texts(const TContentPackage& package)
{
    std::vector<std::string> texts;
    for (int i = 0; i < package.GetCount(); ++i)
        texts.push_back(package.GetItems(i).Content().GetPlainText());
    return texts;
}

TRandomFunc TScriptedRandom::Func()
{
    // The lambda keeps a pointer to this object, so the object must outlive it; copies of the
    // function share one position in the script.
    return [this](int32_t n) {
        asked_.push_back(n);
        if (next_ >= script_.size()) {
            ADD_FAILURE() << "draw " << next_ << " (of " << n << ") past the script";
            return 0;
        }
        const int32_t v = script_[next_++];
        EXPECT_TRUE(v >= 0 && v < n) << "scripted " << v << " for a draw of " << n;
        return v;
    };
}

std::unique_ptr<TQuestion> Replay(const TQuestion& source, const ToxAlterantList& alterants)
{
    ToxAlterantList stored;
    ReadObjectFromString(WriteObjectToString(alterants), stored);
    std::unique_ptr<TQuestion> copy = source.Clone();
    copy = stored.Apply(std::move(copy));
    return copy;
}

std::string PatchInt(std::string data, int32_t from, int32_t to)
{
    char a[4];
    char b[4];
    std::memcpy(a, &from, 4);
    std::memcpy(b, &to, 4);
    // The search goes byte by byte, so a match may begin inside another field; pick a from value
    // whose four bytes occur nowhere earlier.
    const size_t at = data.find(std::string(a, 4));
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos)
        data.replace(at, 4, std::string(b, 4));
    return data;
}

}  // namespace listkit
