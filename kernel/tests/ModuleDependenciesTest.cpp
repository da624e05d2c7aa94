/*
 * Checks the load order that TModuleDependencyCalculator computes from modules and the names they
 * require. Each test fills its own calculator through AddModule, then compares GetLoadOrder's list
 * or the text of the Exception it throws. Requirements may name modules added later, since they
 * are resolved only when an order is asked for.
 */
#include <gtest/gtest.h>

#include "kernel/ModuleDependencies.h"
#include "tech/core/Exceptions.h"

namespace {

using TNames = std::vector<std::string>;

// Turns the outcome into a string so that one EXPECT_EQ covers both cases: "ok" when no exception
// comes, otherwise the message. Exceptions of types other than Exception pass through and fail the
// test.
std::string LoadOrderError(const TModuleDependencyCalculator& calculator, const std::string& name)
{
    try {
        calculator.GetLoadOrder(name);
    } catch (const Exception& e) {
        return e.Message();
    }
    return "ok";
}

}  // namespace

TEST(ModuleDependencies, DependenciesComeFirstInListedOrder)
{
    TModuleDependencyCalculator c;
    c.AddModule("app", {"forms", "model"});
    c.AddModule("forms", {"model", "core"});
    c.AddModule("model", {"core"});
    c.AddModule("core", {});
    // Going depth first, app leads to forms, then model, then core, so core is listed first; app's
    // own model entry is by then already placed.
    EXPECT_EQ(c.GetLoadOrder("app"), (TNames{"core", "model", "forms", "app"}));
    EXPECT_EQ(c.GetLoadOrder("forms"), (TNames{"core", "model", "forms"}));
    EXPECT_EQ(c.GetLoadOrder("CORE"), (TNames{"core"})) << "names ignore letter case";
    ASSERT_EQ(c.Count(), 4);
    EXPECT_EQ(c.Names(0), "app");
    EXPECT_EQ(c.Names(3), "core");
}

TEST(ModuleDependencies, RequiredNamesIgnoreCaseAndKeepTheAddedSpelling)
{
    TModuleDependencyCalculator c;
    c.AddModule("Base", {});
    c.AddModule("top", {"BASE", "base"});
    EXPECT_EQ(c.GetLoadOrder("top"), (TNames{"Base", "top"}));
}

TEST(ModuleDependencies, Errors)
{
    TModuleDependencyCalculator c;
    c.AddModule("a", {"b"});
    c.AddModule("b", {"c"});
    c.AddModule("c", {"a"});
    c.AddModule("d", {"e"});
    c.AddModule("self", {"self"});
    // The message names the edge that closes the loop, so it depends on the start: a, b, c returns
    // to a, while starting at b the closing edge is a to b.
    EXPECT_EQ(LoadOrderError(c, "a"), "Circular dependency between modules \"c\" and \"a\".");
    EXPECT_EQ(LoadOrderError(c, "b"), "Circular dependency between modules \"a\" and \"b\".");
    EXPECT_EQ(LoadOrderError(c, "self"),
              "Circular dependency between modules \"self\" and \"self\".");
    EXPECT_EQ(LoadOrderError(c, "d"), "Module \"e\" not found (it is required by \"d\").");
    EXPECT_EQ(LoadOrderError(c, "x"), "Module \"x\" not found.");
    try {
        c.AddModule("A", {});
        FAIL() << "a second module of the same name was added";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Duplicate module \"A\".");
    }
    // The rejected "A" must leave the five earlier modules as the only ones.
    EXPECT_EQ(c.Count(), 5);
}

// A diamond visited from many sides is listed once per module.
TEST(ModuleDependencies, SharedDependenciesAreListedOnce)
{
    TModuleDependencyCalculator c;
    const int width = 300;
    TNames tops;
    c.AddModule("base", {});
    for (int i = 0; i < width; ++i) {
        c.AddModule("m" + std::to_string(i), {"base"});
        tops.push_back("m" + std::to_string(i));
    }
    c.AddModule("all", tops);
    const TNames order = c.GetLoadOrder("all");
    // The 300 middle modules plus base and all make 302.
    ASSERT_EQ(order.size(), static_cast<size_t>(width + 2));
    EXPECT_EQ(order.front(), "base");
    EXPECT_EQ(order.back(), "all");
}

// A chain deeper than the stack allows is refused, not a crash.
TEST(ModuleDependencies, DeepChainsAreBoundedByTheStack)
{
    TModuleDependencyCalculator c;
    const int depth = 300000;
    for (int i = 0; i < depth; ++i)
        c.AddModule("m" + std::to_string(i),
                    i + 1 < depth ? TNames{"m" + std::to_string(i + 1)} : TNames{});
    // Only m299990 to m299999 are visited, so the same long chain still works from near its end.
    EXPECT_EQ(c.GetLoadOrder("m299990").size(), 10u);
    EXPECT_EQ(LoadOrderError(c, "m0"), "Превышена допустимая глубина вложенности.");
}
