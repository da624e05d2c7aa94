/*
 * Checks the service object's bag layout and round trip, its change notifications, and a run that
 * creates its program by class name from the registry. Run creates and frees the program itself,
 * so the test never holds the instance; ToxTestProgram reports through static members instead.
 * MakeService supplies the filled service that the refusal and run tests compare against. A
 * refused bag has to leave such a service byte for byte as it was.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mod/oxelBase/tests/ChoiceKit.h"
#include "mod/oxelBase/tests/OxelBaseTestSupport.h"
#include "mod/oxelBase/TestService.h"
#include "tech/bag/Bag.h"
#include "tech/ClassReg/ClassRegistry.h"

using choicekit::kNewerFormat;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A test program standing in for the server's; registered by the tests that need it.
class ToxTestProgram : public TAbstractTestProgram {
    OX_CLASS(ToxTestProgram, TAbstractTestProgram);

public:
    ToxTestProgram() { ++Alive; }
    ~ToxTestProgram() override { --Alive; }

    void Initialize(TTestService& service, const TServiceContext& context) override
    {
        // Recorded before the possible throw, so the arguments are known even when this stage
        // fails.
        LastService = &service;
        LastPrefix = context.LogPrefix;
        LastParams = context.DatabaseParams;
        if (FailIn == "Initialize")
            throw Exception("init failed");
    }
    void Run() override
    {
        ++Runs;
        if (FailIn == "Run")
            throw Exception("run failed");
    }

    // Constructions minus destructions: zero after Run means the program was freed, also when a
    // stage threw.
    static inline int Alive = 0;
    static inline int Runs = 0;
    // Not owned; it is only compared by address while the test's service is alive.
    static inline TTestService* LastService = nullptr;
    static inline std::string LastPrefix;
    static inline std::vector<std::string> LastParams;
    // Names the stage that throws, "Initialize" or "Run". Being static, it stays set until a test
    // clears it.
    static inline std::string FailIn;
};

namespace {

std::unique_ptr<TTestService> MakeService()
{
    auto s = std::make_unique<TTestService>();
    s->SetOriginalTestID(1234);
    s->SetOriginalTestName("Алгебра");
    // Neither ascending nor descending, so a sort on the way through the bag would show.
    s->SetRespondSIDs({30, 10, 20});
    s->SetManageSIDs({1});
    s->SetChangeProfileSIDs({});
    return s;
}

}  // namespace

TEST(TestService, BagKeepsTheFieldsAndTheOrderOfSIDs)
{
    std::unique_ptr<TTestService> service = MakeService();
    const std::string bag = WriteObjectToString(*service);
    TFastStringStream s(bag);
    TBagReader reader(s, static_cast<int32_t>(bag.size()));
    EXPECT_EQ(reader.FormatName(), "TestService");
    EXPECT_EQ(reader.ReadFormat(), 2);  // stored object
    EXPECT_EQ(reader.ReadFormat(), 1);  // service
    EXPECT_EQ(reader.ReadFormat(), 1);
    EXPECT_EQ(reader.ReadID(), 1234);
    EXPECT_EQ(reader.ReadString(), "Алгебра");
    // An array is stored as its count and then its elements, hence 3 before 30.
    EXPECT_EQ(reader.ReadInteger(), 3);
    EXPECT_EQ(reader.ReadSID(), 30);

    TTestService loaded;
    // Filled beforehand so that the stored empty array has to replace old elements, not merely add
    // nothing to them.
    loaded.SetChangeProfileSIDs({7, 8});
    ReadObjectFromString(bag, loaded);
    EXPECT_EQ(loaded.GetOriginalTestID(), 1234);
    EXPECT_EQ(loaded.GetOriginalTestName(), "Алгебра");
    EXPECT_THAT(loaded.GetRespondSIDs(), ElementsAre(30, 10, 20));
    EXPECT_THAT(loaded.GetManageSIDs(), ElementsAre(1));
    EXPECT_THAT(loaded.GetChangeProfileSIDs(), IsEmpty());
    EXPECT_EQ(WriteObjectToString(loaded), bag);

    TTestService empty;
    ReadObjectFromString(WriteObjectToString(TTestService()), empty);
    EXPECT_THAT(empty.GetRespondSIDs(), IsEmpty());
    EXPECT_THAT(empty.GetManageSIDs(), IsEmpty());
    EXPECT_EQ(TTestService::GetStandardTestName(), "test");
}

TEST(TestService, SettersNotifyAsDocumented)
{
    TTestService service;
    CountingObserver observer;
    service.AddObserver(observer);
    service.SetOriginalTestID(5);
    service.SetOriginalTestID(5);
    service.SetOriginalTestName("x");
    service.SetOriginalTestName("x");
    // Four calls but two changes: repeating 5 or "x" is silent.
    EXPECT_EQ(observer.calls, 2);
    service.SetRespondSIDs({1});
    service.SetRespondSIDs({1});  // the arrays notify on every call
    service.SetManageSIDs({});
    service.SetChangeProfileSIDs({2});
    // 2 so far plus four array calls makes 6; setting an already empty array to empty counts too.
    EXPECT_EQ(observer.calls, 6);
    // The getters hand out copies.
    TSIDArray copy = service.GetRespondSIDs();
    copy.push_back(9);
    EXPECT_THAT(service.GetRespondSIDs(), ElementsAre(1));
    service.RemoveObserver(observer);
}

TEST(TestService, NewerFormatsAndDamageAreRefusedWithoutChange)
{
    // The bag ends right after the first array's count, so a positive count asks for elements that
    // are not there: 1000 SIDs of 8 bytes need 8000.
    const auto bag = [](uint16_t serviceFormat, uint16_t ownFormat, int32_t sidCount) {
        TFastMemoryStream s;
        TBagWriter w(s, "TestService");
        w.WriteFormat(2);
        w.WriteFormat(serviceFormat);
        w.WriteFormat(ownFormat);
        w.WriteID(1, "OriginalTestID");
        w.WriteString("y", "OriginalTestName");
        w.WriteInteger(sidCount, "Length(RespondSIDs)");
        w.Commit();
        return s.ToString();
    };
    struct Row {
        std::string data;
        std::string error;
    };
    const Row rows[] = {
        {bag(2, 1, 0), kNewerFormat},
        {bag(1, 2, 0), kNewerFormat},
        {bag(1, 1, -1), "ReadSIDs: Invalid SID count: -1."},
        {bag(1, 1, 1000), "Insufficient data when reading \"TestService\": 8000 byte(s) needed, "
                          "0 available."},
    };
    for (const Row& row : rows) {
        std::unique_ptr<TTestService> service = MakeService();
        const std::string before = WriteObjectToString(*service);
        // The bag's ID and name are readable and differ from the service's, so keeping either
        // after the failure would change the bytes compared below.
        EXPECT_EQ(MessageOf([&] { ReadObjectFromString(row.data, *service); }), row.error);
        EXPECT_EQ(WriteObjectToString(*service), before);
    }
}

// The two Run tests stay in this order: the first needs the registry without a program,
// the second registers one for the rest of the process.
TEST(TestServiceRun, WithoutARegisteredProgramFailsClearlyAndNeverStarts)
{
    // An assertion, since the rest means nothing once the class is registered.
    ASSERT_FALSE(ClassRegistry().ClassExists("oxTestProgram"));
    std::unique_ptr<TTestService> service = MakeService();
    std::atomic<bool> started = false;
    EXPECT_EQ(MessageOf([&] { service->Run(TServiceContext(), started); }),
              "Can't find class \"oxTestProgram\".");
    EXPECT_FALSE(started);
}

TEST(TestServiceRun, CreatesTheRegisteredProgramAndFreesItOnEveryPath)
{
    // The registry lasts for the whole process, so the guard keeps the name from being registered
    // twice.
    if (!ClassRegistry().ClassExists("oxTestProgram"))
        ClassRegistry().RegisterClass(ToxTestProgram::StaticClass(), ThisModuleResources());
    std::unique_ptr<TTestService> service = MakeService();
    TServiceContext context;
    context.LogPrefix = "[svc-7] ";
    context.DatabaseParams = {"user_name=SYSDBA"};

    ToxTestProgram::FailIn.clear();
    std::atomic<bool> started = false;
    service->Run(context, started);
    EXPECT_TRUE(started);
    EXPECT_EQ(ToxTestProgram::Runs, 1);
    EXPECT_EQ(ToxTestProgram::LastService, service.get());
    EXPECT_EQ(ToxTestProgram::LastPrefix, "[svc-7] ");
    EXPECT_THAT(ToxTestProgram::LastParams, ElementsAre("user_name=SYSDBA"));
    EXPECT_EQ(ToxTestProgram::Alive, 0);

    struct Row {
        const char* failIn;
        const char* error;
        bool started;
    };
    // The flag tells the stages apart: it is still false when Initialize throws and already true
    // when Run does, so it is set between the two.
    const Row rows[] = {{"Initialize", "init failed", false}, {"Run", "run failed", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.failIn);
        ToxTestProgram::FailIn = row.failIn;
        // The successful run above left it true, which would spoil the first row.
        started = false;
        EXPECT_EQ(MessageOf([&] { service->Run(context, started); }), row.error);
        EXPECT_EQ(started, row.started);
        EXPECT_EQ(ToxTestProgram::Alive, 0);
    }
    // Cleared so that the static switch does not make a later run fail.
    ToxTestProgram::FailIn.clear();
}
