/*
 * Checks what questions of different kinds share: default values, the weight and label rules,
 * change notifications, saving and loading, copying and the values registered for a kind. Probe
 * classes stand for real question kinds, and MakeFullQuestion supplies a question whose known
 * values return as literals in the bag, copy and Clear tests. ProbeBag and BagWithForeignPart
 * write bags by hand, field by field in the order the loader reads them, so that older layouts and
 * wrong class names can be fed to it. Errors are compared by message text, and a counting observer
 * shows how many notifications an operation sends.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string_view>

#include "mod/oxelBase/tests/ChoiceKit.h"
#include "mod/oxelBase/tests/OxelBaseTestSupport.h"
#include "mod/oxelBase/tests/QuestionProbe.h"
#include "tech/bag/Bag.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "testing/ExceptionMessage.h"

using choicekit::kNewerFormat;

namespace {

// One text for three ways in: SetPoints, StrToPoints and loading a bag must all refuse a bad
// weight with this message.
const char kWeightError[] = "Вес вопроса должен быть в пределах от 1 до 1000.";

const TMetaClass* ModelClass(const TQuestion& q)
{
    // Classes are compared by the address of their class object. A question without a model gives
    // nullptr, which the tables below use for "no model".
    return q.GetEvaluationModel() ? &q.GetEvaluationModel()->ClassType() : nullptr;
}

// A question filled with everything that a bag can carry.
std::unique_ptr<TProbeQuestion> MakeFullQuestion()
{
    // The probe comes with content of its own: the tests below rely on its four items and its
    // answer mapping {0, 1, 2, 0}.
    std::unique_ptr<TProbeQuestion> q = MakeProbeQuestion();
    q->SetPoints(17);
    q->GetModifiers().Add(std::make_unique<ToxmodProbeLabel>("из_раздела"));
    q->GetModifiers().Add(std::make_unique<ToxmodProbeWeight>());
    q->SetEvaluationModel(std::make_unique<TevmLax>());
    // Too large for 32 bits and negative, so a tag cut to 32 bits or read without its sign would
    // not compare equal.
    q->SetTag(-1234567890123LL);
    q->SetDisabled(true);
    // "Алгебра" stands twice on purpose: the list keeps repeated labels, and saving must not merge
    // them.
    q->SetLabels({"Алгебра", "x2", "Алгебра"});
    return q;
}

TEST(Question, NewQuestionHasTheKindsDefaults)
{
    struct Row {
        // A factory instead of a ready object, so that a row can construct its question directly
        // or have it made by class name.
        std::function<std::unique_ptr<TQuestion>()> make;
        const TMetaClass* model;
    };
    const Row rows[] = {
        {[] { return std::make_unique<TProbeQuestion>(); }, &TevmDichotomic::StaticClass()},
        {[] { return TQuestion::CreateInstanceOf("LaxProbeQuestion"); }, &TevmLax::StaticClass()},
        {[] { return std::make_unique<TBareProbeQuestion>(); }, nullptr},
    };
    for (const Row& row : rows) {
        std::unique_ptr<TQuestion> q = row.make();
        SCOPED_TRACE(q->ClassName());
        // Apart from the model, the defaults are the same for the three kinds; a kind that names
        // no default model starts with none.
        EXPECT_EQ(q->GetPoints(), 1);
        EXPECT_EQ(q->GetLabelCount(), 0);
        EXPECT_EQ(q->GetTag(), 0);
        EXPECT_FALSE(q->GetDisabled());
        EXPECT_EQ(q->GetModifiers().GetModifierCount(), 0);
        EXPECT_EQ(q->GetSection(), nullptr);
        EXPECT_EQ(&q->GetState().ClassType(), &TProbeQuestionState::StaticClass());
        EXPECT_EQ(ModelClass(*q), row.model);
    }
}

TEST(Question, WeightIsCheckedAndNotifiesOnlyOnChange)
{
    TProbeQuestion q;
    CountingObserver obs;
    q.AddObserver(obs);
    // 0 and 1001 are the nearest values outside the range 1 to 1000.
    for (const int32_t bad : {0, 1001, -5}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(MessageOf([&] { q.SetPoints(bad); }), kWeightError);
        // A refused value leaves the weight as it was.
        EXPECT_EQ(q.GetPoints(), 1);
    }
    // 1 is already the weight of a new question, so this is no change and the observer stays
    // silent.
    q.SetPoints(1);
    EXPECT_EQ(obs.calls, 0);
    q.SetPoints(1000);
    EXPECT_EQ(q.GetPoints(), 1000);
    EXPECT_EQ(obs.calls, 1);
    EXPECT_EQ(TQuestion::GetMaxPoints(), 1000);

    EXPECT_EQ(TQuestion::StrToPoints("7"), 7);
    EXPECT_EQ(TQuestion::StrToPoints("1000"), 1000);
    // The whole string has to be a number in range: a leading space or a fraction is refused, and
    // so is a number too big for 32 bits. All give the range message, not a separate one for bad
    // syntax.
    for (const char* bad : {"0", "1001", "", "abc", " 5", "5.0", "99999999999"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(MessageOf([&] { TQuestion::StrToPoints(bad); }), kWeightError);
    }
}

TEST(Question, LabelRule)
{
    for (const char* good : {"метка", "Ёлка_2", "x", "a.b", "км/ч", "№5"})
        EXPECT_TRUE(IsValidLabel(good)) << good;
    // The empty label is refused although it has no forbidden character. "\x1F" and a line feed at
    // the very end count like a space between words.
    for (const char* bad : {"", "две метки", "таб\tулятор", "a-b", "(a", "a)", "a*", "a?", "a|b",
                            "\x1F", "конец\n"}) {
        EXPECT_FALSE(IsValidLabel(bad)) << bad;
        // The message quotes the label unchanged, control characters included.
        EXPECT_EQ(MessageOf([&] { CheckValidLabel(bad); }),
                  std::string("Недопустимая метка вопроса: \"") + bad + "\".");
    }
}

// What a label editor checks as the user types: every character of code 0..32 and the six
// operators; anything else, Cyrillic and other punctuation included, is fine.
TEST(Question, InvalidLabelCharacters)
{
    for (char32_t c = 0; c <= 32; ++c)
        EXPECT_TRUE(IsInvalidLabelChar(c)) << static_cast<int>(c);
    for (char32_t c : std::u32string_view(U"()*-?|"))
        EXPECT_TRUE(IsInvalidLabelChar(c)) << static_cast<int>(c);
    // The no-break space, the line separator and code 0x7F are allowed: apart from the six
    // operators only codes up to 32 are refused, not whatever looks like a blank.
    for (char32_t c : {U'a', U'Z', U'0', U'_', U'.', U'/', U'!', U'+', U'[', U'~', U'\x7F', U'Ё',
                       U'я', U'№', U'\xA0', U'\x2028'})
        EXPECT_FALSE(IsInvalidLabelChar(c)) << static_cast<int>(c);
}

TEST(Question, LabelsAreLookedUpWithoutCase)
{
    TProbeQuestion q;
    CountingObserver obs;
    q.AddObserver(obs);
    q.AddLabel("ГЕОМЕТРИЯ");
    q.AddLabel("Ёж");
    q.AddLabel("геометрия");  // the same label twice is kept
    EXPECT_EQ(obs.calls, 3);
    EXPECT_EQ(q.GetLabelCount(), 3);
    // Case is ignored for Cyrillic too, "Ё" included, though the labels are stored as they were
    // typed.
    EXPECT_TRUE(q.HasLabel("геометрия"));
    EXPECT_TRUE(q.HasLabel("ёж"));
    // Labels 0 and 2 both match; the lower index is returned.
    EXPECT_EQ(q.IndexOfLabel("Геометрия"), 0);
    EXPECT_EQ(q.IndexOfLabel("алгебра"), -1);
    EXPECT_EQ(q.GetLabel(1), "Ёж");
    // With three labels the last valid index is 2, so 3 is the first one out of range.
    EXPECT_EQ(MessageOf([&] { q.GetLabel(3); }), "Bad question label index 3 (count=3).");
    EXPECT_EQ(MessageOf([&] { q.DeleteLabel(-1); }), "Bad question label index -1 (count=3).");
    EXPECT_EQ(MessageOf([&] { q.AddLabel("a b"); }), "Недопустимая метка вопроса: \"a b\".");

    // This removes "ГЕОМЕТРИЯ" at index 0, which is equal without case, and leaves the exactly
    // equal label at index 2.
    q.RemoveLabel("геометрия");  // the first equal one
    EXPECT_EQ(q.GetLabelList(), (std::vector<std::string>{"Ёж", "геометрия"}));
    q.RemoveLabel("нет такой");
    std::vector<std::string> list{"до"};
    // GetLabels appends to the caller's list and does not clear it, so "до" stays in front.
    q.GetLabels(list);
    EXPECT_EQ(list, (std::vector<std::string>{"до", "Ёж", "геометрия"}));

    // SetLabels checks every label before it changes anything.
    obs.calls = 0;
    // The first label is valid and only the second is bad. If labels were stored while being
    // checked, the old list would already be lost when the error comes.
    EXPECT_THAT(MessageOf([&] {
                    q.SetLabels({"хорошая", "плохая метка"});
                }),
                testing::HasSubstr("плохая метка"));
    EXPECT_EQ(q.GetLabelCount(), 2);
    q.SetLabels({"Ёж", "геометрия"});
    // Still 0 after both the refused list and the list equal to the present one.
    EXPECT_EQ(obs.calls, 0);
    // Lookup ignores case, but the test for a change does not; otherwise correcting the case of a
    // label would be lost without notice.
    q.SetLabels({"ёж", "геометрия"});  // differs in case: a change
    EXPECT_EQ(obs.calls, 1);
    q.ClearLabels();
    // The list is already empty here, so only the first of the two calls notifies: 1 becomes 2.
    q.ClearLabels();
    EXPECT_EQ(obs.calls, 2);
    EXPECT_EQ(q.GetLabelCount(), 0);
}

TEST(Question, ChangesInsideItsPartsMarkTheQuestionChanged)
{
    std::unique_ptr<TProbeQuestion> q = MakeProbeQuestion();
    CountingObserver obs;
    q->AddObserver(obs);
    // The version is compared only as greater than before; the exact step is not part of the rule.
    const uint64_t v0 = q->GetVersion();

    q->SetRightMapping({0, 0, 0, 0});
    EXPECT_EQ(obs.calls, 1);
    q->GetModifiers().Add(std::make_unique<ToxmodProbeLabel>());
    EXPECT_EQ(obs.calls, 2);
    q->SetEvaluationModel(std::make_unique<TevmLax>());
    EXPECT_EQ(obs.calls, 3);
    // Called on the model itself, not through a setter of the question: the question has to
    // observe the model it holds and pass the change on.
    q->GetEvaluationModel()->Changed();
    EXPECT_EQ(obs.calls, 4);
    EXPECT_GT(q->GetVersion(), v0);

    // The model already held, an unchanged tag or flag: nothing.
    q->SetEvaluationModel(std::unique_ptr<TEvaluationModel>(q->GetEvaluationModel()));
    q->SetTag(0);
    q->SetDisabled(false);
    EXPECT_EQ(obs.calls, 4);
    ASSERT_NE(q->GetEvaluationModel(), nullptr);

    // A replaced model is no longer observed.
    TEvaluationModel* old = q->GetEvaluationModel();
    // The copy is made while the question still holds the model. It is a separate object, so it
    // can be put in after the model is removed; the removal and the new model notify once each, 4
    // to 5 to 6.
    auto keep = old->Clone();
    q->SetEvaluationModel(nullptr);
    EXPECT_EQ(obs.calls, 5);
    q->SetEvaluationModel(std::move(keep));
    EXPECT_EQ(obs.calls, 6);
}

TEST(Question, BagHasTheBaseFieldsInOrder)
{
    std::unique_ptr<TProbeQuestion> q = MakeFullQuestion();
    const std::string bag = WriteObjectToString(*q);
    // The reader works on the raw bytes, without the question's own loading code, so a matching
    // mistake in saving and loading would still show here.
    TFastStringStream s(bag);
    TBagReader r(s, static_cast<int32_t>(bag.size()));
    EXPECT_EQ(r.FormatName(), "ProbeQuestion");
    EXPECT_EQ(r.ReadFormat(), 7);
    EXPECT_EQ(r.ReadInteger(), 17);
    {
        // The reader of the inner bag lives in its own block, so it is committed and gone before
        // the outer bag is read further. The state's fields are not read, yet the next outer read
        // must land on the modifiers.
        std::unique_ptr<TBagReader> state = r.ReadObject();
        EXPECT_EQ(state->FormatName(), "ProbeQuestionState");
        state->Commit();
    }
    {
        std::unique_ptr<TBagReader> mods = r.ReadObject();
        EXPECT_EQ(mods->FormatName(), "oxModifierList");
        EXPECT_EQ(mods->ReadFormat(), 1);
        // The number of modifiers; MakeFullQuestion adds two.
        EXPECT_EQ(mods->ReadInteger(), 2);
        mods->Commit();
    }
    // The flag that a model follows. It is what lets a bag say "no model" instead of leaving the
    // loader to use the kind's default.
    EXPECT_TRUE(r.ReadBoolean());
    {
        std::unique_ptr<TBagReader> model = r.ReadObject();
        EXPECT_EQ(model->FormatName(), "evmLax");
        model->Commit();
    }
    EXPECT_EQ(r.ReadInt64(), -1234567890123LL);
    EXPECT_TRUE(r.ReadBoolean());
    std::vector<std::string> labels;
    r.ReadStrings(labels);
    EXPECT_EQ(labels, (std::vector<std::string>{"Алгебра", "x2", "Алгебра"}));
    // The kind numbers its part separately from the 7 of the common part, so either layout can
    // change without the other.
    EXPECT_EQ(r.ReadFormat(), 1);  // the kind's part follows
}

TEST(Question, SavesAndLoadsEverything)
{
    std::unique_ptr<TProbeQuestion> q = MakeFullQuestion();
    const std::string bag = WriteObjectToString(*q);

    TFastStringStream s(bag);
    // The class is taken from the name in the bag; the caller gets the base type, hence the cast
    // below.
    std::unique_ptr<TQuestion> loaded =
        TQuestion::CreateFromStream(s, static_cast<int32_t>(bag.size()));
    auto* probe = dynamic_cast<TProbeQuestion*>(loaded.get());
    ASSERT_NE(probe, nullptr);
    // Writing the loaded question again must give the same bytes, which covers each saved field at
    // once. The checks below state the values one by one.
    EXPECT_EQ(WriteObjectToString(*loaded), bag);
    EXPECT_EQ(probe->GetPoints(), 17);
    EXPECT_EQ(probe->GetModifiers().GetModifierCount(), 2);
    EXPECT_EQ(ModelClass(*probe), &TevmLax::StaticClass());
    EXPECT_EQ(probe->GetTag(), -1234567890123LL);
    EXPECT_TRUE(probe->GetDisabled());
    EXPECT_EQ(probe->GetLabelCount(), 3);
    EXPECT_EQ(probe->RightAnswer().GetMapping(), (TIntegerArray{0, 1, 2, 0}));
    EXPECT_EQ(probe->GetItems().size(), 4u);

    // Without a model the question stays without one.
    q->SetEvaluationModel(nullptr);
    std::unique_ptr<TQuestion> copy = q->Clone();
    EXPECT_EQ(copy->GetEvaluationModel(), nullptr);
    EXPECT_TRUE(SameStorableObjects(*copy, *q));
}

TEST(Question, LoadingNotifiesOnce)
{
    std::unique_ptr<TProbeQuestion> source = MakeFullQuestion();
    TProbeQuestion q;
    CountingObserver obs;
    q.AddObserver(obs);
    // Assign replaces the weight, modifiers, model, labels and more. Several of these notify when
    // set alone, but the observer must see a single call after the whole copy.
    q.Assign(*source);
    EXPECT_EQ(obs.calls, 1);
    EXPECT_TRUE(SameStorableObjects(q, *source));
}

// The layout of older programs: what each format held, in order.
std::string ProbeBag(uint16_t version, int32_t points, const std::vector<std::string>& labels = {})
{
    TFastMemoryStream s;
    TBagWriter w(s, "ProbeQuestion");
    w.WriteFormat(version);
    w.WriteInteger(points, "Points");
    // Formats 1 to 5 have one more nested object between the weight and the state. The loader has
    // to step over it, or it would take this object for the state.
    if (version <= 5) {
        std::unique_ptr<TBagWriter> old = w.WriteObject("Obsolete", "Obsolete");
        old->WriteFormat(3);
        old->WriteString("забытое поле", "Note");
        old->Commit();
    }
    TProbeQuestionState state;
    state.SetMapping({2, 1, 0});
    w.WriteStorable(state, "State");
    // The fields build up by format: modifiers from 2, the model from 3, the tag from 4, the
    // disabled flag from 5, labels from 7. Format 6 adds nothing and only drops the obsolete
    // object. Bags have no other sign of what is present, so these limits must agree with the
    // loader's.
    if (version >= 2) {
        ToxModifierList mods;
        mods.Add(std::make_unique<ToxmodProbeLabel>("старая"));
        w.WriteStorable(mods, "Modifiers");
    }
    if (version >= 3) {
        // The flag goes directly before the model, as the loader expects.
        w.WriteBoolean(true, "evmPresent");
        w.WriteStorable(TevmLax(), "EvaluationModel");
    }
    if (version >= 4)
        w.WriteInt64(99, "Tag");
    if (version >= 5)
        w.WriteBoolean(true, "Disabled");
    // Without labels from the caller one is written, which is the count of 1 expected for format 7
    // in the upgrade test. Below format 7 the argument has no effect.
    if (version >= 7)
        w.WriteStrings(labels.empty() ? std::vector<std::string>{"новая"} : labels, "Labels");
    // From here on the probe kind's own part, the same for each version, with its own format
    // number.
    w.WriteFormat(1);
    w.WriteString("Тело", "Body");
    w.WriteStrings({"a", "b", "c"}, "Items");
    w.WriteInteger(3, "PlaceCount");
    w.Commit();
    return s.ToString();
}

TEST(Question, OlderFormatsAreUpgraded)
{
    struct Row {
        uint16_t version;
        int modifiers;
        const TMetaClass* model;
        int64_t tag;
        bool disabled;
        int labels;
    };
    // What each format lacks gets its default: no modifiers (1), the kind's default model
    // (1..2), code 0 (1..3), enabled (1..4), no labels (1..6).
    const Row rows[] = {
        {1, 0, &TevmDichotomic::StaticClass(), 0, false, 0},
        {2, 1, &TevmDichotomic::StaticClass(), 0, false, 0},
        {3, 1, &TevmLax::StaticClass(), 0, false, 0},
        {4, 1, &TevmLax::StaticClass(), 99, false, 0},
        {5, 1, &TevmLax::StaticClass(), 99, true, 0},
        {6, 1, &TevmLax::StaticClass(), 99, true, 0},
        {7, 1, &TevmLax::StaticClass(), 99, true, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.version);
        // Loaded over a question that holds other values, so defaults must be set, not kept.
        std::unique_ptr<TProbeQuestion> q = MakeFullQuestion();
        // A third modifier, so the old count matches no row: the bags bring 0 or 1.
        q->GetModifiers().Add(std::make_unique<ToxmodProbeRebuild>());
        // MakeFullQuestion gives the lax model, which rows 3 to 7 also expect. With another class
        // in its place, a model left over from before can't pass for a loaded one.
        q->SetEvaluationModel(std::make_unique<TevmProbe>());
        ReadObjectFromString(ProbeBag(row.version, 5), *q);
        EXPECT_EQ(q->GetPoints(), 5);
        EXPECT_EQ(q->RightAnswer().GetMapping(), (TIntegerArray{2, 1, 0}));
        EXPECT_EQ(q->GetModifiers().GetModifierCount(), row.modifiers);
        EXPECT_EQ(ModelClass(*q), row.model);
        // The question held another tag, was disabled and had three labels before loading, so a 0,
        // false or 0 in the row can only come from a default being set.
        EXPECT_EQ(q->GetTag(), row.tag);
        EXPECT_EQ(q->GetDisabled(), row.disabled);
        EXPECT_EQ(q->GetLabelCount(), row.labels);
        EXPECT_EQ(q->GetBody(), "Тело");
    }
    TProbeQuestion q;
    // ProbeBag lays format 8 out like 7; only the number is newer, and that alone must make the
    // loader refuse the bag.
    EXPECT_EQ(MessageOf([&] { ReadObjectFromString(ProbeBag(8, 5), q); }), kNewerFormat);
    // Values are read through their checks.
    EXPECT_EQ(MessageOf([&] { ReadObjectFromString(ProbeBag(7, 1001), q); }), kWeightError);
    // The weight 1 is valid here, so loading gets as far as the labels, where "|" is one of the
    // forbidden operators.
    EXPECT_EQ(MessageOf([&] { ReadObjectFromString(ProbeBag(7, 1, {"a|b"}), q); }),
              "Недопустимая метка вопроса: \"a|b\".");
}

// Replaces the nested bag that follows the weight by one named formatName.
std::string BagWithForeignPart(bool inModelSlot, const std::string& formatName)
{
    // The layout is that of format 7. inModelSlot chooses whether the state or the model gets the
    // name formatName; the other slot gets a class that belongs there.
    TFastMemoryStream s;
    TBagWriter w(s, "ProbeQuestion");
    w.WriteFormat(7);
    w.WriteInteger(1, "Points");
    // Two format numbers and no fields are enough, since the name is to be refused before any of
    // the contents matter.
    auto nested = [&](const std::string& name, const char* element) {
        std::unique_ptr<TBagWriter> n = w.WriteObject(name, element);
        n->WriteFormat(1);
        n->WriteFormat(1);
        n->Commit();
    };
    if (inModelSlot)
        w.WriteStorable(TProbeQuestionState(), "State");
    else
        nested(formatName, "State");
    w.WriteStorable(ToxModifierList(), "Modifiers");
    w.WriteBoolean(true, "evmPresent");
    nested(inModelSlot ? formatName : "evmLax", "EvaluationModel");
    // The remaining values are neutral and valid, so the class name is the only reason left for an
    // error.
    w.WriteInt64(0, "Tag");
    w.WriteBoolean(false, "Disabled");
    w.WriteStrings({}, "Labels");
    w.WriteFormat(1);
    w.WriteString("", "Body");
    w.WriteStrings({}, "Items");
    w.WriteInteger(0, "PlaceCount");
    w.Commit();
    return s.ToString();
}

TEST(Question, ClassesNamedByBagsAreCheckedBeforeConstruction)
{
    struct Row {
        bool modelSlot;
        const char* name;
        const char* error;
    };
    // "ProbeTrap" can be found but fits neither slot. "QuestionState" is the base itself and can't
    // be found by name. "ProbeQuestionState" would be right as the state but is wrong as the
    // model, so the check depends on the slot and not only on the class being known.
    const Row rows[] = {
        {false, "ProbeTrap", "Can't convert class \"ProbeTrap\" to \"ProbeQuestionState\"."},
        {false, "QuestionState", "Can't find class \"QuestionState\"."},
        {true, "ProbeTrap", "Can't convert class \"ProbeTrap\" to \"EvaluationModel\"."},
        {true, "ProbeQuestionState", "Can't convert class"},
        {true, "NoSuchModel", "Can't find class \"NoSuchModel\"."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The counter is shared by the whole program run, so the test compares it with its value
        // just before loading and not with zero.
        const int before = TProbeTrap::Constructed;
        TProbeQuestion q;
        EXPECT_THAT(MessageOf([&] {
                        ReadObjectFromString(BagWithForeignPart(row.modelSlot, row.name), q);
                    }),
                    testing::HasSubstr(row.error));
        // An unchanged counter shows that the class was checked before its constructor ran;
        // creating the object first and casting it afterwards would give an error too, but would
        // raise the counter.
        EXPECT_EQ(TProbeTrap::Constructed, before);
    }
    // The whole question, too.
    TProbeTrap trap;
    const std::string bag = WriteObjectToString(trap);
    // Taken after the trap above was made and written, so that only objects created by the loading
    // call could change it.
    const int before = TProbeTrap::Constructed;
    TFastStringStream s(bag);
    EXPECT_THAT(
        MessageOf([&] { TQuestion::CreateFromStream(s, static_cast<int32_t>(bag.size())); }),
        testing::HasSubstr("Can't convert class \"ProbeTrap\""));
    EXPECT_EQ(TProbeTrap::Constructed, before);
    // A class that can be found by name but is no question, whereas the name "Question" below
    // can't be found at all.
    EXPECT_THAT(MessageOf([] { TQuestion::CreateInstanceOf("evmLax"); }),
                testing::HasSubstr("Can't convert class"));
    EXPECT_THAT(MessageOf([] { TQuestion::CreateInstanceOf("Question"); }),
                testing::HasSubstr("Can't find class"));
}

TEST(Question, ClearStripsTheQuestion)
{
    std::unique_ptr<TProbeQuestion> q = MakeFullQuestion();
    CountingObserver obs;
    q->AddObserver(obs);
    q->Clear();
    // Several parts are emptied, but the observer gets one call.
    EXPECT_EQ(obs.calls, 1);
    EXPECT_EQ(q->GetModifiers().GetModifierCount(), 0);
    EXPECT_EQ(q->GetLabelCount(), 0);
    EXPECT_EQ(q->GetTag(), 0);
    EXPECT_FALSE(q->GetDisabled());
    // No model at all, and not the kind's default that a new question starts with.
    EXPECT_EQ(q->GetEvaluationModel(), nullptr);
    EXPECT_TRUE(q->RightAnswer().GetMapping().empty());
    EXPECT_EQ(q->GetPoints(), 17);  // the weight is the caller's business
    // The items are the kind's content and stay; only the answer given for them is emptied.
    EXPECT_EQ(q->GetItems().size(), 4u);
}

TEST(Question, CopiesKeepTheSection)
{
    // The section is declared before the question, so it is destroyed after it and the pointer set
    // below stays valid for the question's whole life.
    TProbeSection section;
    std::unique_ptr<TProbeQuestion> q = MakeFullQuestion();
    q->SetSection(&section);
    std::unique_ptr<TQuestion> copy = q->Clone();
    // The clone belongs to no section, though its source does. The comparison below still finds
    // them equal, so the link is not part of what is compared.
    EXPECT_EQ(copy->GetSectionLink(), nullptr);
    EXPECT_TRUE(SameStorableObjects(*copy, *q));

    TProbeSection other;
    TProbeQuestion target;
    target.SetSection(&other);
    target.Assign(*q);
    // Assign copies the contents and leaves the target in the section where it was.
    EXPECT_EQ(target.GetSectionLink(), &other);
    // Assign demands the same class on both sides; a question of another kind is refused by an
    // assertion.
    TLaxProbeQuestion lax;
    EXPECT_THROW(lax.Assign(*q), EAssertionFailed);
}

TEST(Question, RootSectionIsTheTopOfTheChain)
{
    TProbeSection root;
    // Each section gets its parent's address, which makes a chain of three with root on top.
    TProbeSection child(&root);
    TProbeSection grandchild(&child);
    TProbeQuestion q;
    EXPECT_EQ(q.GetRootSection(), nullptr);
    q.SetSection(&grandchild);
    EXPECT_EQ(q.GetSection(), grandchild.AsSection());
    // Two steps up from grandchild, past child.
    EXPECT_EQ(q.GetRootSection(), root.AsSection());
    q.SetSection(&root);
    // A section without a parent is its own root.
    EXPECT_EQ(q.GetRootSection(), root.AsSection());
}

TEST(Question, ReplaceTextCountsAndNotifiesOnce)
{
    std::unique_ptr<TProbeQuestion> q = MakeProbeQuestion();
    CountingObserver obs;
    q->AddObserver(obs);
    // One place in the text and one in item 2 are replaced: the result adds up both, while the
    // observer gets one call for the whole operation.
    EXPECT_EQ(q->ReplaceText("$(x)", "7"), 2);
    EXPECT_EQ(obs.calls, 1);
    EXPECT_EQ(q->GetText(), "Разложите 7 по местам");
    EXPECT_EQ(q->GetItems()[2], "7");
    // Nothing is found, so nothing changes and the observer is not called.
    EXPECT_EQ(q->ReplaceText("$(y)", "8"), 0);
    EXPECT_EQ(obs.calls, 1);
}

TEST(Question, KindValuesComeFromTheRegistry)
{
    const TMetaClass& probe = TProbeQuestion::StaticClass();
    EXPECT_EQ(TQuestion::GetEditorFormClassName(probe), "ProbeQuestionEditForm");
    EXPECT_EQ(TQuestion::GetViewerFormClassName(probe), "ProbeQuestionViewForm");
    EXPECT_EQ(TQuestion::GetKindValue(probe, "TypeLabel"), "Проба");
    // A value that the kind did not register gives an empty string and no error.
    EXPECT_EQ(TQuestion::GetKindValue(TBareProbeQuestion::StaticClass(), "Title"), "");

    TProbeQuestion q;
    EXPECT_TRUE(q.SupportsEvaluationModel("evmLax"));
    // Model names are compared without case. An empty name is not supported, and neither is any
    // model tried on a kind that lists none.
    EXPECT_TRUE(q.SupportsEvaluationModel("EVMDICHOTOMIC"));
    EXPECT_FALSE(q.SupportsEvaluationModel("evmProbe"));
    EXPECT_FALSE(q.SupportsEvaluationModel(""));
    TLaxProbeQuestion lax;
    EXPECT_TRUE(lax.SupportsEvaluationModel("evmlax"));
    EXPECT_FALSE(lax.SupportsEvaluationModel("evmDichotomic"));
    EXPECT_FALSE(TBareProbeQuestion().SupportsEvaluationModel("evmLax"));
}

TEST(QuestionState, CopiesClearsAndChecksItsClass)
{
    TProbeQuestionState state;
    state.SetMapping({1, -1, 0});
    std::unique_ptr<TQuestionState> copy = state.Clone();
    // The cast relies on Clone giving an object of the source's class and not just the base.
    EXPECT_EQ(static_cast<TProbeQuestionState&>(*copy).GetMapping(), state.GetMapping());
    CountingObserver obs;
    copy->AddObserver(obs);
    copy->Clear();
    EXPECT_EQ(obs.calls, 1);
    // Only the copy is emptied. The original keeps its mapping, from which the copy is filled
    // again below.
    EXPECT_TRUE(static_cast<TProbeQuestionState&>(*copy).GetMapping().empty());
    copy->Assign(state);
    EXPECT_EQ(static_cast<TProbeQuestionState&>(*copy).GetMapping(), state.GetMapping());
    TQuestionState plain;
    // The target is the base class and the source a derived one: related classes are not enough,
    // they must be the same.
    EXPECT_THROW(plain.Assign(state), EAssertionFailed);

    // Created by name, from a bag and from a stream, each checked against the base.
    EXPECT_NE(dynamic_cast<TProbeQuestionState*>(
                  TQuestionState::CreateInstanceOf("ProbeQuestionState").get()),
              nullptr);
    EXPECT_THAT(MessageOf([] { TQuestionState::CreateInstanceOf("evmLax"); }),
                testing::HasSubstr("Can't convert class"));
    const std::string bag = WriteObjectToString(state);
    TFastStringStream s(bag);
    std::unique_ptr<TQuestionState> read =
        TQuestionState::CreateFromStream(s, static_cast<int32_t>(bag.size()));
    EXPECT_TRUE(SameStorableObjects(*read, state));

    // Two objects one after the other in one bag, a state and then a foreign class, so that the
    // same reader meets the good one first and the bad one second.
    TFastMemoryStream outer;
    {
        TBagWriter w(outer, "Outer");
        w.WriteStorable(state, "A");
        w.WriteStorable(TProbeTrap(), "B");
        w.Commit();
    }
    // The stream stands at its end after writing and has to go back before the reader starts.
    outer.SetPosition(0);
    TBagReader r(outer, static_cast<int32_t>(outer.Size()));
    // With the type given, the result comes back as that class and needs no cast.
    std::unique_ptr<TProbeQuestionState> typed =
        TQuestionState::CreateFromBag<TProbeQuestionState>(r);
    EXPECT_EQ(typed->GetMapping(), state.GetMapping());
    // Read after the trap written above was constructed, so that only CreateFromBag could still
    // change it.
    const int before = TProbeTrap::Constructed;
    // The reader now stands at "B". Without a type the object is checked against the base class,
    // which the trap does not derive from.
    EXPECT_THAT(MessageOf([&] { TQuestionState::CreateFromBag(r); }),
                testing::HasSubstr("Can't convert class"));
    EXPECT_EQ(TProbeTrap::Constructed, before);
}

}  // namespace
