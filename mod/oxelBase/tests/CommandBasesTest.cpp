/*
 * Checks how command, opener and player classes are found by name and run, then how a test
 * document holds its data and how session results are summed. Small probe classes are registered
 * here, looked up through the static FindClass of their family and run through static entry points
 * that reach the protected overrides. Commands report back through the context object they are
 * given, and the opener through a static field. The later tests use documents, outcomes and slots
 * directly, without the registry.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "mod/oxelBase/CommandBases.h"
#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/SessionOutcome.h"
#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelBase/tests/QuestionProbe.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/Streams.h"
#include "testing/ExceptionMessage.h"

class ToxProbeNavigatorCommand : public ToxNavigatorCommand {
    OX_CLASS(ToxProbeNavigatorCommand, ToxNavigatorCommand);

protected:
    void DoExecute(ToxNavigatorCommandContext& context) override
    {
        context.RefreshRequired = true;
        context.SelectionRequired = true;
        // Copies the catalog's IDs into the selection, so a catalog holding the single header 31
        // must give exactly {31}.
        context.SelectionIDs = context.Catalog->GetObjectIDs();
    }
};

class ToxProbeTestEditorCommand : public ToxTestEditorCommand {
    OX_CLASS(ToxProbeTestEditorCommand, ToxTestEditorCommand);

protected:
    void DoExecute(ToxTestEditorCommandContext& context) override
    {
        context.Test.GetSection().SetName("Изменён");
    }
};

class ToxProbeOpenTaskCommand : public ToxOpenTaskCommand {
    OX_CLASS(ToxProbeOpenTaskCommand, ToxOpenTaskCommand);

protected:
    void DoExecute(ToxOpenTaskCommandContext& context) override
    {
        // The result depends on the input, which shows that the context travels both ways: TaskID
        // 12 sets WindowShown, another ID leaves it false.
        context.WindowShown = context.TaskID == 12;
    }
};

class ToxProbeTestOpener : public ToxAbstractTestOpener {
    OX_CLASS(ToxProbeTestOpener, ToxAbstractTestOpener);

public:
    // Static, so the test can read the ID and compare the address without having the opener
    // instance at hand.
    static inline TID Opened = 0;

protected:
    void* DoOpenTest(TID testID) override
    {
        Opened = testID;
        // The caller gets an untyped window pointer; the address of a static stays valid after the
        // call and is easy to recognise.
        return &Opened;
    }
};

namespace {
// The zero byte in the middle matters: code that treated the program as a C string would lose the
// bytes after it.
const unsigned char kPlayerProgram[] = {0x7F, 'E', 'L', 'F', 0x00, 0x01};
// The entry name is the registered class name plus "_exe", here in upper case, so the lookup has
// to ignore case. Renaming the probe player means renaming this entry too.
const TResourceEntry kPlayerEntries[] = {
    {"RCDATA", "OXPROBETESTPLAYER_EXE", kPlayerProgram, sizeof kPlayerProgram},
};
const TModuleResources kPlayerModule{"probe", kPlayerEntries, 1};
}  // namespace

class ToxProbeTestPlayer : public ToxTestPlayer {
    OX_CLASS(ToxProbeTestPlayer, ToxTestPlayer);

protected:
    const TModuleResources& GetModuleResources() const override { return kPlayerModule; }
};

// Uses the test module's own resources, which hold no program under this class's name, to reach
// the failing path of CreateExeStream.
class ToxBareTestPlayer : public ToxTestPlayer {
    OX_CLASS(ToxBareTestPlayer, ToxTestPlayer);

protected:
    const TModuleResources& GetModuleResources() const override { return ThisModuleResources(); }
};

// FindClass sees a class only once it is registered. The registered name drops the leading T, so
// ToxProbeNavigatorCommand is looked up as "oxProbeNavigatorCommand".
OX_REGISTER_CLASS(ToxProbeNavigatorCommand);
OX_REGISTER_CLASS(ToxProbeTestEditorCommand);
OX_REGISTER_CLASS(ToxProbeOpenTaskCommand);
OX_REGISTER_CLASS(ToxProbeTestOpener);
OX_REGISTER_CLASS(ToxProbeTestPlayer);
OX_REGISTER_CLASS(ToxBareTestPlayer);

TEST(CommandBases, CommandsAreFoundByNameAndRunOnTheirContext)
{
    ToxNavigatorCommandContext nav;
    ToxHeader header;
    header.ID = 31;
    nav.Catalog->Add(header);
    ToxNavigatorCommand::Execute(ToxNavigatorCommand::FindClass("oxProbeNavigatorCommand"), nav);
    EXPECT_TRUE(nav.RefreshRequired);
    EXPECT_TRUE(nav.SelectionRequired);
    EXPECT_EQ(nav.SelectionIDs, TIDArray{31});

    ToxTest test;
    ToxTestEditorCommandContext edit(test);
    // Upper case on purpose: class names are matched without regard to case.
    ToxTestEditorCommand::Execute(ToxTestEditorCommand::FindClass("OXPROBETESTEDITORCOMMAND"),
                                  edit);
    EXPECT_EQ(test.GetSection().GetName(), "Изменён");

    ToxOpenTaskCommandContext open;
    // Checked before the run, so that the later true can come only from the command.
    EXPECT_FALSE(open.WindowShown);
    open.TaskID = 12;
    ToxOpenTaskCommand::Execute(ToxOpenTaskCommand::FindClass("oxProbeOpenTaskCommand"), open);
    EXPECT_TRUE(open.WindowShown);

    void* window =
        ToxAbstractTestOpener::OpenTest(ToxAbstractTestOpener::FindClass("oxProbeTestOpener"), 77);
    EXPECT_EQ(window, &ToxProbeTestOpener::Opened);
    EXPECT_EQ(ToxProbeTestOpener::Opened, 77);
}

TEST(CommandBases, UnknownAndForeignClassesAreRefused)
{
    // Two kinds of refusal are covered: a name the registry doesn't know, and a known class that
    // belongs to another family. The second message names both the class found and the family
    // asked for.
    const struct {
        std::function<void()> find;
        const char* message;
    } cases[] = {
        {[] { ToxNavigatorCommand::FindClass("oxNoSuchCommand"); },
         "Can't find class \"oxNoSuchCommand\"."},
        {[] { ToxNavigatorCommand::FindClass("oxProbeOpenTaskCommand"); },
         "Can't convert class \"oxProbeOpenTaskCommand\" to \"oxNavigatorCommand\"."},
        {[] { ToxTestEditorCommand::FindClass("oxTest"); },
         "Can't convert class \"oxTest\" to \"oxTestEditorCommand\"."},
        {[] { ToxOpenTaskCommand::FindClass("oxProbeNavigatorCommand"); },
         "Can't convert class \"oxProbeNavigatorCommand\" to \"oxOpenTaskCommand\"."},
        {[] { ToxAbstractTestOpener::FindClass("oxTestOpener"); },
         "Can't find class \"oxTestOpener\"."},
        {[] { ToxTestPlayer::FindClass("oxProbeTestOpener"); },
         "Can't convert class \"oxProbeTestOpener\" to \"oxTestPlayer\"."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MessageOf(c.find), c.message);
}

TEST(CommandBases, APlayerProgramIsReadFromItsModule)
{
    std::unique_ptr<TStream> exe =
        ToxTestPlayer::CreateExeStream(ToxTestPlayer::FindClass("oxProbeTestPlayer"));
    // The expected string is built with an explicit length, because the program contains a zero
    // byte that would otherwise end it after four characters.
    EXPECT_EQ(ReadStreamTail(*exe),
              std::string(reinterpret_cast<const char*>(kPlayerProgram), sizeof kPlayerProgram));
    // Only the resource name is required in the message, so the rest of its wording may change
    // without breaking the test.
    EXPECT_THAT(MessageOf([] {
                    ToxTestPlayer::CreateExeStream(ToxTestPlayer::FindClass("oxBareTestPlayer"));
                }),
                ::testing::HasSubstr("oxBareTestPlayer_exe"));
}

TEST(TestDocument, OwnsOrBorrowsTheTestAndProfiles)
{
    std::unique_ptr<ToxTestDocument> doc = ToxTestDocument::CreateNew();
    EXPECT_FALSE(doc->Borrowed());
    EXPECT_EQ(doc->Test().GetSection().GetQuestionCount(), 0);
    EXPECT_EQ(doc->Profiles().GetProfileCount(), 0);

    ToxTest test;
    ToxTestProfileCollection profiles;
    {
        // The inner scope destroys the borrowing document while the test and the profiles still
        // live. A document that deleted what it borrowed would fail here or at the SetName below.
        ToxTestDocument borrowed(test, profiles);
        EXPECT_TRUE(borrowed.Borrowed());
        EXPECT_EQ(&borrowed.Test(), &test);
        EXPECT_EQ(&borrowed.Profiles(), &profiles);
    }
    test.GetSection().SetName("жив");  // still ours after the document went
}

namespace {

std::unique_ptr<ToxSessionSlot> Slot(int32_t weight, float partRight)
{
    auto slot = std::make_unique<ToxSessionSlot>();
    slot->Weight = weight;
    slot->PartRight = partRight;
    return slot;
}

}  // namespace

TEST(SessionOutcome, SumsWeightsOverAllSlotsAndRightOverAnsweredOnes)
{
    // The total counts the weight of each slot, answered or not; the right sum adds weight times
    // PartRight and skips a negative PartRight. In the last row the total is 1000 + 1000 + 7 =
    // 2007 and the right sum is 1000 * 1 + 7 * 0.25 = 1001.75.
    const struct {
        std::vector<std::pair<int32_t, float>> slots;
        int64_t total;
        double right;
    } cases[] = {
        {{}, 0, 0},
        {{{2, 1.0f}, {3, 0.5f}}, 5, 3.5},
        {{{2, -1.0f}, {3, 0.0f}}, 5, 0},  // unanswered adds nothing to the right sum
        {{{1000, 1.0f}, {1000, -1.0f}, {7, 0.25f}}, 2007, 1001.75},
    };
    for (const auto& c : cases) {
        ToxSessionOutcome outcome;
        for (const auto& [w, p] : c.slots)
            outcome.Add(Slot(w, p));
        EXPECT_EQ(outcome.GetSlotCount(), static_cast<int>(c.slots.size()));
        EXPECT_EQ(outcome.GetWeightTotal(), c.total);
        EXPECT_DOUBLE_EQ(outcome.GetWeightRight(), c.right);
    }
    // A fresh outcome has no slots, so index 0 is already out of range and must trip an assertion
    // rather than throw an ordinary error.
    ToxSessionOutcome outcome;
    EXPECT_EQ(MessageOrAssertionOf([&] { outcome.GetSlots(0); }), "<assertion>");
}

TEST(SessionOutcome, ASlotTakesItsStatesAndKeepsTheSameOneOnce)
{
    ToxSessionSlot slot;
    auto state = std::make_unique<TProbeQuestionState>();
    // Kept because the unique_ptr is empty after the move, and the checks below need the address.
    TProbeQuestionState* raw = state.get();
    slot.SetRightAnswer(std::move(state));
    EXPECT_EQ(slot.GetRightAnswer(), raw);
    // This second unique_ptr points at an object the slot already owns. The setter must notice
    // that and keep the object without deleting it, or the slot would be left with a dangling
    // pointer.
    slot.SetRightAnswer(std::unique_ptr<TQuestionState>(raw));  // the same object again
    EXPECT_EQ(slot.GetRightAnswer(), raw);
    slot.SetRightAnswer(std::make_unique<TProbeQuestionState>());
    // The new state is allocated before the setter releases the old one, so the two addresses
    // can't coincide by chance.
    EXPECT_NE(slot.GetRightAnswer(), raw);
    EXPECT_EQ(slot.GetUserAnswer(), nullptr);
    slot.SetUserAnswer(std::make_unique<TProbeQuestionState>());
    // Setting null drops the stored answer and returns the slot to its unanswered look.
    slot.SetUserAnswer(nullptr);
    EXPECT_EQ(slot.GetUserAnswer(), nullptr);
}
