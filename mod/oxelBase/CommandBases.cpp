/*
 * Finds a class in the registry by name and runs it through an instance that lives for one call. A
 * caller first passes a name to a FindClass, which also names the base the class must have, and
 * then hands the returned class to the matching static operation. That operation creates the
 * object, calls its protected virtual method and destroys it on return, so results travel only
 * through the context or the return value. The test document at the end pairs a test with its
 * profiles, either owned or borrowed, behind the same two pointers.
 */
#include "mod/oxelBase/CommandBases.h"

#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/TestProfiles.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/Streams.h"

namespace {

// Creates an object of cls and returns it as a B. A class that does not descend from B is refused
// by CastClass before anything is constructed.
template <class B>
std::unique_ptr<B> InstanceOf(const TMetaClass& cls)
{
    CastClass(cls, B::StaticClass());
    std::unique_ptr<TObject> obj = cls.CreateInstance();
    B* typed = dynamic_cast<B*>(obj.get());
    OX_ASSERT(typed != nullptr);
    // Ownership moves only after the cast has been checked; until then obj still frees the
    // instance.
    obj.release();
    return std::unique_ptr<B>(typed);
}

}  // namespace

const TMetaClass& ToxNavigatorCommand::FindClass(std::string_view name)
{
    return ClassRegistry().QueryClass(name, StaticClass());
}

void ToxNavigatorCommand::Execute(const TMetaClass& cls, ToxNavigatorCommandContext& context)
{
    InstanceOf<ToxNavigatorCommand>(cls)->DoExecute(context);
}

const TMetaClass& ToxTestEditorCommand::FindClass(std::string_view name)
{
    return ClassRegistry().QueryClass(name, StaticClass());
}

void ToxTestEditorCommand::Execute(const TMetaClass& cls, ToxTestEditorCommandContext& context)
{
    InstanceOf<ToxTestEditorCommand>(cls)->DoExecute(context);
}

const TMetaClass& ToxOpenTaskCommand::FindClass(std::string_view name)
{
    return ClassRegistry().QueryClass(name, StaticClass());
}

void ToxOpenTaskCommand::Execute(const TMetaClass& cls, ToxOpenTaskCommandContext& context)
{
    InstanceOf<ToxOpenTaskCommand>(cls)->DoExecute(context);
}

const TMetaClass& ToxAbstractTestOpener::FindClass(std::string_view name)
{
    return ClassRegistry().QueryClass(name, StaticClass());
}

// The opener is destroyed before the caller gets the pointer, so the window must not depend on it.
void* ToxAbstractTestOpener::OpenTest(const TMetaClass& cls, TID testID)
{
    return InstanceOf<ToxAbstractTestOpener>(cls)->DoOpenTest(testID);
}

const TMetaClass& ToxAbstractTestAssigner::FindClass(std::string_view name)
{
    return ClassRegistry().QueryClass(name, StaticClass());
}

TID ToxAbstractTestAssigner::AssignTest(const TMetaClass& cls, TID testID,
                                        const std::string& testName, TID repositoryID)
{
    return InstanceOf<ToxAbstractTestAssigner>(cls)->DoAssignTest(testID, testName, repositoryID);
}

const TMetaClass& ToxTestPlayer::FindClass(std::string_view name)
{
    return ClassRegistry().QueryClass(name, StaticClass());
}

std::unique_ptr<TStream> ToxTestPlayer::CreateExeStream(const TMetaClass& cls)
{
    // The instance is needed only to learn which module holds the resource; the resource name
    // itself comes from cls.
    std::unique_ptr<ToxTestPlayer> player = InstanceOf<ToxTestPlayer>(cls);
    return std::make_unique<TFastStringStream>(
        player->GetModuleResources().Load(kRawDataResource, NiceClassName(cls) + "_exe"));
}

// The raw pointers are read from the owning members, not from the parameters, which are already
// moved from. This relies on the owning members being declared first in the class.
ToxTestDocument::ToxTestDocument(std::unique_ptr<ToxTest> test,
                                 std::unique_ptr<ToxTestProfileCollection> profiles)
    : ownedTest_(std::move(test)), ownedProfiles_(std::move(profiles)), test_(ownedTest_.get()),
      profiles_(ownedProfiles_.get())
{
    OX_ASSERT(test_ != nullptr && profiles_ != nullptr);
}

// Leaves both owning pointers empty, which is what Borrowed tests; the caller must keep both
// objects alive longer than the document.
ToxTestDocument::ToxTestDocument(ToxTest& test, ToxTestProfileCollection& profiles)
    : test_(&test), profiles_(&profiles)
{}

// Defined here because the header only forward-declares the types that the owning pointers delete.
ToxTestDocument::~ToxTestDocument() = default;

std::unique_ptr<ToxTestDocument> ToxTestDocument::CreateNew()
{
    return std::make_unique<ToxTestDocument>(std::make_unique<ToxTest>(),
                                             std::make_unique<ToxTestProfileCollection>());
}
