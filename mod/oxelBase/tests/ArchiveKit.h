#pragma once
// Helpers of the archive tests: a work holding something in every field, the source question
// its items were spawned from, and a field-by-field comparison of two works.

#include <memory>
#include <string>

#include "mod/oxelBase/Archives.h"
#include "mod/oxelBase/tests/QuestionProbe.h"

namespace archivekit {

// The source question of every item of MakeFullArchive.
std::unique_ptr<TProbeQuestion> MakeSource();

// Two respondents, three items (one spawned and answered, one spawned and not answered, one
// of the second question), four sections two levels deep and a profile with every part set.
// The items' spawns draw from a seeded generator, so the result is the same on every call.
std::unique_ptr<ToxArcTest> MakeFullArchive();

// A small work unlike MakeFullArchive's, for targets that must stay as they were.
std::unique_ptr<ToxArcTest> MakeOtherArchive();

// Adds a failure for every field (saved or derived) in which the works differ; the alterant
// lists, answers and profiles are compared through their bags.
void ExpectSameArchive(const ToxArcTest& actual, const ToxArcTest& expected);

std::string BagOf(const TObject& obj);

}  // namespace archivekit
