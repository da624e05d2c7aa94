/*
 * Checks how modifiers change a question and what record of the change they leave. Apply takes
 * ownership of a question, gives back the result and adds an alterant to the list only when
 * something really changed. The tests then replay the recorded alterants on a fresh clone of the
 * source and compare the two questions byte for byte as bags. Script variables and their list come
 * first, because the script tests read recorded values out of them. The probe script engine counts
 * compiles and runs in static members, so ScriptSetup has to zero them before a test relies on
 * them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mod/oxelBase/GeneralModifiers.h"
#include "mod/oxelBase/tests/ChoiceKit.h"
#include "mod/oxelBase/tests/OxelBaseTestSupport.h"
#include "mod/oxelBase/tests/QuestionProbe.h"
#include "mod/oxelBase/tests/ScriptEngineProbe.h"
#include "tech/bag/Bag.h"
#include "testing/ExceptionMessage.h"

using choicekit::kNewerFormat;

namespace {

// The text expected for a weight out of range, from the modifier and the alterant alike, and from
// setters as well as bags. 0 and 1001 are refused, 1000 is accepted.
const char kBadWeight[] = "Вес вопроса должен быть в пределах от 1 до 1000.";

// A bag of one of this file's classes written by hand: the base part, then the own part.
std::string ModifierBag(const char* name, uint16_t format,
                        const std::function<void(TBagWriter&)>& fields)
{
    TFastMemoryStream s;
    TBagWriter w(s, name);
    // Two format numbers go in: the base part's, fixed at 1, then the class's own, which the
    // caller picks to imitate an older or a newer bag.
    w.WriteFormat(1);
    w.WriteFormat(format);
    fields(w);
    // The bag has to be committed by hand here: the stream is read while the writer is still
    // alive, so nothing its destructor might do could count.
    w.Commit();
    return s.ToString();
}

// ---- variables

TEST(ScriptVar, SettingAValueSetsTheTypeAndClearsTheOthers)
{
    // One variable is taken through the three types in turn. After each switch the value of the
    // type before it must read as empty or 0, so no stale value can be picked up.
    ToxVar var;
    CountingObserver obs;
    var.AddObserver(obs);
    var.SetStringValue("текст");
    var.SetInt64Value(-12);
    EXPECT_EQ(var.GetVarType(), ToxVar::vtInteger);
    EXPECT_EQ(var.GetStringValue(), "");
    var.SetDoubleValue(2.5);
    EXPECT_EQ(var.GetVarType(), ToxVar::vtReal);
    EXPECT_EQ(var.GetInt64Value(), 0);
    // Each setter changes the type and clears other values, yet notifies once: three setters,
    // three calls.
    EXPECT_EQ(obs.calls, 3);
    var.SetName("x");
    // Setting the same name again is no change, so the count goes from 3 to 4 and not to 5.
    var.SetName("x");
    EXPECT_EQ(obs.calls, 4);
}

// The text a variable yields for substitution. Strings pass through as they are, even when they
// hold a name such as $(x). Reals in these rows get a decimal comma, at most three decimals and no
// trailing zeros: 0.1 + 0.2 gives "0,3", -1.23456 rounds to "-1,235" and 0.0004 falls to "0".
TEST(ScriptVar, ValueText)
{
    // The row holds a function and not a value because each type has its own setter.
    struct Row {
        std::function<void(ToxVar&)> set;
        const char* text;
    };
    const Row rows[] = {
        {[](ToxVar& v) { v.SetStringValue("как есть $(x)"); }, "как есть $(x)"},
        {[](ToxVar& v) { v.SetInt64Value(7); }, "7"},
        {[](ToxVar& v) { v.SetInt64Value(INT64_MIN); }, "-9223372036854775808"},
        {[](ToxVar& v) { v.SetDoubleValue(2.5); }, "2,5"},
        {[](ToxVar& v) { v.SetDoubleValue(3.0); }, "3"},
        {[](ToxVar& v) { v.SetDoubleValue(0.1 + 0.2); }, "0,3"},
        {[](ToxVar& v) { v.SetDoubleValue(-1.23456); }, "-1,235"},
        {[](ToxVar& v) { v.SetDoubleValue(0.0004); }, "0"},
    };
    for (const Row& row : rows) {
        ToxVar var;
        row.set(var);
        EXPECT_EQ(var.GetValueText(), row.text);
    }
}

TEST(ScriptVar, BagsKeepEachTypeAndRefuseUnknownOnes)
{
    // The number only picks a setter in this loop. Each type makes the round trip through a bag
    // with a name set, so the name is compared along with the value.
    for (int type = 0; type < 3; ++type) {
        ToxVar var;
        var.SetName("имя");
        if (type == 0)
            var.SetStringValue("строка");
        else if (type == 1)
            var.SetInt64Value(-5);
        else
            var.SetDoubleValue(0.125);
        const std::string bag = WriteObjectToString(var);
        EXPECT_EQ(TBagReader::PeekFormatOfString(bag), "oxVar");
        ToxVar loaded;
        ReadObjectFromString(bag, loaded);
        EXPECT_TRUE(SameStorableObjects(loaded, var));
        EXPECT_EQ(loaded.GetValueText(), var.GetValueText());
    }

    // Writes a variable field by field, so that the format and the type byte can take values the
    // class would not write itself. Only the integer value follows the type byte; the last load
    // below shows that this is enough for type 1.
    auto varBag = [](uint16_t format, uint8_t type) {
        TFastMemoryStream s;
        TBagWriter w(s, "oxVar");
        w.WriteFormat(format);
        w.WriteString("x", "Name");
        w.WriteByte(type, "VarType");
        w.WriteInt64(1, "Int64Value");
        w.Commit();
        return s.ToString();
    };
    ToxVar var;
    // The format is a known one, so it is the type byte 3 that is refused. The next check turns
    // this round: a known type under format 2, refused for its format.
    EXPECT_EQ(MessageOf([&] { ReadObjectFromString(varBag(1, 3), var); }),
              "Unknown variable type 3.");
    EXPECT_EQ(MessageOf([&] { ReadObjectFromString(varBag(2, 1), var); }), kNewerFormat);
    // The target of the two refused loads is still usable and takes a good bag.
    ReadObjectFromString(varBag(1, 1), var);
    EXPECT_EQ(var.GetValueText(), "1");
}

TEST(ScriptVarList, OwnsObservesIndexesAndLoads)
{
    ToxVarList list;
    CountingObserver obs;
    list.AddObserver(obs);
    ToxVar& a = list.Add(std::make_unique<ToxVar>());
    // The list already owns a, so this change inside it reaches the list's observer.
    a.SetName("a");
    // This variable is named and given its value before the list owns it, so those two changes are
    // not counted; only its Add is.
    auto b = std::make_unique<ToxVar>();
    b->SetName("b");
    b->SetInt64Value(2);
    list.Add(std::move(b));
    EXPECT_EQ(obs.calls, 3);  // two adds and the change inside a
    // Indexes start at 0, so with two variables 2 is the first bad index. The message gives both
    // the index and the count.
    EXPECT_EQ(MessageOf([&] { list.GetVars(2); }), "Bad variable index 2 (count = 2).");
    EXPECT_EQ(MessageOf([&] { list.GetVars(-1); }), "Bad variable index -1 (count = 2).");

    const std::string bag = WriteObjectToString(list);
    EXPECT_EQ(TBagReader::PeekFormatOfString(bag), "oxVarList");
    ToxVarList loaded;
    loaded.Add(std::make_unique<ToxVar>());  // replaced by the load
    CountingObserver loadObs;
    loaded.AddObserver(loadObs);
    ReadObjectFromString(bag, loaded);
    // The whole load makes one notification, although it drops one variable and brings in two. The
    // observer was added after the Add above, so that call is not in the count.
    EXPECT_EQ(loadObs.calls, 1);
    ASSERT_EQ(loaded.GetVarCount(), 2);
    EXPECT_EQ(loaded.GetVars(1).GetName(), "b");
    EXPECT_EQ(WriteObjectToString(loaded), bag);

    // The second Clear finds nothing to remove and must stay silent: 3 calls before, 4 after both.
    list.Clear();
    list.Clear();
    EXPECT_EQ(obs.calls, 4);
}

// ---- weight

TEST(WeightModifier, RecordsOnlyAChangeAndReplaysIt)
{
    ToxmodSetWeight modifier;
    EXPECT_EQ(modifier.GetNewWeight(), 1);
    modifier.SetNewWeight(5);

    std::unique_ptr<TProbeQuestion> q = MakeProbeQuestion();
    // The question already has the weight the modifier would set, so Apply must leave the list
    // empty.
    q->SetPoints(5);
    std::unique_ptr<TQuestion> copy = q->Clone();
    ToxAlterantList alterants;
    // Apply consumes the question and returns it, so the result goes back into the same pointer.
    copy = modifier.Apply(std::move(copy), alterants);
    EXPECT_EQ(alterants.GetAlterantCount(), 0);

    // Going from 2 to 5 is a real change and makes one record. Only the clone gets the new weight;
    // q stays at 2, which the replay below needs as its starting point.
    q->SetPoints(2);
    copy = q->Clone();
    copy = modifier.Apply(std::move(copy), alterants);
    ASSERT_EQ(alterants.GetAlterantCount(), 1);
    EXPECT_EQ(copy->GetPoints(), 5);
    EXPECT_EQ(static_cast<const ToxaltSetWeight&>(alterants.GetAlterants(0)).GetNewWeight(), 5);

    std::unique_ptr<TQuestion> replayed = q->Clone();
    replayed = Stored(alterants)->Apply(std::move(replayed));
    // Comparing whole bags rather than the points alone also catches a replay that touches some
    // other stored field.
    EXPECT_EQ(WriteObjectToString(*replayed), WriteObjectToString(*copy));
}

TEST(WeightModifier, WeightIsCheckedInSettersAndBags)
{
    ToxmodSetWeight modifier;
    ToxaltSetWeight alterant;
    CountingObserver obs;
    modifier.AddObserver(obs);
    // 0 and 1001 are the nearest values outside the range on either side. The modifier and the
    // alterant each make the check themselves.
    for (int32_t bad : {0, 1001, -3}) {
        EXPECT_EQ(MessageOf([&] { modifier.SetNewWeight(bad); }), kBadWeight);
        EXPECT_EQ(MessageOf([&] { alterant.SetNewWeight(bad); }), kBadWeight);
    }
    modifier.SetNewWeight(1000);
    modifier.SetNewWeight(1000);
    // The three refused values and the repeated 1000 notify nobody, which leaves a single call.
    EXPECT_EQ(obs.calls, 1);
    EXPECT_EQ(modifier.GetNewWeight(), 1000);

    ToxmodSetWeight loaded;
    ReadObjectFromString(WriteObjectToString(modifier), loaded);
    EXPECT_EQ(loaded.GetNewWeight(), 1000);
    // The inner lambda refers to this call's parameters. That holds because ModifierBag runs it
    // before returning.
    auto weightBag = [](const char* name, uint16_t format, int32_t weight) {
        return ModifierBag(name, format,
                           [&](TBagWriter& w) { w.WriteInteger(weight, "NewWeight"); });
    };
    EXPECT_EQ(MessageOf([&] { ReadObjectFromString(weightBag("oxmodSetWeight", 1, 0), loaded); }),
              kBadWeight);
    EXPECT_EQ(
        MessageOf([&] { ReadObjectFromString(weightBag("oxaltSetWeight", 1, 1001), alterant); }),
        kBadWeight);
    EXPECT_EQ(MessageOf([&] { ReadObjectFromString(weightBag("oxmodSetWeight", 2, 5), loaded); }),
              kNewerFormat);
    // Two loads into this object were refused after it had taken 1000. A refused load must leave
    // the old weight in place.
    EXPECT_EQ(loaded.GetNewWeight(), 1000);
}

TEST(GeneralModifiers, RegisteredWithTheirTitles)
{
    EXPECT_EQ(ToxmodSetWeight().GetTitle(), "Изменение веса вопроса");
    EXPECT_EQ(ToxmodSetWeight().GetFormClassName(), "oxmodSetWeightForm");
    EXPECT_EQ(ToxmodScript().GetTitle(), "Сценарий");
    EXPECT_EQ(ToxmodScript().GetFormClassName(), "oxmodScriptForm");
    EXPECT_EQ(ToxmodSetEvaluationModel().GetTitle(), "Настройка модели оценивания");
    // Modifiers and alterants are created through different base classes, so each list of names is
    // asked of its own base. The name is added to the failure text to show which registration is
    // missing.
    for (const char* name : {"oxmodSetWeight", "oxmodScript", "oxmodSetEvaluationModel"})
        EXPECT_NE(ToxModifier::CreateInstanceOf(name), nullptr) << name;
    for (const char* name : {"oxaltSetWeight", "oxaltVars", "oxaltSetEvaluationModel"})
        EXPECT_NE(ToxAlterant::CreateInstanceOf(name), nullptr) << name;
}

// ---- evaluation model

TEST(EvaluationModelModifier, AppliesOnlyWhereItChangesSomething)
{
    ToxmodSetEvaluationModel modifier;  // lax, limited below to one kind
    EXPECT_TRUE(modifier.GetModel().InheritsFrom(TevmLax::StaticClass()));
    // Written in lower case on purpose: the first row below expects a match with ProbeQuestion, so
    // letter case must not count in class names.
    modifier.SetQuestionClassNames({"probequestion"});

    // A row builds its own source question. The recorded flag decides both how many alterants are
    // expected and which checks follow.
    struct Row {
        std::function<std::unique_ptr<TQuestion>()> make;
        bool recorded;
        const char* why;
    };
    const Row rows[] = {
        {[] { return std::unique_ptr<TQuestion>(MakeProbeQuestion()); }, true,
         "a chosen kind with the dichotomic model gets the lax one"},
        {[] {
             std::unique_ptr<TQuestion> q = MakeProbeQuestion();
             q->SetEvaluationModel(std::make_unique<TevmLax>());
             return q;
         },
         false, "it has the lax model already"},
        {[] { return std::unique_ptr<TQuestion>(std::make_unique<TLaxProbeQuestion>()); }, false,
         "another kind"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        // The source is kept unchanged beside the copy: it is the start of the replay when a
        // change is recorded, and the expected result when none is.
        std::unique_ptr<TQuestion> source = row.make();
        std::unique_ptr<TQuestion> copy = source->Clone();
        ToxAlterantList alterants;
        copy = modifier.Apply(std::move(copy), alterants);
        EXPECT_EQ(alterants.GetAlterantCount(), row.recorded ? 1 : 0);
        // This has to be an ASSERT, since the model is dereferenced just below.
        ASSERT_NE(copy->GetEvaluationModel(), nullptr);
        if (row.recorded) {
            EXPECT_TRUE(copy->GetEvaluationModel()->InheritsFrom(TevmLax::StaticClass()));
            EXPECT_NE(copy->GetEvaluationModel(), &modifier.GetModel());  // a copy
            std::unique_ptr<TQuestion> replayed = source->Clone();
            replayed = Stored(alterants)->Apply(std::move(replayed));
            EXPECT_EQ(WriteObjectToString(*replayed), WriteObjectToString(*copy));
        } else {
            // No record must also mean no change; otherwise a replay could not rebuild the
            // question.
            EXPECT_EQ(WriteObjectToString(*copy), WriteObjectToString(*source));
        }
    }

    // Every kind when no class is named; a kind that does not allow the model is left alone.
    modifier.SetQuestionClassNames({});
    std::unique_ptr<TQuestion> bare = std::make_unique<TBareProbeQuestion>();
    ToxAlterantList alterants;
    bare = modifier.Apply(std::move(bare), alterants);
    EXPECT_EQ(alterants.GetAlterantCount(), 0);
    // The list is still empty after the bare question, so the one alterant counted below belongs
    // to this question.
    std::unique_ptr<TQuestion> other = MakeProbeQuestion();
    other = modifier.Apply(std::move(other), alterants);
    EXPECT_EQ(alterants.GetAlterantCount(), 1);
}

TEST(EvaluationModelModifier, OwnsItsModelAndSavesIt)
{
    ToxmodSetEvaluationModel modifier;
    CountingObserver obs;
    modifier.AddObserver(obs);
    modifier.SetModel(std::make_unique<TevmDichotomic>());
    modifier.SetQuestionClassNames({"ProbeQuestion", "LaxProbeQuestion"});
    // Equal names in equal order are no change. The count of 2 stands for the model and the first
    // list of names.
    modifier.SetQuestionClassNames({"ProbeQuestion", "LaxProbeQuestion"});
    EXPECT_EQ(obs.calls, 2);
    // GetModel gives const access, so the cast is needed to imitate an edit inside the owned
    // model. Its notification has to travel through the modifier to the modifier's observer.
    const_cast<TEvaluationModel&>(modifier.GetModel()).Changed();  // observed
    EXPECT_EQ(obs.calls, 3);
    // A null model is a caller's mistake and meets an assertion, not an exception with a message.
    // The modifier therefore holds a model at all times.
    EXPECT_THAT(MessageOrAssertionOf([&] { modifier.SetModel(nullptr); }), "<assertion>");

    const std::string bag = WriteObjectToString(modifier);
    ToxmodSetEvaluationModel loaded;
    ReadObjectFromString(bag, loaded);
    EXPECT_TRUE(loaded.GetModel().InheritsFrom(TevmDichotomic::StaticClass()));
    EXPECT_EQ(loaded.GetQuestionClassNames(),
              (std::vector<std::string>{"ProbeQuestion", "LaxProbeQuestion"}));
    EXPECT_EQ(WriteObjectToString(loaded), bag);

    // A model bag naming a class that is no evaluation model is refused.
    const std::string foreign = ModifierBag("oxmodSetEvaluationModel", 1, [](TBagWriter& w) {
        // The model is a bag within the bag, and its own writer is committed before the outer one
        // goes on to the next field. The class named here is registered, so the refusal is about
        // its kind and not about an unknown name.
        std::unique_ptr<TBagWriter> item = w.WriteObject("oxmodSetWeight", "Model");
        item->WriteFormat(1);
        item->Commit();
        w.WriteStrings({}, "QuestionClassNames");
    });
    EXPECT_THAT(MessageOf([&] { ReadObjectFromString(foreign, loaded); }),
                testing::HasSubstr("Can't convert class \"oxmodSetWeight\""));
}

TEST(EvaluationModelAlterant, RefusesStoredDataThatDoesNotFit)
{
    // An alterant without a model can be saved and loaded again; it is Apply that refuses it. The
    // modifier differs here, as it never accepts a null model.
    ToxaltSetEvaluationModel empty;
    const std::string emptyBag = WriteObjectToString(empty);
    ToxaltSetEvaluationModel loaded;
    ReadObjectFromString(emptyBag, loaded);
    EXPECT_EQ(loaded.GetModel(), nullptr);
    std::unique_ptr<TQuestion> q = MakeProbeQuestion();
    EXPECT_EQ(MessageOrAssertionOf([&] { (void)loaded.Apply(q->Clone()); }),
              "oxaltSetEvaluationModel: No evaluation model.");

    // Neither SetModel nor the list knows which question the model is meant for, so a model of the
    // wrong sort gets through both. Whether it is allowed can be checked only in Apply, where
    // model and question meet.
    ToxaltSetEvaluationModel unknown;
    unknown.SetModel(std::make_unique<TevmProbe>());
    ToxAlterantList list;
    list.Add(unknown.Clone());
    std::unique_ptr<ToxAlterantList> stored = Stored(list);
    EXPECT_EQ(MessageOrAssertionOf([&] { (void)stored->Apply(q->Clone()); }),
              "oxaltSetEvaluationModel: Evaluation model \"evmProbe\" is not allowed for "
              "question class \"ProbeQuestion\".");
    EXPECT_TRUE(q->GetEvaluationModel()->InheritsFrom(TevmDichotomic::StaticClass()));
}

// ---- script

// A probe question whose texts hold $(x) twice (body and one item) and $(y) nowhere.
struct ScriptSetup {
    ScriptSetup()
    {
        q = MakeProbeQuestion();
        // A probe script line reads name, type letter, value: i for an integer, s for a string, r
        // for a real.
        modifier.SetScript({"x:i:7", "y:s:игрек", "z:r:2.5"});
        // The counters are static and shared by all the tests, so they start from zero with each
        // setup.
        probe::ToxPascalScriptVM::Compiles = 0;
        probe::ToxPascalScriptVM::Runs = 0;
    }
    std::unique_ptr<TProbeQuestion> q;
    ToxmodScript modifier;
};

TEST(ScriptModifier, NewScriptIsAnEmptyProgram)
{
    // GetScript appends to the lines it is given and does not clear them: "before" stays first,
    // and the empty program follows.
    std::vector<std::string> lines{"before"};
    ToxmodScript().GetScript(lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"before", "begin", "", "end."}));
}

TEST(ScriptModifier, ReplacesUsedVariablesAndRecordsOnlyThose)
{
    ScriptSetup setup;
    std::unique_ptr<TQuestion> copy = setup.q->Clone();
    ToxAlterantList alterants;
    copy = setup.modifier.Apply(std::move(copy), alterants);

    const auto& spawned = static_cast<const TProbeQuestion&>(*copy);
    EXPECT_EQ(spawned.GetBody(), "Разложите 7 по местам");
    EXPECT_EQ(spawned.GetItems()[2], "7");
    // The script sets three variables, but only x stands in the question. It fills two places and
    // is still recorded once.
    ASSERT_EQ(alterants.GetAlterantCount(), 1);
    const auto& vars = static_cast<const ToxaltVars&>(alterants.GetAlterants(0)).GetVarList();
    ASSERT_EQ(vars.GetVarCount(), 1);
    EXPECT_EQ(vars.GetVars(0).GetName(), "x");
    EXPECT_EQ(vars.GetVars(0).GetInt64Value(), 7);

    // Replay substitutes the recorded values without compiling or running anything.
    std::unique_ptr<ToxAlterantList> stored = Stored(alterants);
    std::unique_ptr<TQuestion> replayed = setup.q->Clone();
    replayed = stored->Apply(std::move(replayed));
    EXPECT_EQ(WriteObjectToString(*replayed), WriteObjectToString(*copy));
    // Both counters are read after the replay and still show the single compile and run of the
    // first Apply.
    EXPECT_EQ(probe::ToxPascalScriptVM::Compiles, 1);
    EXPECT_EQ(probe::ToxPascalScriptVM::Runs, 1);
}

TEST(ScriptModifier, VariablesThatOccurNowhereRecordNothing)
{
    ScriptSetup setup;
    setup.modifier.SetScript({"y:s:игрек", "zz:r:0.5"});
    std::unique_ptr<TQuestion> copy = setup.q->Clone();
    ToxAlterantList alterants;
    copy = setup.modifier.Apply(std::move(copy), alterants);
    // With no variable used there must be no alterant at all, not one with an empty list.
    EXPECT_EQ(alterants.GetAlterantCount(), 0);
    EXPECT_EQ(WriteObjectToString(*copy), WriteObjectToString(*setup.q));
}

TEST(ScriptModifier, RealsAreWrittenWithTheDecimalComma)
{
    ScriptSetup setup;
    // This is the double that 0.1 + 0.2 gives. It must reach the question as "0,3", without the
    // digits of its rounding error.
    setup.modifier.SetScript({"x:r:0.30000000000000004"});
    std::unique_ptr<TQuestion> copy = setup.q->Clone();
    ToxAlterantList alterants;
    copy = setup.modifier.Apply(std::move(copy), alterants);
    EXPECT_EQ(static_cast<const TProbeQuestion&>(*copy).GetBody(), "Разложите 0,3 по местам");
}

// A value goes in wherever its name stands: what one question gains is bounded. A question that
// would pass the bound is refused, naming it and the variable, before any of its texts grows;
// stored values are held to the same bound on replay.
TEST(ScriptModifier, SubstitutedTextsAreBoundedBeforeTheyGrow)
{
    const auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += s;
        return out;
    };
    // $(x) stands twice in the probe question, and each time adds the value's length less 4.
    const auto fits = static_cast<size_t>(kMaxScriptSubstitutionBytes / 2 + 4);
    // The value of fits lands exactly on the bound. With a bound of 65536 bytes it is 65536 / 2 +
    // 4 = 32772, and two places gain 32768 each; one letter more is too much. In the nested rows x
    // goes in first. With 100 names it gains 2 * (400 - 4) = 792, then y stands in 200 places and
    // gains 200 * 396 = 79200, so y is refused. With 10 names the sums are 72 and 7920, which fit.
    const struct {
        std::vector<std::string> script;
        const char* refused;  // the variable named, or null
    } cases[] = {
        {{"x:s:" + std::string(fits, 'a')}, nullptr},
        {{"x:s:" + std::string(fits + 1, 'a')}, "x"},
        {{"x:s:" + std::string(4'000'000, 'a')}, "x"},
        {{"x:i:" + std::string(40, '9')}, nullptr},  // no number is that long
        // A value may bring names with it, which count where they then stand.
        {{"x:s:" + repeat("$(y)", 100), "y:s:" + std::string(400, 'b')}, "y"},
        {{"x:s:" + repeat("$(y)", 10), "y:s:" + std::string(400, 'b')}, nullptr},
        {{"x:s:" + repeat("$(y)", 10), "y:s:" + std::string(4'000'000, 'b')}, "y"},
    };
    for (const auto& c : cases) {
        // Scripts here run to millions of characters, so the trace shows only the start of the
        // last line and the length of the first.
        SCOPED_TRACE(c.script.back().substr(0, 12) + " " + std::to_string(c.script[0].size()));
        ScriptSetup setup;
        // The refusal names the question by this tag.
        setup.q->SetTag(17);
        setup.modifier.SetScript(c.script);
        // An accepted case expects the text MessageOf gives when nothing is thrown, so one
        // comparison serves both outcomes.
        const std::string refusal =
            c.refused ? std::string("Вопрос 17: значения переменных сценария удлиняют его тексты "
                                    "более чем на 64 Кбайт (переменная \"") +
                            c.refused + "\")."
                      : "<no exception>";
        // The longest text is kept in a static member and must be reset before each run, or an
        // earlier case would show through.
        TProbeQuestion::LongestText = 0;
        ToxAlterantList alterants;
        EXPECT_EQ(MessageOf([&] { setup.modifier.Apply(setup.q->Clone(), alterants); }), refusal);
        EXPECT_EQ(alterants.GetAlterantCount(), c.refused ? 0 : 1);
        if (c.refused) {
            // Had a refused value gone in, some text would hold tens of thousands of bytes.
            // Staying under 1000 shows that the sum is checked first.
            EXPECT_LT(TProbeQuestion::LongestText, 1000u) << "a text grew";
        }

        // The same values, stored in an alterant, on replay.
        ToxaltVars stored;
        const probe::ToxPascalScriptVM engine;
        // The engine fills the alterant's list directly. Going through the modifier would not do,
        // since it refuses these values before recording them.
        engine.Execute(*engine.Compile(c.script), stored.GetVarList());
        TProbeQuestion::LongestText = 0;
        EXPECT_EQ(MessageOf([&] { stored.Apply(setup.q->Clone()); }), refusal);
        if (c.refused) {
            EXPECT_LT(TProbeQuestion::LongestText, 1000u) << "a text grew on replay";
        }
    }
}

TEST(ScriptModifier, CompiledScriptIsKeptUntilTheScriptChanges)
{
    ScriptSetup setup;
    ToxAlterantList alterants;
    // Compiling is done once and its result kept, while each question needs a run of its own: 1
    // and 3 below.
    for (int i = 0; i < 3; ++i) {
        std::unique_ptr<TQuestion> copy = setup.q->Clone();
        copy = setup.modifier.Apply(std::move(copy), alterants);
    }
    EXPECT_EQ(probe::ToxPascalScriptVM::Compiles, 1);
    EXPECT_EQ(probe::ToxPascalScriptVM::Runs, 3);

    // If the old compiled form survived this call, the body would still get 7 instead of 8.
    setup.modifier.SetScript({"x:i:8"});
    std::unique_ptr<TQuestion> copy = setup.q->Clone();
    copy = setup.modifier.Apply(std::move(copy), alterants);
    EXPECT_EQ(probe::ToxPascalScriptVM::Compiles, 2);
    EXPECT_EQ(static_cast<const TProbeQuestion&>(*copy).GetBody(), "Разложите 8 по местам");

    // Loading drops it as well.
    ToxmodScript other;
    other.SetScript({"x:i:9"});
    // The target still holds the compiled script for 8, so 9 in the body shows that the load
    // replaced it.
    ReadObjectFromString(WriteObjectToString(other), setup.modifier);
    copy = setup.q->Clone();
    copy = setup.modifier.Apply(std::move(copy), alterants);
    EXPECT_EQ(probe::ToxPascalScriptVM::Compiles, 3);
    EXPECT_EQ(static_cast<const TProbeQuestion&>(*copy).GetBody(), "Разложите 9 по местам");
}

TEST(ScriptModifier, EngineErrorsReachTheSpawningCaller)
{
    ScriptSetup setup;
    // Taken after the setup, so the source question is included. An equal count after a failure
    // means that the half-made copy was released.
    const int alive = TProbeQuestion::Alive;
    for (const char* line : {"broken", "fail"}) {
        setup.modifier.SetScript({"x:i:1", line});
        // Clearing first keeps the failing modifier of the previous round from running again.
        setup.q->GetModifiers().Clear();
        setup.q->GetModifiers().Add(setup.modifier.Clone());
        ToxAlterantList alterants;
        EXPECT_THAT(MessageOf([&] { setup.q->CreateSpawned(alterants); }),
                    testing::StartsWith("probe: "));
        // Spawning may record other changes before the script fails, so the list is not expected
        // to be empty; it just must not hold any script variables.
        for (int i = 0; i < alterants.GetAlterantCount(); ++i)
            EXPECT_FALSE(alterants.GetAlterants(i).InheritsFrom(ToxaltVars::StaticClass()));
        EXPECT_EQ(TProbeQuestion::Alive, alive);
    }
}

TEST(ScriptModifier, BagsOfBothFormats)
{
    ToxmodScript modifier;
    modifier.SetScript({"var x: Integer;", "begin", "  x := 1;", "end."});
    const std::string bag = WriteObjectToString(modifier);
    ToxmodScript loaded;
    ReadObjectFromString(bag, loaded);
    EXPECT_EQ(loaded.GetScriptLines(), modifier.GetScriptLines());
    EXPECT_EQ(WriteObjectToString(loaded), bag);

    const std::vector<std::string> oldLines{"begin", "end."};
    // A format 1 bag has one more field, Flag, after the lines. The load must get past it, and the
    // lines must replace the four already in the object.
    const std::string format1 = ModifierBag("oxmodScript", 1, [&](TBagWriter& w) {
        w.WriteStrings(oldLines, "Script");
        w.WriteBoolean(true, "Flag");
    });
    ReadObjectFromString(format1, loaded);
    EXPECT_EQ(loaded.GetScriptLines(), oldLines);
    // Format 3 is refused as newer even though its fields could be read.
    const std::string format3 =
        ModifierBag("oxmodScript", 3, [&](TBagWriter& w) { w.WriteStrings(oldLines, "Script"); });
    EXPECT_EQ(MessageOf([&] { ReadObjectFromString(format3, loaded); }), kNewerFormat);
}

TEST(ScriptEngine, FoundByNameAndChecked)
{
    EXPECT_TRUE(
        ToxScriptVM::FindClass("oxPascalScriptVM").InheritsFrom(ToxScriptVM::StaticClass()));
    EXPECT_EQ(MessageOf([] { ToxScriptVM::FindClass("oxNoSuchVM"); }),
              "Can't find class \"oxNoSuchVM\".");
    // This name is registered but is no script engine, so it fails with a different message from
    // the unknown name above.
    EXPECT_THAT(MessageOf([] { ToxScriptVM::FindClass("oxmodScript"); }),
                testing::HasSubstr("Can't convert class \"oxmodScript\""));
}

}  // namespace
