/*
 * Exercises test profiles, which join a title with a configuration, a modifier list, a result
 * policy and a mark scale, and the collection that stores them. A profile turns its settings into
 * lines of text, checks its label filter and travels through a bag; the collection hands out and
 * takes in copies, checks them and notifies observers. Loading is expected to be all or nothing: a
 * refused bag leaves the target as it was. Bags are partly read and written by hand here, which
 * pins the order of their elements and allows damaged ones.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "mod/oxelBase/TestModifiers.h"
#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelBase/tests/ChoiceKit.h"
#include "mod/oxelBase/tests/OxelBaseTestSupport.h"
#include "tech/bag/Bag.h"
#include "tech/ClassReg/ClassRegistry.h"

using namespace choicekit;
using ::testing::ElementsAre;

namespace {

// Returns the lines as one vector, so a comparison also catches a line too many or too few.
std::vector<std::string> Describe(const ToxTestProfile& profile)
{
    std::vector<std::string> lines;
    profile.GetDescription(lines);
    return lines;
}

// Apart from the title the profile stays as constructed, without the settings
// InitializeWithDefaults would add.
std::unique_ptr<ToxTestProfile> Named(const std::string& title)
{
    auto p = std::make_unique<ToxTestProfile>();
    p->SetTitle(title);
    return p;
}

// ---- titles, defaults, description

TEST(TestProfile, FriendlyStandardAndCustomTitles)
{
    EXPECT_EQ(Named("")->GetFriendlyTitle(), "<безымянный>");
    // Blanks alone count as no title, but a title with other text keeps its leading space.
    EXPECT_EQ(Named("  \t ")->GetFriendlyTitle(), "<безымянный>");
    EXPECT_EQ(Named(" Итоговый")->GetFriendlyTitle(), " Итоговый");
    EXPECT_EQ(ToxTestProfile::GetStandardTitle(), "<стандартный>");
    EXPECT_EQ(ToxTestProfile::GetCustomTitle(), "<особый>");
}

TEST(TestProfile, DefaultsDescribeThemselvesInTwoLines)
{
    ToxTestProfile p;
    // The scale gets an item first so that the later check for an empty one means something.
    p.GetMarkScale().SetItems({{"x", 0.0f}});  // dropped by the defaults
    p.InitializeWithDefaults();
    EXPECT_EQ(p.GetTitle(), "<стандартный>");
    const ToxWorkConfiguration& c = p.GetConfiguration();
    EXPECT_TRUE(c.ShuffleQuestions && c.EditableAnswers && c.ClientBrowsableQuestions);
    EXPECT_FALSE(c.WeightsAvailable || c.InstantQuestionResults || c.InstantOverallPercent);
    EXPECT_EQ(c.GetQuestionsPerSection(), 0);
    EXPECT_EQ(c.GetTimeLimitMinutes(), 0);
    // The count is asserted before element 0 is read, and the cast yields null if the modifier is
    // of another class.
    ASSERT_EQ(p.GetModifierList().GetModifierCount(), 1);
    EXPECT_NE(dynamic_cast<const ToxmodShuffle*>(&p.GetModifierList().GetModifiers(0)), nullptr);
    EXPECT_TRUE(p.GetMarkScale().GetEmpty());
    // The second line appears because the defaults make results available. The empty mark scale
    // adds no third line.
    EXPECT_THAT(Describe(p),
                ElementsAre("    Все вопросы; перемешивание вопросов; разрешить исправление "
                            "ответов; обзор вопросов; перемешивание вариантов ответов.",
                            "    Показать результаты по окончании тестирования: итог в "
                            "процентах; оценка."));
}

TEST(TestProfile, DescriptionLinesFollowEverySetting)
{
    // Each row changes a new profile and lists the complete description, so a setting that leaks
    // into another line fails too.
    struct Row {
        const char* name;
        std::function<void(ToxTestProfile&)> set;
        std::vector<std::string> lines;
    };
    const Row rows[] = {
        {"nothing", [](ToxTestProfile&) {}, {"    Все вопросы."}},
        {"time limit ends with its own dot",
         [](ToxTestProfile& p) { p.GetConfiguration().SetTimeLimitMinutes(45); },
         {"    Все вопросы; 45 мин."}},
        {"per section with labels",
         [](ToxTestProfile& p) {
             // The label text shows up just because UseLabelExpression is set as well; the next
             // row sets the text alone and gets the plain line.
             p.GetConfiguration().SetQuestionsPerSection(3);
             p.GetConfiguration().LabelExpression.SetText("алгебра -сложные");
             p.GetConfiguration().UseLabelExpression = true;
         },
         {"    По 3 вопр. с метками \"алгебра -сложные\" из каждого раздела."}},
        {"labels kept but not used",
         [](ToxTestProfile& p) { p.GetConfiguration().LabelExpression.SetText("x"); },
         {"    Все вопросы."}},
        {"every setting",
         [](ToxTestProfile& p) {
             // The questions per section stay at 0, which is why the line still opens with "all
             // questions".
             ToxWorkConfiguration& c = p.GetConfiguration();
             c.LabelExpression.SetText("a|b");
             c.UseLabelExpression = true;
             c.ShuffleQuestions = c.EditableAnswers = c.WeightsAvailable = true;
             c.InstantQuestionResults = c.InstantOverallPercent = true;
             c.ClientBrowsableQuestions = true;
             c.SetTimeLimitMinutes(20);
             // Modifiers close the line in list order, with their titles starting in lower case so
             // that they read on within the sentence.
             p.GetModifierList().Add(std::make_unique<ToxmodNoCorrectAnswer>());
             p.GetModifierList().Add(std::make_unique<ToxmodShuffle>());
         },
         {"    Все вопросы с метками \"a|b\"; перемешивание вопросов; 20 мин.; разрешить "
          "исправление ответов; сообщать о правильности ответов; показывать текущий результат "
          "в процентах; обзор вопросов; диаграмма с учетом весов вопросов; добавление варианта "
          "\"Верных ответов нет\"; перемешивание вариантов ответов."}},
        {"results with question details only",
         [](ToxTestProfile& p) {
             // Question details without any of their sub-items are named without brackets.
             p.GetResultPolicy().ResultsAvailable = true;
             p.GetResultPolicy().QuestionResultsAvailable = true;
         },
         {"    Все вопросы.",
          "    Показать результаты по окончании тестирования: подробности по вопросам."}},
        {"results flags ignored without ResultsAvailable",
         [](ToxTestProfile& p) { p.GetResultPolicy().TotalMarkAvailable = true; },
         {"    Все вопросы."}},
        {"every result",
         [](ToxTestProfile& p) {
             // The text has an order of its own, whatever the order of these assignments: percent,
             // mark, sum of points, then questions and sections with their sub-items in brackets.
             ToxStudentResultPolicy& r = p.GetResultPolicy();
             r.ResultsAvailable = r.TotalPartRightAvailable = r.TotalWeightRightAvailable = true;
             r.TotalMarkAvailable = r.QuestionResultsAvailable = true;
             r.QuestionPartRightAvailable = r.QuestionWeightAvailable = true;
             r.QuestionRightAnswerAvailable = r.SectionResultsAvailable = true;
             r.SectionPartRightAvailable = r.SectionWeightRightAvailable = true;
             r.SectionQuestionCountAvailable = r.SectionQuestionsAvailable = true;
         },
         {"    Все вопросы.",
          "    Показать результаты по окончании тестирования: итог в процентах; оценка; сумма "
          "набранных баллов; подробности по вопросам (правильность ответа тестируемого, верный "
          "ответ, вес вопроса); подробности по разделам (итог в процентах, сумма набранных "
          "баллов, количество вопросов, список вопросов)."}},
        {"section details without sub-items, then one",
         [](ToxTestProfile& p) {
             // A single sub-item stands in the brackets without a separator, and without totals
             // the section details come first after the colon.
             ToxStudentResultPolicy& r = p.GetResultPolicy();
             r.ResultsAvailable = r.SectionResultsAvailable = r.SectionQuestionsAvailable = true;
         },
         {"    Все вопросы.", "    Показать результаты по окончании тестирования: подробности "
                              "по разделам (список вопросов)."}},
        {"results without items",
         [](ToxTestProfile& p) { p.GetResultPolicy().ResultsAvailable = true; },
         {"    Все вопросы.", "    Показать результаты по окончании тестирования."}},
        {"mark scale",
         [](ToxTestProfile& p) {
             // Bounds are fractions of one and are shown as percents: 0.5 becomes 50%.
             p.GetMarkScale().SetItems({{"неуд.", 0.0f}, {"зачёт", 0.5f}});
         },
         {"    Все вопросы.", "    Шкала оценок: от 0% - \"неуд.\", от 50% - \"зачёт\"."}},
        {"halves of a percent go to the even neighbour",
         [](ToxTestProfile& p) {
             // Eighths are exact in binary, so these are true ties: 12.5 goes to 12, 37.5 to 38
             // and 62.5 to 62. Rounding halves up would give 13, 38 and 63.
             p.GetMarkScale().SetItems({{"a", 0.0f}, {"b", 0.125f}, {"c", 0.375f}, {"d", 0.625f}});
         },
         {"    Все вопросы.",
          "    Шкала оценок: от 0% - \"a\", от 12% - \"b\", от 38% - \"c\", от 62% - \"d\"."}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new profile for each row keeps the settings of earlier rows out.
        ToxTestProfile p;
        row.set(p);
        EXPECT_EQ(Describe(p), row.lines);
    }
}

// ---- bags

ToxTestProfile& Filled(ToxTestProfile& p)
{
    // The defaults must come first: they set the title and empty the mark scale, and would undo
    // the lines below. The modifier list then holds the shuffle followed by the added one.
    p.InitializeWithDefaults();
    p.SetTitle("Итоговый");
    p.GetConfiguration().SetQuestionsPerSection(2);
    p.GetModifierList().Add(std::make_unique<ToxmodNoCorrectAnswer>());
    p.GetMarkScale().SetItems({{"2", 0.0f}, {"3", 0.5f}, {"4", 0.7f}, {"5", 0.9f}});
    return p;
}

TEST(TestProfile, BagHoldsTitleAndTheFourParts)
{
    ToxTestProfile p;
    const std::string bag = WriteObjectToString(Filled(p));
    {
        // Reading the bag by hand pins the order of its elements, which a round trip alone would
        // not: a writer and a reader changed together would still agree.
        TFastStringStream s(bag);
        TBagReader r(s, static_cast<int32_t>(bag.size()));
        EXPECT_EQ(r.FormatName(), "oxTestProfile");
        EXPECT_EQ(r.ReadFormat(), 1);
        EXPECT_EQ(r.ReadString(), "Итоговый");
        for (const char* name :
             {"oxWorkConfiguration", "oxModifierList", "oxStudentResultPolicy", "oxMarkScale"}) {
            std::unique_ptr<TBagReader> part = r.ReadObject();
            EXPECT_EQ(part->FormatName(), name);
            // The nested reader is finished before the outer one goes on to the next part.
            part->Commit();
        }
        // Nothing may follow the mark scale.
        EXPECT_EQ(r.GetAvailable(), 0);
    }
    ToxTestProfile loaded;
    ReadObjectFromString(bag, loaded);
    EXPECT_EQ(WriteObjectToString(loaded), bag);
    EXPECT_EQ(Describe(loaded), Describe(p));
    EXPECT_EQ(WriteObjectToString(*p.Clone()), bag);
    // Clear goes back to the state of a newly constructed profile, not to the standard defaults.
    loaded.Clear();
    EXPECT_EQ(WriteObjectToString(loaded), WriteObjectToString(ToxTestProfile()));
}

TEST(TestProfile, RefusedBagLeavesTheProfileAndItsPartsAlone)
{
    ToxTestProfile source;
    Filled(source);
    // A profile bag whose mark scale breaks the rules (written by hand) and one of a newer
    // format.
    auto bag = [&](uint16_t format, float lastBound) {
        TFastMemoryStream stream;
        {
            TBagWriter w(stream, "oxTestProfile");
            w.WriteFormat(format);
            w.WriteString("Чужой", "Title");
            w.WriteStorable(source.GetConfiguration(), "Configuration");
            w.WriteStorable(source.GetModifierList(), "ModifierList");
            w.WriteStorable(source.GetResultPolicy(), "ResultPolicy");
            std::unique_ptr<TBagWriter> scale = w.WriteObject("oxMarkScale", "MarkScale");
            scale->WriteFormat(1);
            scale->WriteInteger(2, "ItemCount");
            scale->WriteString("a", "Marks[0]");
            scale->WriteSingle(0.0f, "Bounds[0]");
            scale->WriteString("b", "Marks[1]");
            scale->WriteSingle(lastBound, "Bounds[1]");
            // The inner object is committed before the outer writer, whose data it belongs to.
            scale->Commit();
            w.Commit();
        }
        return stream.ToString();
    };
    ToxTestProfile target;
    target.SetTitle("Мой");
    CountingObserver obs;
    // The observer sits on the mark scale inside the profile, so it notices a part that is touched
    // and then put back, which comparing bytes would miss.
    target.GetMarkScale().AddObserver(obs);
    const std::string before = WriteObjectToString(target);
    // The scale is the last part in the bag, so the title and three sound parts come before the
    // error. None of them may reach the target until the whole bag has been read.
    EXPECT_EQ(MessageOf([&] { ReadObjectFromString(bag(1, 1.5f), target); }),
              "Ошибочная шкала оценивания.");
    EXPECT_EQ(MessageOf([&] { ReadObjectFromString(bag(2, 0.5f), target); }), kNewerFormat);
    EXPECT_EQ(WriteObjectToString(target), before);
    EXPECT_EQ(obs.calls, 0);

    // A good bag changes the parts in place, so their observers hear of it.
    ReadObjectFromString(bag(1, 0.5f), target);
    // The same bag with a sound bound loads, so the refusals above were not due to the handwritten
    // layout.
    EXPECT_EQ(target.GetTitle(), "Чужой");
    EXPECT_EQ(target.GetMarkScale().GetItemCount(), 2);
    EXPECT_EQ(obs.calls, 1);
    // The observer is declared after the profile and therefore destroyed before it, so it has to
    // be removed first.
    target.GetMarkScale().RemoveObserver(obs);
}

// ---- the check

TEST(TestProfile, CheckRefusesABrokenLabelFilterNamingTheProfile)
{
    auto p = Named("Контрольная");
    p->Check();
    // The open bracket makes the text impossible to parse, but that counts only while the filter
    // is in use.
    p->GetConfiguration().LabelExpression.SetText("алгебра (");
    p->Check();  // the filter is off
    p->GetConfiguration().UseLabelExpression = true;
    EXPECT_EQ(MessageOf([&] { p->Check(); }),
              "Профиль тестирования \"Контрольная\": Ошибочное выражение: \"алгебра (\".");
    // Without a title the message falls back on the friendly one, so it never names an empty
    // profile.
    p->SetTitle("");
    EXPECT_EQ(MessageOf([&] { p->Check(); }),
              "Профиль тестирования \"<безымянный>\": Ошибочное выражение: \"алгебра (\".");
}

// ---- the collection

TEST(TestProfileCollection, IsAStoredObjectWithAStandardName)
{
    EXPECT_EQ(ToxTestProfileCollection::GetStandardName(), "profiles");
    // The object is created by its registered name, and the cast then shows that the name leads to
    // the right class.
    std::unique_ptr<TStoredObject> obj =
        TStoredObject::CreateInstanceOf<TStoredObject>("oxTestProfileCollection");
    EXPECT_NE(dynamic_cast<ToxTestProfileCollection*>(obj.get()), nullptr);
    const TCategoryDescriptor* category =
        ClassRegistry().GetDescriptor("oxTestProfileCollection").LookupCategory("catStoredObject");
    ASSERT_NE(category, nullptr);
    EXPECT_EQ(category->ValueOf("Title"), "Набор профилей тестирования");
    // Only the presence of an icon is checked, not its data.
    EXPECT_FALSE(category->ValueOf("Icon16").empty());
}

TEST(TestProfileCollection, HandsOutCopiesAndKeepsItsOrder)
{
    ToxTestProfileCollection c;
    CountingObserver obs;
    c.AddObserver(obs);
    // The argument is a temporary that dies with the statement, so the collection has to keep a
    // copy.
    c.AddProfile(*Named("первый"));
    c.AddProfile(*Named(""));
    c.AddProfile(*Named("третий"));
    EXPECT_EQ(obs.calls, 3);
    EXPECT_EQ(c.GetProfileCount(), 3);
    // The stored title stays empty; the placeholder belongs to the friendly title alone.
    EXPECT_EQ(c.GetProfileTitle(1), "");
    EXPECT_EQ(c.GetProfileFriendlyTitle(1), "<безымянный>");

    // GetProfile returns a separate object for editing, while Profiles gives access to the stored
    // one. Edits take effect once SetProfile copies them back.
    std::unique_ptr<ToxTestProfile> copy = c.GetProfile(0);
    copy->SetTitle("изменён");
    copy->GetConfiguration().SetTimeLimitMinutes(10);
    EXPECT_EQ(c.GetProfileTitle(0), "первый");
    EXPECT_EQ(c.Profiles(0).GetConfiguration().GetTimeLimitMinutes(), 0);
    c.SetProfile(0, *copy);
    EXPECT_EQ(c.GetProfileTitle(0), "изменён");
    EXPECT_EQ(c.Profiles(0).GetConfiguration().GetTimeLimitMinutes(), 10);
    copy->SetTitle("ещё раз");  // the collection holds its own copy
    EXPECT_EQ(c.GetProfileTitle(0), "изменён");

    // Moving the last profile to the front shifts the others down by one, which leaves the
    // nameless one at index 2, where DeleteProfile removes it.
    c.MoveProfile(2, 0);
    EXPECT_EQ(c.GetProfileTitle(0), "третий");
    EXPECT_EQ(c.GetProfileTitle(1), "изменён");
    c.DeleteProfile(2);
    EXPECT_EQ(c.GetProfileCount(), 2);
    // Three additions, one SetProfile, one move and one deletion make six. Taking a copy and
    // editing it notifies nobody.
    EXPECT_EQ(obs.calls, 6);
    // Two profiles are left, so -1 and 2 are the nearest indexes outside the range.
    for (const int bad : {-1, 2})
        EXPECT_EQ(MessageOrAssertionOf([&] { c.GetProfile(bad); }), "<assertion>");
    c.RemoveObserver(obs);
}

TEST(TestProfileCollection, RefusesProfilesThatCannotRunAndChangesNothing)
{
    ToxTestProfileCollection c;
    c.AddProfile(*Named("хороший"));
    auto broken = Named("сломанный");
    // A minus with no label after it does not parse.
    broken->GetConfiguration().LabelExpression.SetText("-");
    broken->GetConfiguration().UseLabelExpression = true;
    const std::string expected = "Профиль тестирования \"сломанный\": Ошибочное выражение: \"-\".";
    // Adding and replacing run the same check and give the same message, and they do so before the
    // collection changes.
    EXPECT_EQ(MessageOf([&] { c.AddProfile(*broken); }), expected);
    EXPECT_EQ(MessageOf([&] { c.SetProfile(0, *broken); }), expected);
    EXPECT_EQ(c.GetProfileCount(), 1);
    EXPECT_EQ(c.GetProfileTitle(0), "хороший");
}

TEST(TestProfileCollection, BagRoundTripAndRefusals)
{
    ToxTestProfileCollection c;
    ToxTestProfile p;
    c.AddProfile(Filled(p));
    c.AddProfile(*Named("второй"));
    const std::string bag = WriteObjectToString(c);
    {
        TFastStringStream s(bag);
        TBagReader r(s, static_cast<int32_t>(bag.size()));
        EXPECT_EQ(r.FormatName(), "oxTestProfileCollection");
        // The base class writes its format before the derived one, so two formats precede the
        // count.
        EXPECT_EQ(r.ReadFormat(), 2);  // stored object
        EXPECT_EQ(r.ReadFormat(), 1);
        EXPECT_EQ(r.ReadInteger(), 2);
        for (int i = 0; i < 2; ++i) {
            std::unique_ptr<TBagReader> profile = r.ReadObject();
            EXPECT_EQ(profile->FormatName(), "oxTestProfile");
            profile->Commit();
        }
        EXPECT_EQ(r.GetAvailable(), 0);
    }
    ToxTestProfileCollection loaded;
    // The earlier profile has to disappear: loading replaces the contents and does not append to
    // them.
    loaded.AddProfile(*Named("прежний"));
    CountingObserver obs;
    loaded.AddObserver(obs);
    ReadObjectFromString(bag, loaded);
    // The whole load counts as one change, although it brings in two profiles.
    EXPECT_EQ(obs.calls, 1);
    EXPECT_EQ(WriteObjectToString(loaded), bag);

    // A collection whose second profile is damaged, one of a newer format and one with a
    // negative count are refused as a whole.
    auto build = [&](uint16_t format, int32_t count, bool damageSecond) {
        TFastMemoryStream stream;
        {
            TBagWriter w(stream, "oxTestProfileCollection");
            w.WriteFormat(2);  // stored object
            w.WriteFormat(format);
            w.WriteInteger(count, "ProfileCount");
            w.WriteStorable(c.Profiles(0), "Profiles[0]");
            if (damageSecond) {
                std::unique_ptr<TBagWriter> second = w.WriteObject("oxTestProfile", "Profiles[1]");
                // Format 2 is newer than the profile class accepts, and the refusal comes before
                // any content is needed, so none is written.
                second->WriteFormat(2);
                second->Commit();
            } else {
                w.WriteStorable(c.Profiles(1), "Profiles[1]");
            }
            w.Commit();
        }
        return stream.ToString();
    };
    // Without damage the handwritten bag equals the real one byte for byte, so each row below
    // fails for the one thing it changes.
    ToxTestProfileCollection rebuilt;
    ReadObjectFromString(build(1, 2, false), rebuilt);
    EXPECT_EQ(WriteObjectToString(rebuilt), bag);
    struct Row {
        const char* name;
        std::string bag;
        std::string expected;
    };
    // With a count of 3 the two profiles load and the data ends; the reader then asks for four
    // bytes of a third and finds none.
    const Row rows[] = {
        {"damaged second profile", build(1, 2, true), kNewerFormat},
        {"newer format", build(2, 2, false), kNewerFormat},
        {"negative count", build(1, -1, false),
         "oxTestProfileCollection: Invalid profile count: -1."},
        {"count beyond the data", build(1, 3, false),
         "Insufficient data: 4 byte(s) needed, 0 available."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ToxTestProfileCollection target;
        target.AddProfile(*Named("прежний"));
        EXPECT_EQ(MessageOf([&] { ReadObjectFromString(row.bag, target); }), row.expected);
        // ASSERT, because the next line reads profile 0.
        ASSERT_EQ(target.GetProfileCount(), 1);
        EXPECT_EQ(target.GetProfileTitle(0), "прежний");
    }
    loaded.RemoveObserver(obs);
}

TEST(TestProfileCollection, StoredProfileWithAFilterThatNoLongerParsesStillLoads)
{
    // Older data may hold such a profile: it loads and can be copied out and mended, and only
    // storing it back as it is fails the check.
    ToxTestProfile broken;
    // The profile is written straight into a bag, since AddProfile would refuse its unclosed
    // bracket.
    broken.SetTitle("старый");
    broken.GetConfiguration().LabelExpression.SetText("(a");
    broken.GetConfiguration().UseLabelExpression = true;
    TFastMemoryStream stream;
    {
        TBagWriter w(stream, "oxTestProfileCollection");
        w.WriteFormat(2);  // stored object
        w.WriteFormat(1);
        w.WriteInteger(1, "ProfileCount");
        w.WriteStorable(broken, "Profiles[0]");
        w.Commit();
    }
    ToxTestProfileCollection c;
    ReadObjectFromString(stream.ToString(), c);
    std::unique_ptr<ToxTestProfile> copy = c.GetProfile(0);
    // The copy goes back unchanged first, to show that the check sits in storing and not in
    // loading.
    EXPECT_NE(MessageOf([&] { c.SetProfile(0, *copy); }), "<no exception>");
    // Closing the bracket mends the filter, and the same call then succeeds.
    copy->GetConfiguration().LabelExpression.SetText("(a)");
    c.SetProfile(0, *copy);
    EXPECT_EQ(c.Profiles(0).GetConfiguration().LabelExpression.GetText(), "(a)");
}

}  // namespace
