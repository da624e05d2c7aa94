// A section's lists grow as vectors do: adding many questions or sections copies each slot a
// bounded number of times, counted as the bytes allocated while they are added.

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "mod/oxelBase/tests/SectionTestKinds.h"

namespace {

// Bytes asked of operator new on this thread while counting is on.
thread_local bool gCountingSectionBytes = false;
thread_local size_t gSectionBytes = 0;

void* AllocateCounted(size_t n)
{
    if (gCountingSectionBytes)
        gSectionBytes += n;
    if (void* p = std::malloc(n == 0 ? 1 : n))
        return p;
    throw std::bad_alloc();
}

// The bytes allocated while f runs.
template <typename F>
size_t BytesAllocatedBy(F&& f)
{
    gSectionBytes = 0;
    gCountingSectionBytes = true;
    f();
    gCountingSectionBytes = false;
    return gSectionBytes;
}

}  // namespace

void* operator new(size_t n)
{
    return AllocateCounted(n);
}
void* operator new[](size_t n)
{
    return AllocateCounted(n);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept
{
    std::free(p);
}

TEST(SectionGrowthTest, ManyQuestionsAndSectionsAddInLinearSpace)
{
    // One slot more per add copied the whole list each time: 20,000 adds took gigabytes.
    constexpr int kCount = 20000;
    constexpr size_t kBytesPerAdd = 200;
    using namespace sectiontest;
    ToxSection root;
    std::vector<std::unique_ptr<TQuestion>> questions;
    std::vector<std::unique_ptr<ToxSection>> sections;
    for (int i = 0; i < kCount; ++i) {
        questions.push_back(MakeQuestion("q"));
        sections.push_back(std::make_unique<ToxSection>());
    }
    const size_t forQuestions = BytesAllocatedBy([&] {
        for (auto& q : questions)
            root.AddQuestion(std::move(q));
    });
    EXPECT_LT(forQuestions, kBytesPerAdd * kCount);
    const size_t forSections = BytesAllocatedBy([&] {
        for (auto& s : sections)
            root.AddSection(std::move(s));
    });
    EXPECT_LT(forSections, kBytesPerAdd * kCount);
    EXPECT_EQ(root.GetQuestionCount(), kCount);
    EXPECT_EQ(root.GetSectionCount(), kCount);
}
