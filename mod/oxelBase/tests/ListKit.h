#pragma once
// Helpers of the classification, matching and ordering tests: content items from texts,
// packages read back as texts, a random generator that answers from a script, replaying
// stored alterants, and patching one integer of a bag.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "mod/oxelBase/ContentItems.h"
#include "mod/oxelBase/Question.h"
#include "tech/core/ListUtils.h"

namespace listkit {

std::unique_ptr<TContentItem> Item(const std::string& text);
void Fill(TContentPackage& package, std::initializer_list<std::string> texts);
std::vector<std::string> Texts(const TContentPackage& package);

// Answers each draw with the next scripted value and keeps the ranges it was asked for; a
// value outside the range asked, or a draw past the script, fails the test.
class TScriptedRandom {
public:
    explicit TScriptedRandom(std::vector<int32_t> script) : script_(std::move(script)) {}
    TRandomFunc Func();
    const std::vector<int32_t>& Asked() const { return asked_; }
    bool Exhausted() const { return next_ == script_.size(); }

private:
    std::vector<int32_t> script_;
    std::vector<int32_t> asked_;
    size_t next_ = 0;
};

// What the server does later: a fresh copy of the source with the stored alterants replayed
// from their bag.
std::unique_ptr<TQuestion> Replay(const TQuestion& source, const ToxAlterantList& alterants);

// data with the first little-endian occurrence of from replaced by to (from must occur).
std::string PatchInt(std::string data, int32_t from, int32_t to);

}  // namespace listkit
