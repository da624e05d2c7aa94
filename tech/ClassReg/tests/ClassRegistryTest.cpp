/*
 * Checks class metadata, checked casts and the class registry, from registration through lookup to
 * the creation of objects. Some tests use the process-wide registry, filled by the
 * OX_REGISTER_CLASS lines and by descriptors compiled into the test program. Tests that add
 * classes or expect a registration to fail build a local TClassRegistry instead, so the shared one
 * keeps its contents. Refusals are checked by their exact message or its beginning, and
 * TestCounters shows whether a constructor ran.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tech/ClassReg/ClassRegistry.h"
#include "tech/ClassReg/tests/ClassRegTestSupport.h"
#include "tech/ClassReg/tests/TestClasses.h"
#include "tech/core/Streams.h"
#include "testing/ExceptionMessage.h"

// The order of these lines matters: the category listing test expects Alpha, Beta and
// AbstractThing in the order of registration.
OX_REGISTER_CLASS(TAlpha);
OX_REGISTER_CLASS(TBeta);
OX_REGISTER_CLASS(TGamma);
OX_REGISTER_CLASS(TAbstractThing);

namespace {

std::string ReadFile(const std::string& path)
{
    TFileStream file(path, TFileStream::fmOpenRead);
    return ReadStreamTail(file);
}

TEST(MetaClass, NamesAncestryAndCreation)
{
    EXPECT_EQ(TBeta::StaticClass().ClassName(), "TBeta");
    EXPECT_EQ(NiceClassName(TBeta::StaticClass()), "Beta");
    // Comparing addresses relies on StaticClass returning the same metaclass object for a class at
    // each call.
    EXPECT_EQ(TBeta::StaticClass().ClassParent(), &TAlpha::StaticClass());
    EXPECT_TRUE(TBeta::StaticClass().InheritsFrom(TTestBase::StaticClass()));
    EXPECT_TRUE(TBeta::StaticClass().InheritsFrom(TObject::StaticClass()));
    EXPECT_TRUE(TBeta::StaticClass().InheritsFrom(TBeta::StaticClass()));
    EXPECT_FALSE(TAlpha::StaticClass().InheritsFrom(TBeta::StaticClass()));
    EXPECT_FALSE(TGamma::StaticClass().InheritsFrom(TTestBase::StaticClass()));
    EXPECT_FALSE(TAbstractThing::StaticClass().CanCreate());
    EXPECT_FALSE(TObject::StaticClass().CanCreate());

    std::unique_ptr<TObject> obj = TBeta::StaticClass().CreateInstance();
    EXPECT_EQ(obj->ClassName(), "TBeta");
    EXPECT_TRUE(obj->HasOwnClassInfo());
    EXPECT_NE(dynamic_cast<TBeta*>(obj.get()), nullptr);

    // Without its own OX_CLASS line the class inherits TAlpha's answers, so ClassName alone can't
    // reveal the omission; HasOwnClassInfo can.
    TForgetful forgetful;
    EXPECT_EQ(forgetful.ClassName(), "TAlpha");
    EXPECT_FALSE(forgetful.HasOwnClassInfo());
}

TEST(MetaClass, Casts)
{
    TBeta beta;
    TGamma gamma;
    EXPECT_EQ(CastObject<TAlpha>(&beta), &beta);
    // A null pointer passes through the cast as null, while an object of an unrelated class raises
    // an exception.
    EXPECT_EQ(CastObject<TAlpha>(static_cast<TObject*>(nullptr)), nullptr);
    EXPECT_EQ(MessageOf([&] { CastObject<TAlpha>(&gamma); }),
              "Can't convert object of class \"Gamma\" to \"Alpha\".");
    EXPECT_EQ(MessageOf([] { CastClass(TGamma::StaticClass(), TTestBase::StaticClass()); }),
              "Can't convert class \"Gamma\" to \"TestBase\".");
}

TEST(ClassRegistry, StaticRegistrationWithCompiledDescriptors)
{
    TClassRegistry& reg = ClassRegistry();
    EXPECT_TRUE(reg.ClassExists("Alpha"));
    EXPECT_TRUE(reg.ClassExists("aLPHA"));
    // Classes are registered under the name without its leading "T", so the C++ name finds
    // nothing, although case is ignored.
    EXPECT_FALSE(reg.ClassExists("TAlpha"));
    const TClassDescriptor* alpha = reg.GetClass("ALPHA");
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(alpha->Name(), "Alpha");
    EXPECT_EQ(reg.GetDescriptors(reg.IndexOf("alpha")).Name(), "Alpha");
    EXPECT_EQ(&reg.GetClassDescriptor(TAlpha::StaticClass()), alpha);
    // For a class that isn't registered, FindClassDescriptor returns null where GetClassDescriptor
    // throws.
    EXPECT_EQ(reg.FindClassDescriptor(TTestBase::StaticClass()), nullptr);
    EXPECT_EQ(MessageOf([&] { reg.GetClassDescriptor(TTestBase::StaticClass()); }),
              "Class \"TestBase\" not found.");
    EXPECT_EQ(MessageOf([&] { reg.GetDescriptor("Nope"); }), "Class \"Nope\" not found.");

    ASSERT_EQ(alpha->GetCategoryCount(), 2);
    const TCategoryDescriptor& question = alpha->FindCategory("CATQUESTION");
    EXPECT_EQ(question.Name(), "catQuestion");
    EXPECT_EQ(question.FindProperty("title").Value, "Альфа");
    EXPECT_EQ(question.ValueOf("EditorClass"), "AlphaEditor = main");
    EXPECT_EQ(question.ValueOf("Missing", "dflt"), "dflt");
    // The property holds the bytes of the bitmap itself, put in place of the $BINARY$ marker when
    // the descriptor was loaded.
    EXPECT_EQ(question.FindProperty("Icon").Value,
              ReadFile(std::string(OX_TEST_DATA_DIR) + "/icon16.bmp"));

    const TCategoryDescriptor& creatable = alpha->FindCategory("catCreatable");
    // A category with no properties still counts as an association, so FindCategory succeeds and
    // just the property lookup fails.
    EXPECT_EQ(creatable.GetPropertyCount(), 0);
    EXPECT_EQ(MessageOf([&] { creatable.FindProperty("Title"); }),
              "Property \"Title\" not found in category \"catCreatable\".");
    EXPECT_EQ(MessageOf([&] { alpha->FindCategory("catReceiver"); }),
              "Class \"Alpha\" is not associated with category \"catReceiver\".");
}

TEST(ClassRegistry, CategoryListingAppendsInRegistrationOrder)
{
    // The null entry put in beforehand shows that the listing appends and neither clears nor
    // inspects what the list holds.
    std::vector<const TClassDescriptor*> list{nullptr};
    ClassRegistry().GetClassesFromCategory("CatQuestion", list);
    EXPECT_THAT(Names(list), testing::ElementsAre("<null>", "Alpha", "Beta", "AbstractThing"));
    ClassRegistry().GetClassesFromCategory("catStoredObject", list);
    EXPECT_EQ(Names(list).back(), "Gamma");
    // One null, three classes from catQuestion and one from catStoredObject make five.
    EXPECT_EQ(list.size(), 5u);
}

TEST(ClassRegistry, CreationIsCheckedBeforeConstruction)
{
    TClassRegistry& reg = ClassRegistry();
    // The counter is shared by the whole process, so the test compares it with this starting value
    // and not with zero.
    const int before = TestCounters::Constructed;

    struct Case {
        const char* name;
        const char* error;
    };
    // Every refusal happens before a constructor runs.
    const Case refused[] = {
        {"Nope", "Can't find class \"Nope\"."},
        {"Gamma", "Can't convert class \"Gamma\" to \"TestBase\"."},
        {"AbstractThing", "Can't create an instance of abstract class \"AbstractThing\"."},
    };
    for (const Case& c : refused) {
        // TGamma's constructor counts too, so creating the object first and checking its type
        // afterwards would show up here.
        EXPECT_EQ(MessageOf([&] { reg.CreateObject<TTestBase>(c.name); }), c.error) << c.name;
        EXPECT_EQ(TestCounters::Constructed, before) << c.name;
    }
    // "<no exception>" is what MessageOf returns when the call succeeds.
    EXPECT_EQ(MessageOf([&] { reg.CreateObject<TAlpha>("alpha")->ClassName(); }), "<no exception>");
    // The registered class must be the requested type or descend from it; TAlpha is the parent of
    // TBeta, so the conversion is refused.
    EXPECT_EQ(MessageOf([&] { reg.CreateObject<TBeta>("Alpha"); }),
              "Can't convert class \"Alpha\" to \"Beta\".");

    std::unique_ptr<TTestBase> beta = reg.CreateObject<TTestBase>("BETA");
    EXPECT_EQ(beta->ClassName(), "TBeta");
    EXPECT_EQ(&reg.QueryClass("beta"), &TBeta::StaticClass());
    // The name refused above for TTestBase is accepted here, since TGamma does descend from
    // TObject.
    std::unique_ptr<TObject> gamma = reg.CreateObject<TObject>("Gamma");
    EXPECT_EQ(gamma->ClassName(), "TGamma");
}

TEST(ClassRegistry, DuplicatesAndFailedRegistrationsLeaveTheRegistryAsItWas)
{
    TClassRegistry reg;
    // Alpha gets index 0 and Beta index 1, which the last check of this test relies on.
    reg.RegisterClasses({&TAlpha::StaticClass(), &TBeta::StaticClass()}, ThisModuleResources());
    EXPECT_EQ(MessageOf([&] { reg.RegisterClass(TAlpha::StaticClass(), ThisModuleResources()); }),
              "Class \"Alpha\" already registered.");
    // A bare descriptor collides with a registered class even when the case differs, and the
    // message repeats the new spelling.
    EXPECT_EQ(MessageOf([&] {
                  reg.RegisterDescriptor(std::make_unique<TClassDescriptor>("beta"), nullptr);
              }),
              "Class \"beta\" is already defined.");
    // TTestBase has no descriptor resource.
    EXPECT_THAT(
        MessageOf([&] { reg.RegisterClass(TTestBase::StaticClass(), ThisModuleResources()); }),
        testing::StartsWith("Resource \"TestBase\" of type CLASSINFO not found"));
    // Made by hand to carry a name without the leading "T" that registration requires.
    TMetaClass badName("Xyz", &TObject::StaticClass(), typeid(int), nullptr);
    EXPECT_EQ(MessageOf([&] { reg.RegisterClass(badName, ThisModuleResources()); }),
              "The first character of the name \"Xyz\" must be \"T\".");
    // After four refused registrations the count is still two.
    EXPECT_EQ(reg.GetCount(), 2);
    EXPECT_FALSE(reg.ClassExists("TestBase"));
    EXPECT_EQ(reg.IndexOf("beta"), 1);
}

// Stands in for a module loader: it counts the requests and, if told to, registers TLazy in the
// registry that is asking.
class CountingProvider : public TClassProvider {
public:
    CountingProvider(TClassRegistry& reg, bool registers) : reg_(reg), registers_(registers) {}
    void ProvideClass(const TClassDescriptor& descriptor) override
    {
        ++calls;
        lastName = descriptor.Name();
        if (registers_)  // what a module's initialisation does on load
            reg_.RegisterClass(TLazy::StaticClass(), ThisModuleResources());
    }
    int calls = 0;
    std::string lastName;

private:
    // Held by reference, so the registry must outlive any call to ProvideClass.
    TClassRegistry& reg_;
    // False makes ProvideClass return normally without registering anything, the case behind
    // "Can't load class".
    bool registers_;
};

TEST(ClassRegistry, ProviderLoadsTheClassOnceOnFirstQuery)
{
    TClassRegistry reg;
    CountingProvider provider(reg, true);
    auto descriptor = std::make_unique<TClassDescriptor>("Lazy");
    descriptor->AddCategory(std::make_unique<TCategoryDescriptor>("catQuestion"));
    // An attribute is stored as one "name=value" text; GetAttribute splits it and ignores the case
    // of the name.
    descriptor->Attributes().push_back("Module=liblazy.so");
    reg.RegisterDescriptor(std::move(descriptor), &provider);

    // Reading the descriptor must not trigger loading, hence zero provider calls below.
    const TClassDescriptor* d = reg.GetClass("lazy");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->GetAttribute("module"), "liblazy.so");
    EXPECT_EQ(provider.calls, 0);

    // The first query calls the provider, which calls RegisterClass on this same registry before
    // returning, so the registry has to allow that nested call. The second query finds the class
    // and leaves the count at 1.
    EXPECT_EQ(&reg.QueryClass("LAZY"), &TLazy::StaticClass());
    EXPECT_EQ(&reg.QueryClass("Lazy"), &TLazy::StaticClass());
    EXPECT_EQ(provider.calls, 1);
    EXPECT_EQ(provider.lastName, "Lazy");
    // The descriptor registered first is kept; no resource was read for it.
    EXPECT_EQ(reg.GetClass("Lazy"), d);
    EXPECT_EQ(&reg.GetClassDescriptor(TLazy::StaticClass()), d);
    EXPECT_EQ(reg.CreateObject<TTestBase>("Lazy")->ClassName(), "TLazy");
}

TEST(ClassRegistry, ProviderFailures)
{
    TClassRegistry reg;
    CountingProvider idle(reg, false);
    reg.RegisterDescriptor(std::make_unique<TClassDescriptor>("Lazy"), &idle);
    reg.RegisterDescriptor(std::make_unique<TClassDescriptor>("Orphan"), nullptr);

    EXPECT_EQ(MessageOf([&] { reg.QueryClass("Lazy"); }), "Can't load class \"Lazy\".");
    EXPECT_EQ(idle.calls, 1);
    // A null provider is accepted at registration and reported at the query, with the name spelled
    // as the caller wrote it.
    EXPECT_EQ(MessageOf([&] { reg.QueryClass("orphan"); }), "No provider for class \"orphan\".");

    struct Throwing : TClassProvider {
        void ProvideClass(const TClassDescriptor&) override
        {
            throw Exception("No module loader is present.");
        }
    } throwing;
    reg.RegisterDescriptor(std::make_unique<TClassDescriptor>("Remote"), &throwing);
    // The provider's own exception reaches the caller with its message unchanged.
    EXPECT_EQ(MessageOf([&] { reg.QueryClass("Remote"); }), "No module loader is present.");
}

TEST(ClassRegistry, ConcurrentQueriesAndCreation)
{
    // The threads just count failures and the check waits until they are joined; an exception
    // escaping a thread would end the process.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&failures] {
            for (int i = 0; i < 500; ++i) {
                auto obj = ClassRegistry().CreateObject<TTestBase>(i % 2 ? "Alpha" : "Beta");
                std::vector<const TClassDescriptor*> list;
                ClassRegistry().GetClassesFromCategory("catQuestion", list);
                // Three is the number of registered classes in catQuestion: Alpha, Beta and
                // AbstractThing.
                if (!obj || list.size() != 3)
                    ++failures;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
