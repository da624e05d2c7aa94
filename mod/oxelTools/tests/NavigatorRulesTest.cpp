// The navigator's decisions without a screen: row texts, the sort order, the command
// descriptors, where each command applies, and the tool bar and context menu sequences.

#include <gtest/gtest.h>

#include <algorithm>

#include "mod/oxelTools/NavigatorCommands.h"
#include "mod/oxelTools/NavigatorRows.h"
#include "mod/oxelTools/tests/CommandStubs.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/DateUtils.h"
#include "tech/core/SysUtils.h"
#include "testing/ExceptionMessage.h"

namespace {

// The order of the classes matters: oxTest stands at index 1, which is the image number CellTexts
// expects for it. The last field marks Dir as a folder, and the sort and cell tests rely on that.
TStoredObjectClasses SomeClasses()
{
    TStoredObjectClasses classes;
    classes.Add({"Dir", "Каталог", "", true});
    classes.Add({"oxTest", "Тест", "", false});
    return classes;
}

// The security flags are left at their defaults; a test that needs them sets them on the returned
// header.
ToxHeader Header(TID id, const std::string& name, const std::string& cls, int32_t size = 0,
                 TDateTime changed = 0)
{
    ToxHeader h;
    h.ID = id;
    h.Name = name;
    h.ClassName = cls;
    h.BagSize = size;
    h.ChangeDate = changed;
    return h;
}

TEST(NavigatorRows, CellTexts)
{
    // The month is expected as "мар", so the short month names have to be in place before a date
    // is formatted.
    ApplyShortMonthNames();
    const TStoredObjectClasses classes = SomeClasses();
    // 5 March 2026, 07:09:30.
    const TDateTime when = 46086 + (7 * 3600 + 9 * 60 + 30) / 86400.0;
    // The class name is given in capitals to show that the lookup ignores case. 1025 bytes is one
    // more than a full kilobyte and so shows as 2, while the 30 seconds in the time are dropped
    // rather than rounded up to 07:10.
    const TNavigatorRowTexts test =
        NavigatorRowTexts(classes, Header(5, "Т1", "OXTEST", 1025, when));
    EXPECT_EQ(test.Type, "Тест");
    EXPECT_EQ(test.Image, 1);
    EXPECT_EQ(test.Size, "2");
    EXPECT_EQ(test.Changed, "5-мар-2026 07:09");
    EXPECT_FALSE(test.Folder);

    // Size and date are filled in on purpose: a folder must show both cells blank even when its
    // header has values for them.
    const TNavigatorRowTexts dir = NavigatorRowTexts(classes, Header(6, "К", "Dir", 5000, when));
    EXPECT_TRUE(dir.Folder);
    EXPECT_EQ(dir.Size, "");
    EXPECT_EQ(dir.Changed, "");

    // A class absent from the list still yields a row: its raw name goes into the type text and
    // the image is -1. Its size of zero shows as "0", unlike the blank cell of a folder.
    const TNavigatorRowTexts unknown = NavigatorRowTexts(classes, Header(7, "Н", "Alien", 0));
    EXPECT_EQ(unknown.Type, "<неизвестный> (Alien)");
    EXPECT_EQ(unknown.Image, -1);
    EXPECT_EQ(unknown.Size, "0");

    // Sizes are whole kilobytes rounded up, with no larger unit: 1048577 is 1024 * 1024 + 1, hence
    // 1025. The pairs on both sides of 1024 catch a change to rounding down or to nearest.
    for (auto [bytes, text] : {std::pair<int64_t, const char*>{0, "0"},
                               {1, "1"},
                               {1024, "1"},
                               {1025, "2"},
                               {2048, "2"},
                               {1048577, "1025"}})
        EXPECT_EQ(NavigatorSizeText(bytes), text) << bytes;
}

TEST(NavigatorRows, ColumnClicks)
{
    // One sort object goes through all the clicks below, so each case starts from the state the
    // previous one left. Reordering or removing a case changes what the later ones should expect.
    TNavigatorSort sort;
    EXPECT_EQ(sort.Column, 0);
    EXPECT_TRUE(sort.Ascending);
    struct TCase {
        int Click;
        int Column;
        bool Ascending;
    };
    // The same column turns; size and change time start descending, the others ascending.
    for (const TCase& c : {TCase{0, 0, false},
                           {0, 0, true},
                           {2, 2, false},
                           {2, 2, true},
                           {3, 3, false},
                           {1, 1, true},
                           {4, 4, true},
                           {5, 5, true},
                           {5, 5, false}}) {
        sort.ColumnClick(c.Click);
        EXPECT_EQ(sort.Column, c.Column) << c.Click;
        EXPECT_EQ(sort.Ascending, c.Ascending) << c.Click;
    }
}

// The IDs in the order of the sort.
std::vector<TID> Sorted(std::vector<ToxHeader> headers, const TNavigatorSort& sort)
{
    // The keys point into headers and texts, so both vectors must be complete before the first key
    // is made; a push_back after that could reallocate and leave the pointers dangling.
    const TStoredObjectClasses classes = SomeClasses();
    std::vector<TNavigatorRowTexts> texts;
    for (const ToxHeader& h : headers)
        texts.push_back(NavigatorRowTexts(classes, h));
    std::vector<TNavigatorSortKey> keys;
    for (size_t i = 0; i < headers.size(); ++i)
        keys.push_back({&headers[i], &texts[i]});
    // std::sort does not keep equal elements in their input order. The result is repeatable only
    // because CompareNavigatorRows settles the last tie by ID.
    std::sort(keys.begin(), keys.end(),
              [&](const auto& a, const auto& b) { return CompareNavigatorRows(a, b, sort) < 0; });
    std::vector<TID> ids;
    for (const auto& k : keys)
        ids.push_back(k.Header->ID);
    return ids;
}

TEST(NavigatorRows, FoldersFirstInEitherDirectionTiesByNameThenID)
{
    // The names are chosen for their ties and letters. "Альфа" and "АЛЬФА" differ in case alone,
    // so only their IDs separate them. "ёж" has to come before "яма", although the code point of ё
    // lies after that of я, so a plain comparison by code would fail here.
    std::vector<ToxHeader> rows = {Header(1, "бета", "oxTest", 3000, 10),
                                   Header(2, "Альфа", "oxTest", 1000, 30),
                                   Header(3, "яма", "Dir"),
                                   Header(4, "АЛЬФА", "oxTest", 1000, 20),
                                   Header(5, "вход", "Dir"),
                                   Header(6, "ёж", "Alien", 500, 40)};
    // These are positions, not IDs: rows 1 and 3 get HasSecurity, shown in column 4, and row 5
    // gets HasNestedSecurity, shown in column 5.
    rows[0].HasSecurity = true;
    rows[2].HasSecurity = true;
    rows[4].HasNestedSecurity = true;
    struct TCase {
        int Column;
        bool Ascending;
        std::vector<TID> Order;
    };
    // In column 0 a descending sort turns the names within each group but not the groups: folders
    // go from 5, 3 to 3, 5 and still lead. Rows 2 and 4 stay in that order both ways, as the ID
    // tie is not reversed. In the size and time columns the folders keep 5, 3 in both directions,
    // since they tie there and fall back to the name.
    const TCase cases[] = {
        {0, true, {5, 3, 2, 4, 1, 6}},
        {0, false, {3, 5, 6, 1, 2, 4}},
        // Type texts: "<неизвестный> (Alien)" before "Тест"; folders tie by name.
        {1, true, {5, 3, 6, 2, 4, 1}},
        {1, false, {5, 3, 2, 4, 1, 6}},
        // Sizes: a tie by name ignoring direction and case, then by ID.
        {2, false, {5, 3, 1, 2, 4, 6}},
        {2, true, {5, 3, 6, 2, 4, 1}},
        {3, false, {5, 3, 6, 2, 4, 1}},
        {3, true, {5, 3, 1, 4, 2, 6}},
        // The flag columns have no folder rule: set before clear when ascending.
        {4, true, {1, 3, 2, 4, 5, 6}},
        {4, false, {2, 4, 5, 6, 1, 3}},
        {5, true, {5, 2, 4, 1, 6, 3}},
    };
    for (const TCase& c : cases) {
        TNavigatorSort sort{c.Column, c.Ascending};
        EXPECT_EQ(Sorted(rows, sort), c.Order) << c.Column << (c.Ascending ? " asc" : " desc");
    }
}

// ---- commands

std::vector<TNavigatorCommandInfo> Registered()
{
    return LoadNavigatorCommands();
}

// Returns the Name values of the commands, not their Title captions, in the order of the indexes.
// Each index must be valid for this list.
std::vector<std::string> Titles(const std::vector<TNavigatorCommandInfo>& commands,
                                const std::vector<int>& indexes)
{
    std::vector<std::string> out;
    for (int i : indexes)
        out.push_back(commands[static_cast<size_t>(i)].Name);
    return out;
}

TEST(NavigatorCommands, DescriptorsInPriorityOrder)
{
    const std::vector<TNavigatorCommandInfo> commands = Registered();
    // The count equals the number of stub classes in CommandStubs.cpp, TFailingCommand included,
    // so a new command changes both places. It is an ASSERT because the checks below make no sense
    // on a wrong list.
    ASSERT_EQ(commands.size(), 14u);
    // Equal priorities are allowed, so this checks that the list never goes down, not that it
    // strictly rises.
    for (size_t i = 1; i < commands.size(); ++i)
        EXPECT_LE(commands[i - 1].Priority, commands[i].Priority);
    // The name must be in the list, as the found iterator is dereferenced at once. The result is a
    // copy and does not depend on the vector afterwards.
    const auto find = [&](const char* name) {
        return *std::find_if(commands.begin(), commands.end(),
                             [&](const TNavigatorCommandInfo& c) { return c.Name == name; });
    };
    const TNavigatorCommandInfo results = find("oxViewResultsCommand");
    EXPECT_EQ(results.Priority, 10000);
    EXPECT_TRUE(results.SeparatorBefore);
    EXPECT_TRUE(results.ToolButton);
    EXPECT_TRUE(results.MultipleObjectsAllowed);
    EXPECT_EQ(results.StoredObjectClasses, (std::vector<std::string>{"oxArcTest", "Dir"}));
    EXPECT_FALSE(results.Icon16.empty());
    EXPECT_TRUE(find("oxImportTestFromKVZCommand").IsContainerCommand());
    // The hint is not always the caption: the run command is titled "Выполнить..." and loses its
    // dots here, while the KVZ export keeps those of "Сохранить в файл...".
    EXPECT_EQ(find("oxRunTestCommand").Hint(), "Выполнить");
    EXPECT_EQ(find("oxExportTestToKVZCommand").Hint(), "Сохранить в файл...");
}

TEST(NavigatorCommands, MissingAttributeOrBadPriorityRaise)
{
    TClassDescriptor descriptor("oxBroken");
    auto category = std::make_unique<TCategoryDescriptor>("catNavigatorCommand");
    // Priority is the sole property, so the category lacks the others as well. Getting the
    // conversion error rather than a missing-property error shows that Priority is parsed first.
    category->AddProperty("Priority", "12x");
    TCategoryDescriptor& c = descriptor.AddCategory(std::move(category));
    EXPECT_EQ(MessageOf([&] { TNavigatorCommandInfo::FromDescriptor(descriptor); }),
              "'12x' is not a valid integer value");
    TClassDescriptor missing("oxMissing");
    auto partial = std::make_unique<TCategoryDescriptor>("catNavigatorCommand");
    // With a valid Priority the reading moves on and stops at SeparatorBefore. The expected
    // message therefore depends on the order in which FromDescriptor reads the properties.
    partial->AddProperty("Priority", "10");
    missing.AddCategory(std::move(partial));
    EXPECT_EQ(MessageOf([&] { TNavigatorCommandInfo::FromDescriptor(missing); }),
              "Property \"SeparatorBefore\" not found in category \"catNavigatorCommand\".");
    (void)c;
}

// A command for objects must accept the class of every selected object, and must allow multiple
// objects when more than one is selected. A container command ignores the selection and needs just
// a real container, which is why the import shows up even for "Alien" and for an empty selection.
TEST(NavigatorCommands, ApplicabilityTable)
{
    const std::vector<TNavigatorCommandInfo> commands = Registered();
    struct TCase {
        bool RealContainer;
        std::vector<std::string> Selected;
        std::vector<std::string> Applicable;
    };
    // Compare the first and third cases: a second oxTest removes opening, assigning, editing and
    // running, and leaves the three exports. Dir with oxArcTest keeps the results command because
    // its descriptor lists both classes, while oxTest with Dir has no object command in common.
    const TCase cases[] = {
        {true,
         {"oxTest"},
         {"oxOpenTestCommand", "oxAssignTestCommand", "oxEditTestProfilesCommand",
          "oxRunTestCommand", "oxExportTestToExeCommand", "oxExportTestToHtmlCommand",
          "oxExportTestToKVZCommand", "oxImportTestFromKVZCommand"}},
        // Class names compare without case.
        {false,
         {"OXTEST"},
         {"oxOpenTestCommand", "oxAssignTestCommand", "oxEditTestProfilesCommand",
          "oxRunTestCommand", "oxExportTestToExeCommand", "oxExportTestToHtmlCommand",
          "oxExportTestToKVZCommand"}},
        {true,
         {"oxTest", "oxTest"},
         {"oxExportTestToExeCommand", "oxExportTestToHtmlCommand", "oxExportTestToKVZCommand",
          "oxImportTestFromKVZCommand"}},
        {true, {"oxTest", "Dir"}, {"oxImportTestFromKVZCommand"}},
        {true, {"Dir", "oxArcTest"}, {"oxViewResultsCommand", "oxImportTestFromKVZCommand"}},
        {true,
         {"oxArcTest"},
         {"oxViewResultsCommand", "oxViewArchivedProfileCommand", "oxImportTestFromKVZCommand"}},
        {true, {"LoaderGenerator"}, {"oxGenerateLoaderCommand", "oxImportTestFromKVZCommand"}},
        {true, {}, {"oxImportTestFromKVZCommand"}},
        {false, {}, {}},
        {true, {"Alien"}, {"oxImportTestFromKVZCommand"}},
    };
    for (const TCase& c : cases) {
        const TNavigatorSelection selection{c.RealContainer, c.Selected};
        // The indexes are compared as names in list order, so this also checks that filtering
        // keeps the priority order.
        EXPECT_EQ(Titles(commands, ApplicableNavigatorCommands(commands, selection)), c.Applicable)
            << ::testing::PrintToString(c.Selected);
    }
}

TEST(NavigatorCommands, DefaultCommandSkipsContainerCommands)
{
    const std::vector<TNavigatorCommandInfo> commands = Registered();
    struct TCase {
        std::string Class;
        const char* Default;  // null: none
    };
    for (const TCase& c : {TCase{"oxTest", "oxOpenTestCommand"},
                           {"oxTestProfileCollection", "oxOpenTestProfileCollectionCommand"},
                           {"Repository", "oxOpenRepositoryCommand"},
                           {"LoaderGenerator", "oxGenerateLoaderCommand"},
                           {"oxArcTest", "oxViewResultsCommand"},
                           {"Alien", nullptr}}) {
        // The container is real here, so the import command applies to each of these selections.
        // For "Alien" it is the only one that does, and the answer must still be -1.
        const int index = DefaultNavigatorCommand(commands, {true, {c.Class}});
        // The null case needs its own branch, since comparing a std::string with a null pointer is
        // undefined. In the other branch "none" stands in for a negative index, so a missing
        // default is reported as a failed comparison instead of indexing the vector with -1.
        if (!c.Default)
            EXPECT_EQ(index, -1) << c.Class;
        else
            EXPECT_EQ(index >= 0 ? commands[static_cast<size_t>(index)].Name : "none", c.Default)
                << c.Class;
    }
}

TEST(NavigatorCommands, ToolBarSequence)
{
    const std::vector<TNavigatorCommandInfo> commands = Registered();
    std::vector<std::string> bar;
    // A negative Command marks a separator and must not be used as an index.
    for (const TToolBarEntry& e : NavigatorToolBarPlan(commands))
        bar.push_back(e.Command < 0 ? "-" : commands[static_cast<size_t>(e.Command)].Title);
    EXPECT_EQ(
        bar, (std::vector<std::string>{"-", "Назначить...", "Редактировать профили", "-",
                                       "Выполнить...", "Экспортировать в EXE...",
                                       "Экспортировать в HTML...", "-", "Просмотреть результаты"}));
    // A leftmost command without a separator of its own gets one.
    std::vector<TNavigatorCommandInfo> plain(1);
    // SeparatorBefore keeps its default here, so the first of the two expected entries comes from
    // the plan itself and the second is the button.
    plain[0].ToolButton = true;
    plain[0].Title = "А";
    ASSERT_EQ(NavigatorToolBarPlan(plain).size(), 2u);
    EXPECT_EQ(NavigatorToolBarPlan(plain)[0].Command, -1);
}

// Derives the menu state from the selection: deleting needs at least one object, renaming exactly
// one, and both, like refreshing, need a real container. The folder flag is passed by the caller
// and is not worked out from the class names, so the two must agree.
std::vector<std::string> Menu(const std::vector<std::string>& selected, bool folder,
                              bool realContainer = true)
{
    const std::vector<TNavigatorCommandInfo> commands = Registered();
    TNavigatorMenuState state;
    state.SelectedCount = static_cast<int>(selected.size());
    state.SelectedIsFolder = folder;
    state.RealContainer = realContainer;
    state.DeleteEnabled = realContainer && !selected.empty();
    state.RenameEnabled = realContainer && selected.size() == 1;
    state.RefreshEnabled = realContainer;
    return MenuCaptions(
        NavigatorMenuPlan(commands,
                          ApplicableNavigatorCommands(commands, {realContainer, selected}), state),
        commands);
}

TEST(NavigatorCommands, MenuSequences)
{
    using Items = std::vector<std::string>;
    // The object is not a folder, so the starred first item is the title of its default command,
    // oxOpenTestCommand, and there is no item for a new window beside it.
    EXPECT_EQ(Menu({"oxTest"}, false),
              (Items{"*Открыть", "-", "Назначить...", "Редактировать профили", "-", "Выполнить...",
                     "Экспортировать в EXE...", "Экспортировать в HTML...", "-",
                     "Сохранить в файл...", "-", "Удалить", "Переименовать...", "-", "Создать",
                     "Загрузить из файла...", "-", "Открыть новое окно", "Обновить"}));
    // With two objects there is no default item and no renaming. The menu starts without a
    // separator because the EXE export, now first, has none of its own.
    EXPECT_EQ(Menu({"oxTest", "oxTest"}, false),
              (Items{"Экспортировать в EXE...", "Экспортировать в HTML...", "-",
                     "Сохранить в файл...", "-", "Удалить", "-", "Создать", "Загрузить из файла...",
                     "-", "Открыть новое окно", "Обновить"}));
    // No object command fits both classes, yet the separator before the delete item stays and
    // becomes the first entry.
    EXPECT_EQ(Menu({"oxTest", "Dir"}, false),
              (Items{"-", "Удалить", "-", "Создать", "Загрузить из файла...", "-",
                     "Открыть новое окно", "Обновить"}));
    EXPECT_EQ(Menu({"Dir"}, true),
              (Items{"*Открыть", "Открыть в новом окне", "-", "Просмотреть результаты", "-",
                     "Удалить", "Переименовать...", "-", "Создать", "Загрузить из файла...", "-",
                     "Открыть новое окно", "Обновить"}));
    // The home list of several roots: no container commands, no edit items, no refresh.
    EXPECT_EQ(Menu({}, false, false), (Items{"-", "-", "-", "Открыть новое окно"}));
    // Separators between sections remain when the sections are empty, so the three in a row are
    // expected. Opening and the results command do not depend on a real container and stay
    // available.
    EXPECT_EQ(Menu({"Dir"}, true, false),
              (Items{"*Открыть", "Открыть в новом окне", "-", "Просмотреть результаты", "-", "-",
                     "-", "Открыть новое окно"}));
}

}  // namespace
