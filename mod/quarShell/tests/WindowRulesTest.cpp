// The main window's decisions, without a screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

#include "mod/quarShell/WindowRules.h"

namespace {

TEST(WindowButtonCaptionTest, ShortensLongCaptionsAndNamesEmptyOnes)
{
    const std::string cyr25 = "Тест по физике, 9 класс А";  // 25 characters, 45 bytes
    struct TCase {
        std::string Caption;
        TWindowButtonCaption Expected;
    } cases[] = {
        {"", {"<без имени>", ""}},
        {"Навигатор", {"Навигатор", ""}},
        {cyr25, {cyr25, ""}},
        {cyr25 + "Б", {"Тест по физике, 9 клас...", cyr25 + "Б"}},
        {"abcdefghijklmnopqrstuvwxyz", {"abcdefghijklmnopqrstuv...", "abcdefghijklmnopqrstuvwxyz"}},
        {"abcdefghijklmnopqrstuvwxy", {"abcdefghijklmnopqrstuvwxy", ""}},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(WindowButtonCaption(c.Caption), c.Expected) << c.Caption;
}

// Plays "+a" (window a registers) and "-a" (it goes) on a bar.
std::string Play(const std::string& moves, TWindowBarSequence& bar, std::vector<char>& order)
{
    static const char windows[] = "abcdefghijklmnopqrstuvwxyz";
    for (size_t i = 0; i + 1 < moves.size(); i += 2) {
        const void* window = &windows[moves[i + 1] - 'a'];
        if (moves[i] == '+') {
            bar.Add(window);
            order.push_back(moves[i + 1]);
        } else {
            bar.Remove(window);
            order.erase(std::remove(order.begin(), order.end(), moves[i + 1]), order.end());
        }
    }
    return bar.Pattern();
}

TEST(WindowBarSequenceTest, SeparatorsStandOnlyBetweenButtons)
{
    struct TCase {
        const char* Moves;
        const char* Pattern;
    } cases[] = {
        {"+a", "B"},         {"+a+b+c", "B|B|B"}, {"+a+b+c-b", "B|B"},  // the middle one
        {"+a+b+c-c", "B|B"},  // the last: no separator left behind it
        {"+a+b+c-a", "B|B"},  // the first
        {"+a-a", ""},        {"+a+b-a-b+c", "B"}, {"+a+b+c-b-a-c+d+e", "B|B"},
        {"+a+b-x", "B|B"},  // a window without a button
    };
    for (const TCase& c : cases) {
        TWindowBarSequence bar;
        std::vector<char> order;
        EXPECT_EQ(Play(c.Moves, bar, order), c.Pattern) << c.Moves;
    }
}

TEST(WindowBarSequenceTest, RemoveNamesTheItemsItTookOut)
{
    const int a = 0, b = 0, c = 0;
    TWindowBarSequence bar;
    EXPECT_EQ(bar.Add(&a), 1u);
    EXPECT_EQ(bar.Add(&b), 2u);
    EXPECT_EQ(bar.Add(&c), 2u);
    EXPECT_EQ(bar.Remove(&b), (std::vector<size_t>{3, 2}));  // B | [B |] B
    EXPECT_EQ(bar.Remove(&c), (std::vector<size_t>{2, 1}));  // B [| B]
    EXPECT_EQ(bar.Remove(&c), std::vector<size_t>{});
    EXPECT_EQ(bar.Remove(&a), std::vector<size_t>{0});
    EXPECT_TRUE(bar.Items().empty());
}

// Every sequence of up to six moves of three windows leaves the buttons of the registered
// windows in registration order, with one separator between each two and none elsewhere.
TEST(WindowBarSequenceTest, AnyOrderOfComingAndGoingKeepsTheBarWellFormed)
{
    const std::string moves[] = {"+a", "+b", "+c", "-a", "-b", "-c"};
    std::function<void(const std::string&, int)> walk = [&](const std::string& played, int left) {
        TWindowBarSequence bar;
        std::vector<char> order;
        std::set<char> present;
        std::string legal;
        for (size_t i = 0; i < played.size(); i += 2) {
            const char w = played[i + 1];
            if (played[i] == '+' && present.insert(w).second)
                legal += played.substr(i, 2);
            else if (played[i] == '-' && present.erase(w))
                legal += played.substr(i, 2);
        }
        const std::string pattern = Play(legal, bar, order);
        std::string expected;
        for (size_t i = 0; i < order.size(); ++i)
            expected += i ? "|B" : "B";
        ASSERT_EQ(pattern, expected) << legal;
        size_t button = 0;
        for (const auto& item : bar.Items())
            if (item.Kind == TWindowBarSequence::TKind::Button) {
                ASSERT_EQ(*static_cast<const char*>(item.Window), order[button]) << legal;
                ++button;
            }
        if (left > 0)
            for (const std::string& m : moves)
                walk(played + m, left - 1);
    };
    walk("", 6);
}

TEST(StripGeometryTest, WorkingWindowsStartBelowTheStrip)
{
    const QRect work(0, 0, 1280, 1000);
    const TStripPlacement strip{QRect(0, 0, 1280, 95), work};  // bottom edge at 95
    EXPECT_EQ(WorkingWindowTop(0, strip), 94);
    EXPECT_EQ(WorkingWindowTop(94, strip), 94);
    EXPECT_EQ(WorkingWindowTop(300, strip), 300);  // never up
    EXPECT_EQ(WorkingWindowTop(0, std::nullopt), 0);
    // A panel above the work area moves both down.
    const TStripPlacement lower{QRect(0, 30, 1280, 95), QRect(0, 30, 1280, 970)};
    EXPECT_EQ(WorkingWindowTop(0, lower), 124);
    // Where the window system keeps the strip's band, right below it, whether the work area
    // has followed the band yet or not.
    const TStripPlacement kept{QRect(0, 0, 1280, 95), QRect(0, 95, 1280, 905), true};
    EXPECT_EQ(WorkingWindowTop(0, kept), 95);
    EXPECT_EQ(WorkingWindowTop(0, TStripPlacement{QRect(0, 0, 1280, 95), work, true}), 95);
    EXPECT_EQ(WorkingWindowTop(300, kept), 300);
}

TEST(StripGeometryTest, AFramedWindowGoesBelowTheStripAndInsideTheWorkArea)
{
    const QRect work(0, 0, 1280, 1000);
    const TStripPlacement strip{QRect(0, 0, 1280, 95), work};  // bottom edge at 95
    // The window system keeps the strip's band: its work area starts below the strip.
    const TStripPlacement kept{QRect(0, 0, 1280, 95), QRect(0, 95, 1280, 905), true};
    const TStripPlacement moved{QRect(0, 20, 1280, 95), kept.WorkArea, true};
    const QRect inside(100, 94, 400, 300);  // placed below the strip
    const QRect framed = inside.adjusted(-4, -28, 4, 4);
    struct TCase {
        const char* What;
        QRect Frame;
        QRect Work;
        std::optional<TStripPlacement> Strip;
        std::optional<QRect> Expected;
    } cases[] = {
        // The window system put the inside where the frame was meant to go.
        {"title bar under the strip", framed, work, strip, framed.translated(0, 28)},
        {"frame not known yet", inside, work, strip, std::nullopt},
        {"frame below the strip", framed.translated(0, 28), work, strip, std::nullopt},
        {"no strip", framed, work, std::nullopt, std::nullopt},
        {"title bar under a kept band", framed, kept.WorkArea, kept, framed.translated(0, 29)},
        {"below a kept band", framed.translated(0, 29), kept.WorkArea, kept, std::nullopt},
        // The strip moved down, and the work area has not followed its band yet.
        {"under a kept band moved down", framed.translated(0, 29), kept.WorkArea, moved,
         framed.translated(0, 49)},
        // A size remembered on a larger screen: cut to the area and moved into it.
        {"taller than the area below the strip", QRect(100, 94, 408, 2500), work, strip,
         QRect(100, 94, 408, 906)},
        {"larger than the screen", QRect(-50, 300, 2505, 1440), work, std::nullopt, work},
        {"off the right edge", QRect(1200, 200, 408, 332), work, strip, QRect(872, 200, 408, 332)},
        {"on a second screen", QRect(1300, -20, 408, 332), QRect(1280, 0, 1024, 768), std::nullopt,
         QRect(1300, 0, 408, 332)},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(FramedWindowPlace(c.Frame, inside, c.Work, c.Strip), c.Expected) << c.What;
}

TEST(StripGeometryTest, MaximizedWindowsFillTheWorkAreaBelowTheStrip)
{
    const QRect work(0, 0, 1280, 1000);
    const TStripPlacement strip{QRect(0, 0, 1280, 95), work};
    struct TCase {
        const char* What;
        QRect Work;
        std::optional<TStripPlacement> Strip;
        bool FullScreen;
        std::optional<QRect> Expected;
    } cases[] = {
        {"below the strip", work, strip, false, QRect(0, 94, 1280, 906)},
        {"full screen", work, strip, true, work},
        {"no strip", work, std::nullopt, false, work},
        {"panel above", QRect(0, 30, 1280, 970),
         TStripPlacement{QRect(0, 30, 1280, 95), QRect(0, 30, 1280, 970)}, false,
         QRect(0, 124, 1280, 876)},
        {"second screen to the right", QRect(1280, 0, 1024, 768),
         TStripPlacement{QRect(1280, 0, 1024, 95), QRect(1280, 0, 1024, 768)}, false,
         QRect(1280, 94, 1024, 674)},
        {"strip as tall as the screen", QRect(0, 0, 800, 95),
         TStripPlacement{QRect(0, 0, 800, 96), QRect(0, 0, 800, 95)}, false, std::nullopt},
        // The window system's own maximise stops below a kept band; full-screen windows take
        // the full-screen state there.
        {"band kept", QRect(0, 95, 1280, 905),
         TStripPlacement{QRect(0, 0, 1280, 95), QRect(0, 95, 1280, 905), true}, false,
         std::nullopt},
        {"band kept, full screen", QRect(0, 95, 1280, 905),
         TStripPlacement{QRect(0, 0, 1280, 95), QRect(0, 95, 1280, 905), true}, true, std::nullopt},
    };
    for (const TCase& c : cases) {
        const std::optional<QRect> frame = MaximizedWindowFrame(c.Work, c.Strip, c.FullScreen);
        EXPECT_EQ(frame, c.Expected) << c.What;
        if (frame && c.Expected) {
            EXPECT_EQ(frame->bottom(), c.Work.bottom()) << c.What;
        }
    }
}

TEST(PrintMarginsTest, KeptInWholeMillimetresHalvesToEvenAtMostFifty)
{
    struct TCase {
        double Entered;
        int Kept;
    } cases[] = {
        {75.5, 50}, {20.5, 20}, {21.5, 22}, {15, 15}, {0, 0},      {0.5, 0},    {49.5, 50},
        {50.4, 50}, {50.6, 50}, {-3, 0},    {NAN, 0}, {10.49, 10}, {10.51, 11}, {105, 50},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(KeptPrintMargin(c.Entered), c.Kept) << c.Entered;
    EXPECT_EQ(KeptPrintMargins({75.5, 20.5, 12.25, 0}), (TPrintMargins{50, 20, 12, 0}));
}

TEST(WindowMenuTest, ListsTheFirstTwentyWindowsWithTheActiveOneTicked)
{
    std::vector<std::string> captions;
    for (int i = 1; i <= 25; ++i)
        captions.push_back("Окно " + std::to_string(i));
    captions[4].clear();
    const std::vector<TWindowMenuEntry> entries = WindowMenuEntries(captions, 3);
    ASSERT_EQ(entries.size(), 20u);
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].Window, i);
        EXPECT_EQ(entries[i].Checked, i == 3);
    }
    EXPECT_EQ(entries[0].Caption, "Окно 1");
    EXPECT_EQ(entries[4].Caption, "<без имени>");
    EXPECT_EQ(entries[19].Caption, "Окно 20");
    // The active window beyond the twentieth ticks nothing; no window, no entries.
    for (const TWindowMenuEntry& e : WindowMenuEntries(captions, 22))
        EXPECT_FALSE(e.Checked);
    EXPECT_TRUE(WindowMenuEntries({}, std::nullopt).empty());
}

TEST(WindowMenuTest, NextWindowWrapsFromTheLastToTheFirst)
{
    EXPECT_EQ(NextWindowIndex(0, std::nullopt), std::nullopt);
    EXPECT_EQ(NextWindowIndex(3, 0), 1u);
    EXPECT_EQ(NextWindowIndex(3, 2), 0u);
    EXPECT_EQ(NextWindowIndex(3, std::nullopt), 1u);  // the second, as from the first
    EXPECT_EQ(NextWindowIndex(1, std::nullopt), 0u);
    EXPECT_EQ(NextWindowIndex(1, 0), 0u);
}

TEST(SharedCommandStatesTest, FollowTheActiveWindowAndTheList)
{
    TSharedCommandStates none;
    EXPECT_EQ(DecideSharedCommandStates(std::nullopt, false, 0), none);

    // Windows, none active: the commands on the list only.
    TSharedCommandStates listOnly;
    listOnly.FileSaveAll = true;
    listOnly.FileCloseAll = true;
    listOnly.WindowNext = true;
    EXPECT_EQ(DecideSharedCommandStates(std::nullopt, true, 2), listOnly);

    TActiveWindowAbilities copyOnly;
    copyOnly.CanCopy = true;
    TSharedCommandStates copy = listOnly;
    copy.FileSaveAll = false;
    copy.FileClose = true;
    copy.EditCopy = true;
    EXPECT_EQ(DecideSharedCommandStates(copyOnly, false, 2), copy);

    const TActiveWindowAbilities all{true, true, true, true, true, true};
    const TSharedCommandStates s = DecideSharedCommandStates(all, true, 1);
    EXPECT_TRUE(s.FileSave && s.FileSaveAll && s.FileClose && s.FileCloseAll && s.EditCut &&
                s.EditCopy && s.EditPaste && s.EditDelete && s.EditSelectAll && s.WindowNext);
}

}  // namespace
