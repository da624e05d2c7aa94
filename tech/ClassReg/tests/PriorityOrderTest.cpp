/*
 * Checks that SortByPriority orders descriptors by the integer in their "Priority" property, keeps
 * equal ones in place and leaves the list alone when a value is refused.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tech/ClassReg/ClassDescriptor.h"
#include "tech/ClassReg/PriorityOrder.h"
#include "tech/ClassReg/tests/ClassRegTestSupport.h"
#include "testing/ExceptionMessage.h"

namespace {

// Builds a descriptor whose single category, catThing, is the one the tests sort by.
std::unique_ptr<TClassDescriptor> Descriptor(const std::string& name, const std::string& priority)
{
    auto d = std::make_unique<TClassDescriptor>(name);
    auto category = std::make_unique<TCategoryDescriptor>("catThing");
    category->AddProperty("Priority", priority);
    d->AddCategory(std::move(category));
    return d;
}

}  // namespace

TEST(PriorityOrderTest, IntegersAscendingAndEqualsKeepTheirOrder)
{
    // As text "900" would follow "2500"; the values are numbers.
    const auto a = Descriptor("a", "2500"), b = Descriptor("b", "900"), c = Descriptor("c", "-1"),
               d = Descriptor("d", "900");
    // The list borrows its pointers; a to d own the descriptors.
    std::vector<const TClassDescriptor*> list{a.get(), b.get(), c.get(), d.get()};
    SortByPriority(list, "catThing");
    EXPECT_THAT(Names(list), testing::ElementsAre("c", "b", "d", "a"));
}

TEST(PriorityOrderTest, AValueThatIsNoIntegerIsRefusedAndTheListKept)
{
    const auto a = Descriptor("a", "20"), b = Descriptor("b", "1.5");
    std::vector<const TClassDescriptor*> list{a.get(), b.get()};
    EXPECT_EQ(MessageOf([&] { SortByPriority(list, "catThing"); }),
              "'1.5' is not a valid integer value");
    // By value 1.5 would come before 20, so the order a, b shows that nothing was moved.
    EXPECT_THAT(Names(list), testing::ElementsAre("a", "b"));
}
