/*
 * Checks how modifiers change a question and leave behind alterants that can repeat the change.
 * Spawning copies the stored question, runs the kind's own step, then the question's modifiers,
 * its section's and those of the sections above, and records what they did in one alterant list in
 * that order. Applying that list to a fresh clone must give the same bytes without a random draw.
 * The list tests pin the index checks, ownership, change notices and stored form that replay
 * depends on.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "mod/oxelBase/tests/ChoiceKit.h"
#include "mod/oxelBase/tests/OxelBaseTestSupport.h"
#include "mod/oxelBase/tests/QuestionProbe.h"
#include "tech/bag/Bag.h"
#include "tech/crypt/SecureRandom.h"
#include "testing/ExceptionMessage.h"
#include "testing/NoRandomAllowed.h"

using choicekit::kNewerFormat;

namespace {

// Seeds the generator with a text made from n, so a test repeats its draws from run to run while
// different n give different sequences. It has to be called before the spawn whose draws it should
// fix.
void SeedSpawning(int n)
{
    const std::string seed = Format("seed %d for spawning", n);
    SecureRandomSeedForTesting(seed.data(), static_cast<int32_t>(seed.size()));
}

// ---- lists

TEST(ModifierList, IndexesAreChecked)
{
    ToxModifierList list;
    list.Add(std::make_unique<ToxmodProbeLabel>("a"));
    list.Add(std::make_unique<ToxmodProbeLabel>("b"));
    struct Row {
        std::function<void()> call;
        const char* expected;
    };
    // With two entries the valid indexes are 0 and 1, so 2 is the first one refused. Move checks
    // its source and its target: Move(5, 0) names 5 and Move(0, 2) names 2, so a target equal to
    // the count does not mean "append".
    const Row rows[] = {
        {[&] { list.GetModifiers(2); }, "Bad modifier index 2 (count = 2)."},
        {[&] { list.GetModifiers(-1); }, "Bad modifier index -1 (count = 2)."},
        {[&] { list.Delete(2); }, "Bad modifier index 2 (count = 2)."},
        {[&] { list.Move(5, 0); }, "Bad modifier index 5 (count = 2)."},
        {[&] { list.Move(0, 2); }, "Bad modifier index 2 (count = 2)."},
    };
    for (const Row& row : rows)
        EXPECT_EQ(MessageOf(row.call), row.expected);
    EXPECT_EQ(list.GetModifierCount(), 2);
}

TEST(ModifierList, OwnsObservesMovesAndDeletes)
{
    ToxModifierList list;
    CountingObserver obs;
    list.AddObserver(obs);
    ToxModifier& a = list.Add(std::make_unique<ToxmodProbeLabel>("a"));
    ToxModifier& b = list.Add(std::make_unique<ToxmodProbeWeight>());
    ToxModifier& c = list.Add(std::make_unique<ToxmodProbeLabel>("c"));
    EXPECT_EQ(obs.calls, 3);
    b.Changed();  // a change inside a modifier marks the list
    EXPECT_EQ(obs.calls, 4);

    // The second argument is the final position: a, b, c becomes b, c, a. The move counts as one
    // change, taking the observer from 4 calls to 5.
    list.Move(0, 2);
    EXPECT_EQ(list.IndexOf(&b), 0);
    EXPECT_EQ(list.IndexOf(&c), 1);
    EXPECT_EQ(list.IndexOf(&a), 2);
    EXPECT_EQ(obs.calls, 5);
    ToxmodProbeLabel stranger;
    // A modifier that was not added gives -1 instead of an error.
    EXPECT_EQ(list.IndexOf(&stranger), -1);

    list.Delete(0);
    EXPECT_EQ(list.GetModifierCount(), 2);
    EXPECT_EQ(&list.GetModifiers(0), &c);
    EXPECT_EQ(obs.calls, 6);
    // The first Clear empties the list and notifies; the second finds it empty and stays silent,
    // so the count goes from 6 to 7 and not to 8.
    list.Clear();
    list.Clear();
    EXPECT_EQ(obs.calls, 7);
    EXPECT_EQ(list.GetModifierCount(), 0);
}

TEST(ModifierList, SavesAndLoadsInOrder)
{
    ToxModifierList list;
    list.Add(std::make_unique<ToxmodProbeLabel>("первая"));
    list.Add(std::make_unique<ToxmodProbeWeight>());
    list.Add(std::make_unique<ToxmodProbeLabel>("третья"));
    const std::string bag = WriteObjectToString(list);
    {
        // The bag is read by hand here, which pins the layout itself: a format word, the count,
        // then the elements under their class names. A round trip alone would also pass if writer
        // and reader changed together.
        TFastStringStream s(bag);
        TBagReader r(s, static_cast<int32_t>(bag.size()));
        EXPECT_EQ(r.FormatName(), "oxModifierList");
        EXPECT_EQ(r.ReadFormat(), 1);
        EXPECT_EQ(r.ReadInteger(), 3);
        for (const char* name : {"oxmodProbeLabel", "oxmodProbeWeight", "oxmodProbeLabel"}) {
            std::unique_ptr<TBagReader> item = r.ReadObject();
            EXPECT_EQ(item->FormatName(), name);
            EXPECT_EQ(item->ReadFormat(), 1);  // the modifier part comes first
            item->Commit();
        }
    }
    ToxModifierList loaded;
    loaded.Add(std::make_unique<ToxmodProbeRebuild>());  // replaced by the load
    CountingObserver obs;
    loaded.AddObserver(obs);
    ReadObjectFromString(bag, loaded);
    // The observer was attached after the first Add, so this one call stands for the whole load,
    // although one old element went and three new ones came.
    EXPECT_EQ(obs.calls, 1);
    EXPECT_EQ(WriteObjectToString(loaded), bag);
    EXPECT_EQ(static_cast<const ToxmodProbeLabel&>(loaded.GetModifiers(2)).Label, "третья");
    EXPECT_TRUE(SameStorableObjects(*list.Clone(), list));
}

// A list bag whose elements are given by name; each element is a bare modifier part.
std::string ListBag(const char* listName, uint16_t format, int32_t count,
                    const std::vector<std::string>& names)
{
    TFastMemoryStream s;
    TBagWriter w(s, listName);
    w.WriteFormat(format);
    // The count is written as given and need not agree with names, so a row can announce -1
    // elements, or 3 when one follows.
    w.WriteInteger(count, "Count");
    for (const std::string& name : names) {
        std::unique_ptr<TBagWriter> item = w.WriteObject(name, "Item");
        // One format word belongs to the modifier part and the next to the probe's own part, which
        // then holds the label.
        item->WriteFormat(1);
        item->WriteFormat(1);
        item->WriteString("x", "Label");
        item->Commit();
    }
    w.Commit();
    return s.ToString();
}

TEST(ModifierList, RefusesForeignClassesAndNewerFormats)
{
    struct Row {
        std::vector<std::string> names;
        int32_t count;
        const char* error;
        // Number of elements read before the failure. In the first row the label loads and the
        // alterant after it is refused, which leaves 1.
        int kept;
    };
    const Row rows[] = {
        {{"oxmodProbeLabel", "oxaltProbeLabel"},
         2,
         "Can't convert class \"oxaltProbeLabel\" to \"oxModifier\".",
         1},
        {{"oxmodProbeLabel", "ProbeTrap"}, 2, "Can't convert class \"ProbeTrap\"", 1},
        {{"NoSuchModifier"}, 1, "Can't find class \"NoSuchModifier\".", 0},
        {{}, -1, "Invalid modifier count: -1.", 0},
        {{"oxmodProbeLabel"}, 3, "Insufficient data", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.error);
        // An unchanged counter shows that a class of the wrong base is refused before an instance
        // is built, so a bag cannot run the constructor of an unrelated class.
        const int before = TProbeTrap::Constructed;
        ToxModifierList list;
        EXPECT_THAT(MessageOf([&] {
                        ReadObjectFromString(ListBag("oxModifierList", 1, row.count, row.names),
                                             list);
                    }),
                    testing::HasSubstr(row.error));
        EXPECT_EQ(list.GetModifierCount(), row.kept);  // what was read before stays
        EXPECT_EQ(TProbeTrap::Constructed, before);
    }
    ToxModifierList list;
    // The count is 0, so nothing but the format word 2 can cause the refusal.
    EXPECT_EQ(MessageOf([&] { ReadObjectFromString(ListBag("oxModifierList", 2, 0, {}), list); }),
              kNewerFormat);
    ToxAlterantList alterants;
    EXPECT_EQ(
        MessageOf([&] { ReadObjectFromString(ListBag("oxAlterantList", 2, 0, {}), alterants); }),
        kNewerFormat);
    EXPECT_THAT(MessageOf([&] {
                    ReadObjectFromString(ListBag("oxAlterantList", 1, 1, {"oxmodProbeLabel"}),
                                         alterants);
                }),
                testing::HasSubstr("Can't convert class \"oxmodProbeLabel\" to \"oxAlterant\"."));
}

TEST(Modifier, TitleAndEditorFromTheRegistry)
{
    EXPECT_EQ(ToxmodProbeLabel().GetTitle(), "Пробная метка");
    EXPECT_EQ(ToxmodProbeLabel().GetFormClassName(), "oxmodProbeLabelForm");
    EXPECT_EQ(ToxmodProbeWeight().GetFormClassName(), "");
    // A class without a registered title still gets a readable one, made of a placeholder and the
    // class name.
    EXPECT_EQ(ToxmodProbeUnregistered().GetTitle(),
              "<неизвестный модификатор> (oxmodProbeUnregistered)");
    EXPECT_NE(
        dynamic_cast<ToxmodProbeWeight*>(ToxModifier::CreateInstanceOf("oxmodProbeWeight").get()),
        nullptr);
    // Both families share one registry, so creating through one base has to refuse a class of the
    // other even though its name is known.
    EXPECT_THAT(MessageOf([] { ToxModifier::CreateInstanceOf("oxaltProbeWeight"); }),
                testing::HasSubstr("Can't convert class"));
    EXPECT_THAT(MessageOf([] { ToxAlterant::CreateInstanceOf("oxmodProbeWeight"); }),
                testing::HasSubstr("Can't convert class"));
    // The created instance is gone at the end of this statement; what gets compared is the address
    // of its class object.
    const TMetaClass* probe = &ToxAlterant::CreateInstanceOf("oxaltProbeWeight")->ClassType();
    EXPECT_EQ(probe, &ToxaltProbeWeight::StaticClass());
}

// ---- spawning

TEST(Spawning, QuestionWithoutModifiersSpawnsAnExactCopy)
{
    TBareProbeQuestion q;  // one item: the kind draws nothing
    q.SetItems({"единственный"});
    q.SetPlaceCount(1);
    q.SetRightMapping({0});
    ToxAlterantList alterants;
    std::unique_ptr<TQuestion> spawned = q.CreateSpawned(alterants);
    EXPECT_EQ(alterants.GetAlterantCount(), 0);
    EXPECT_TRUE(SameStorableObjects(*spawned, q));
    EXPECT_EQ(spawned->GetSectionLink(), nullptr);

    std::unique_ptr<TQuestion> replayed = q.Clone();
    // An empty list is a valid record: applying it gives back the question it was handed,
    // unchanged.
    replayed = alterants.Apply(std::move(replayed));
    EXPECT_TRUE(SameStorableObjects(*replayed, q));
}

TEST(Spawning, AlterantsFollowTheKindQuestionSectionsAndProfile)
{
    SeedSpawning(1);
    TProbeSection root;
    // The section points to root and the question will point to the section, so they are declared
    // in this order and outlive what refers to them.
    TProbeSection section(&root);
    root.Modifiers.Add(std::make_unique<ToxmodProbeLabel>("корень"));
    section.Modifiers.Add(std::make_unique<ToxmodProbeLabel>("раздел"));
    // The question's own modifier runs first and has already set this label, so the one here
    // changes nothing and records nothing. Five modifiers therefore leave four label alterants,
    // which with the kind's own make the five names expected below.
    section.Modifiers.Add(std::make_unique<ToxmodProbeLabel>("вопрос"));  // finds it: nothing
    std::unique_ptr<TProbeQuestion> q = MakeProbeQuestion();
    q->SetSection(&section);
    q->GetModifiers().Add(std::make_unique<ToxmodProbeLabel>("вопрос"));
    ToxModifierList profile;
    profile.Add(std::make_unique<ToxmodProbeLabel>("профиль"));

    ToxAlterantList alterants;
    std::unique_ptr<TQuestion> spawned = q->CreateSpawned(alterants);
    // The profile belongs to no section, so CreateSpawned does not see it. Passing the same
    // alterants list puts its record at the end, which keeps replay in the order of the changes.
    spawned = profile.Apply(std::move(spawned),
                            alterants);  // the plan applies the profile's modifiers last

    EXPECT_EQ(ClassNames(alterants),
              (std::vector<std::string>{"oxaltSpawnProbeQuestion", "oxaltProbeLabel",
                                        "oxaltProbeLabel", "oxaltProbeLabel", "oxaltProbeLabel"}));
    EXPECT_EQ(spawned->GetLabelList(),
              (std::vector<std::string>{"вопрос", "раздел", "корень", "профиль"}));
    EXPECT_EQ(q->GetLabelCount(), 0);  // the stored question is untouched
    EXPECT_EQ(spawned->GetSectionLink(), nullptr);
}

// A stored question in a section chain with a shuffling kind and a random weight on every level.
struct SpawnSetup {
    // Members are initialised in declaration order, so root exists before section takes its
    // address. They are destroyed in reverse, so q goes before the section it points to.
    SpawnSetup() : section(&root)
    {
        root.Modifiers.Add(std::make_unique<ToxmodProbeWeight>());
        section.Modifiers.Add(std::make_unique<ToxmodProbeLabel>("раздел"));
        q = MakeProbeQuestion();
        q->SetSection(&section);
        q->GetModifiers().Add(std::make_unique<ToxmodProbeWeight>());
        q->GetModifiers().Add(std::make_unique<ToxmodProbeLabel>("вопрос"));
    }
    TProbeSection root;
    TProbeSection section;
    std::unique_ptr<TProbeQuestion> q;
};

TEST(Spawning, ReplayRebuildsTheSpawnedQuestionWithoutDrawing)
{
    SpawnSetup setup;
    std::vector<std::string> spawnedBags;
    for (int run = 0; run < 12; ++run) {
        SCOPED_TRACE(run);
        // A seed per run makes the twelve spawns repeatable and still different from one another.
        SeedSpawning(run);
        ToxAlterantList alterants;
        std::unique_ptr<TQuestion> spawned = setup.q->CreateSpawned(alterants);
        const std::string spawnedBag = WriteObjectToString(*spawned);
        spawnedBags.push_back(spawnedBag);
        std::unique_ptr<ToxAlterantList> stored = Stored(alterants);

        // The guard starts after the spawn, which needs to draw. Attempts is shared by the whole
        // class, so it is reset here before the replay is measured.
        TNoRandomAllowed guard;
        TNoRandomAllowed::Attempts = 0;
        // Apply takes ownership of the question it changes, so it gets a clone and the setup's own
        // question stays usable for the next run.
        std::unique_ptr<TQuestion> replayed = setup.q->Clone();
        replayed = stored->Apply(std::move(replayed));
        EXPECT_EQ(TNoRandomAllowed::Attempts, 0);
        EXPECT_EQ(SecureRandomOutputCounterForTesting(), 0u);
        EXPECT_EQ(WriteObjectToString(*replayed), spawnedBag);
        // Replaying again on another fresh copy gives the same once more.
        std::unique_ptr<TQuestion> again = setup.q->Clone();
        again = stored->Apply(std::move(again));
        EXPECT_EQ(WriteObjectToString(*again), spawnedBag);
    }
    // The spawns differ from each other (order, weight).
    std::sort(spawnedBags.begin(), spawnedBags.end());
    // Sorting puts equal bags side by side, and std::unique returns the end when it finds no equal
    // neighbours, so this holds when the twelve bags all differ.
    EXPECT_EQ(std::unique(spawnedBags.begin(), spawnedBags.end()), spawnedBags.end());
}

TEST(Spawning, SpawningDrawsFromTheSecureGenerator)
{
    SpawnSetup setup;
    TNoRandomAllowed guard;
    TNoRandomAllowed::Attempts = 0;
    ToxAlterantList alterants;
    // Under the guard a draw throws, and the exception has to come out of CreateSpawned instead of
    // being replaced by some other source of numbers.
    EXPECT_THROW(setup.q->CreateSpawned(alterants), Exception);
    EXPECT_GT(TNoRandomAllowed::Attempts, 0);
}

TEST(Spawning, SpawnedCopyChangesAsRecorded)
{
    SeedSpawning(42);
    SpawnSetup setup;
    ToxAlterantList alterants;
    std::unique_ptr<TQuestion> spawned = setup.q->CreateSpawned(alterants);
    const auto& copy = dynamic_cast<const TProbeQuestion&>(*spawned);
    // The kind's step runs before the modifiers, so its alterant is at index 0 and the cast is
    // valid.
    const auto& perm =
        static_cast<const ToxaltSpawnProbeQuestion&>(alterants.GetAlterants(0)).Permutation;
    ASSERT_EQ(perm.size(), 4u);
    for (size_t i = 0; i < perm.size(); ++i) {
        // perm[i] is the stored index of what now stands at i. With {2, 0, 3, 1} the copy's item 0
        // is the stored item 2, and its right answer must move along with it, or the copy would be
        // scored against the wrong item.
        const auto p = static_cast<size_t>(perm[i]);
        EXPECT_EQ(copy.GetItems()[i], setup.q->GetItems()[p]);
        EXPECT_EQ(copy.RightAnswer().GetMapping()[i], setup.q->RightAnswer().GetMapping()[p]);
    }
    // The last weight drawn wins; the right answer still scores 1.
    const auto& last = static_cast<const ToxaltProbeWeight&>(
        alterants.GetAlterants(alterants.GetAlterantCount() - 1));
    // Root's modifiers run after the question's own, so root's weight alterant ends the list. That
    // makes the cast above valid and lets this weight replace the question's earlier one.
    EXPECT_EQ(copy.GetPoints(), last.Weight);
    EXPECT_EQ(copy.Evaluate(copy.GetState()), 1.0f);
}

TEST(Spawning, ModifierMayReplaceTheQuestion)
{
    SeedSpawning(3);
    std::unique_ptr<TProbeQuestion> q = MakeProbeQuestion();
    // The rebuild has to stand before the label: the label then shows that later modifiers work on
    // the question returned by the earlier one and not on the copy that was replaced.
    q->GetModifiers().Add(std::make_unique<ToxmodProbeRebuild>());
    q->GetModifiers().Add(std::make_unique<ToxmodProbeLabel>("после"));
    ToxAlterantList alterants;
    std::unique_ptr<TQuestion> spawned = q->CreateSpawned(alterants);
    EXPECT_EQ(spawned->GetTag(), 777);
    EXPECT_TRUE(spawned->HasLabel("после"));  // applied to the replacement
    std::unique_ptr<TQuestion> replayed = q->Clone();
    replayed = Stored(alterants)->Apply(std::move(replayed));
    EXPECT_EQ(WriteObjectToString(*replayed), WriteObjectToString(*spawned));
}

TEST(Spawning, FailureFreesTheCopy)
{
    SeedSpawning(4);
    SpawnSetup setup;
    // The failing modifier is in the section, so the question's own weight and label have already
    // changed the copy when the exception is thrown.
    setup.section.Modifiers.Add(std::make_unique<ToxmodProbeFail>());
    // Counted after the setup has made its own question, so an equal count afterwards means the
    // abandoned copy was destroyed.
    const int alive = TProbeQuestion::Alive;
    ToxAlterantList alterants;
    EXPECT_EQ(MessageOf([&] { setup.q->CreateSpawned(alterants); }), "probe modifier failed");
    EXPECT_EQ(TProbeQuestion::Alive, alive);
}

TEST(Spawning, FailingReplayFreesWhatItWasGivenAndTheCallerKeepsItsOwn)
{
    // The replacement made before the failure is freed with the question it replaced; the
    // caller applied to a clone, so its own question is still there and unchanged.
    std::unique_ptr<TProbeQuestion> q = MakeProbeQuestion();
    ToxAlterantList alterants;
    auto rebuild = std::make_unique<ToxaltProbeRebuild>();
    rebuild->Tag = 5;
    alterants.Add(std::move(rebuild));
    auto weight = std::make_unique<ToxaltProbeWeight>();
    // A weight of 0 lies below the allowed 1, so the list fails at its second alterant, when the
    // first has already made a replacement.
    weight->Weight = 0;
    alterants.Add(std::move(weight));
    const std::string before = WriteObjectToString(*q);
    const int alive = TProbeQuestion::Alive;
    EXPECT_EQ(MessageOf([&] { (void)(void)alterants.Apply(q->Clone()); }),
              "Вес вопроса должен быть в пределах от 1 до 1000.");
    EXPECT_EQ(TProbeQuestion::Alive, alive);
    EXPECT_EQ(WriteObjectToString(*q), before);
    EXPECT_EQ(q->GetTag(), 0);
}

TEST(Spawning, ReplayRefusesAlterantsThatDoNotFit)
{
    // Stored alterants come from outside: a bad one is an error, not a crash.
    std::unique_ptr<TProbeQuestion> q = MakeProbeQuestion();
    // The question has four items, so these are in turn a list that is too short, an index past 3,
    // a repeated 0 that loses item 3, and a negative index.
    const TIntegerArray bad[] = {{0, 1, 2}, {0, 1, 2, 4}, {0, 0, 1, 2}, {-1, 0, 1, 2}};
    for (const TIntegerArray& perm : bad) {
        ToxAlterantList alterants;
        auto alterant = std::make_unique<ToxaltSpawnProbeQuestion>();
        alterant->Permutation = perm;
        alterants.Add(std::move(alterant));
        std::unique_ptr<TQuestion> copy = q->Clone();
        EXPECT_EQ(MessageOf([&] { (void)Stored(alterants)->Apply(copy->Clone()); }),
                  "ProbeQuestion: Bad item permutation.");
    }
    ToxAlterantList weights;
    auto weight = std::make_unique<ToxaltProbeWeight>();
    weight->Weight = 0;
    weights.Add(std::move(weight));
    std::unique_ptr<TQuestion> copy = q->Clone();
    EXPECT_EQ(MessageOf([&] { (void)weights.Apply(copy->Clone()); }),
              "Вес вопроса должен быть в пределах от 1 до 1000.");
}

TEST(AlterantList, OwnsObservesAndCopies)
{
    ToxAlterantList list;
    CountingObserver obs;
    list.AddObserver(obs);
    auto a = std::make_unique<ToxaltProbeWeight>();
    a->Weight = 5;
    // Add returns the stored object itself, so a change made through the reference still reaches
    // the list's observer: one call for Add, one for Changed.
    ToxAlterant& added = list.Add(std::move(a));
    added.Changed();
    EXPECT_EQ(obs.calls, 2);
    EXPECT_EQ(MessageOf([&] { list.GetAlterants(1); }), "Bad alterant index 1 (count = 1).");
    std::unique_ptr<ToxAlterantList> copy = list.Clone();
    EXPECT_TRUE(SameStorableObjects(*copy, list));
    ToxAlterantList other;
    other.Assign(list);
    EXPECT_EQ(static_cast<const ToxaltProbeWeight&>(other.GetAlterants(0)).Weight, 5);
    list.Clear();
    list.Clear();
    // Cloning the list and assigning from it do not notify its observer, and the second Clear has
    // nothing to remove, so the first Clear alone brings the count from 2 to 3.
    EXPECT_EQ(obs.calls, 3);
}

}  // namespace
