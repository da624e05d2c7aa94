#pragma once
// Bases of the classes that windows find by registry name and run without knowing them:
// navigator, test-editor and open-task commands, the test opener and the test players; and
// the test document, a test paired with its profile collection. The implementations live
// with the windows and register themselves.
//
// A command keeps no state, so running one makes a throw-away instance of the class found and
// calls its virtual operation: C++ has no virtual class methods.

#include <memory>
#include <string>
#include <string_view>

#include "mod/oxelSystem/Identifiers.h"
#include "mod/oxelSystem/ObjectHeaders.h"
#include "tech/ClassReg/MetaClass.h"

class TStream;
class ToxTest;
class ToxTestProfileCollection;
struct TModuleResources;

// Handed to a navigator command by the caller, who makes, fills and frees it.
class ToxNavigatorCommandContext {
public:
    std::unique_ptr<ToxCatalog> Catalog = std::make_unique<ToxCatalog>();  // the objects acted on
    bool RefreshRequired = false;    // the navigator refreshes its view afterwards
    bool SelectionRequired = false;  // the navigator then selects SelectionIDs
    TIDArray SelectionIDs;
};

class ToxOpenTaskCommandContext {
public:
    TID TaskID = 0;
    std::string TestName;
    std::string RespondentNames;  // joined with ", "; filled by the teacher's task list only
    bool WindowShown = false;     // set by the command; the caller may then close itself
};

class ToxTestEditorCommandContext {
public:
    explicit ToxTestEditorCommandContext(ToxTest& test) : Test(test) {}
    ToxTest& Test;  // not owned
};

class ToxNavigatorCommand : public TObject {
    OX_CLASS(ToxNavigatorCommand, TObject);

public:
    // The class registered under name: "Can't find class..." when there is none, "Can't
    // convert class..." when it is not a navigator command.
    static const TMetaClass& FindClass(std::string_view name);
    static void Execute(const TMetaClass& cls, ToxNavigatorCommandContext& context);

protected:
    virtual void DoExecute(ToxNavigatorCommandContext& context) = 0;
};

class ToxTestEditorCommand : public TObject {
    OX_CLASS(ToxTestEditorCommand, TObject);

public:
    static const TMetaClass& FindClass(std::string_view name);
    static void Execute(const TMetaClass& cls, ToxTestEditorCommandContext& context);

protected:
    virtual void DoExecute(ToxTestEditorCommandContext& context) = 0;
};

class ToxOpenTaskCommand : public TObject {
    OX_CLASS(ToxOpenTaskCommand, TObject);

public:
    static const TMetaClass& FindClass(std::string_view name);
    static void Execute(const TMetaClass& cls, ToxOpenTaskCommandContext& context);

protected:
    virtual void DoExecute(ToxOpenTaskCommandContext& context) = 0;
};

// Opens a stored test in its editor window; the one implementation is "oxTestOpener".
class ToxAbstractTestOpener : public TObject {
    OX_CLASS(ToxAbstractTestOpener, TObject);

public:
    static const TMetaClass& FindClass(std::string_view name);
    // The opened window, as the windows' layer knows it.
    static void* OpenTest(const TMetaClass& cls, TID testID);

protected:
    virtual void* DoOpenTest(TID testID) = 0;
};

// Assigns a test to respondents through the assignment dialog; the one implementation is
// "oxTestAssigner". Windows that offer "Назначить..." find it by that name.
class ToxAbstractTestAssigner : public TObject {
    OX_CLASS(ToxAbstractTestAssigner, TObject);

public:
    static const TMetaClass& FindClass(std::string_view name);
    // The new task's ID, 0 when nothing was assigned; repositoryID is 0 for a test assigned
    // outside a repository.
    static TID AssignTest(const TMetaClass& cls, TID testID, const std::string& testName,
                          TID repositoryID);

protected:
    virtual TID DoAssignTest(TID testID, const std::string& testName, TID repositoryID) = 0;
};

inline constexpr char kTestAssignerClass[] = "oxTestAssigner";

// A test player: its program travels as a raw-data resource "<registry name>_exe" of the
// module that holds the player class.
class ToxTestPlayer : public TObject {
    OX_CLASS(ToxTestPlayer, TObject);

public:
    static const TMetaClass& FindClass(std::string_view name);
    // A read-only stream over the player's program; the resource library's error when absent.
    static std::unique_ptr<TStream> CreateExeStream(const TMetaClass& cls);

protected:
    // ThisModuleResources() of the player's module.
    virtual const TModuleResources& GetModuleResources() const = 0;
};

// A test with its profile collection; owned unless borrowed.
class ToxTestDocument {
public:
    ToxTestDocument(std::unique_ptr<ToxTest> test,
                    std::unique_ptr<ToxTestProfileCollection> profiles);
    ToxTestDocument(ToxTest& test, ToxTestProfileCollection& profiles);  // borrowed
    ~ToxTestDocument();
    ToxTestDocument(const ToxTestDocument&) = delete;
    ToxTestDocument& operator=(const ToxTestDocument&) = delete;

    // A new empty test and a new empty profile collection, both owned.
    static std::unique_ptr<ToxTestDocument> CreateNew();

    ToxTest& Test() const { return *test_; }
    ToxTestProfileCollection& Profiles() const { return *profiles_; }
    bool Borrowed() const { return !ownedTest_; }

private:
    std::unique_ptr<ToxTest> ownedTest_;
    std::unique_ptr<ToxTestProfileCollection> ownedProfiles_;
    ToxTest* test_;
    ToxTestProfileCollection* profiles_;
};
