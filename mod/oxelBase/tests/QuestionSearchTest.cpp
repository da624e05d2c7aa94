// Text search: the snippets around a hit (cut on whole words, "..." where cut, positions in
// characters) and which parts of each question kind are searched, in which order.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mod/oxelBase/ArrangeQuestion.h"
#include "mod/oxelBase/BindQuestion.h"
#include "mod/oxelBase/QuestionPredicates.h"
#include "mod/oxelBase/SequenceQuestion.h"
#include "mod/oxelBase/SimpleQuestion.h"
#include "mod/oxelBase/tests/ChoiceKit.h"
#include "mod/oxelBase/tests/ListKit.h"
#include "mod/oxelBase/tests/SearchKit.h"
#include "mod/paper/Paper.h"
#include "tech/core/Utf8.h"

using namespace choicekit;
using listkit::Fill;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

using searchkit::MarkerPlace;

// "<w>00 <w>01 ... <w>59": 60 words of 3 characters, 239 characters in all.
std::string NumberedWords(const std::string& letter)
{
    // Word i starts at character 4 * i: two digits and one space per word, so word 30 is at 120
    // and word 18 at 72. The tests cut their expected snippets by these positions.
    std::string text;
    for (int i = 0; i < 60; ++i) {
        if (i > 0)
            text += ' ';
        // The zero in front of one-digit numbers keeps the words equally long; without it the
        // words after the ninth would start earlier than 4 * i.
        text += letter + (i < 10 ? "0" : "") + std::to_string(i);
    }
    return text;
}

TSpotQuestionMarkerList Hits(const std::string& content, const std::string& text)
{
    // The paper is gone when the function returns, while the tests go on to read the markers'
    // texts. The markers therefore can't depend on the paper they were found in.
    TPaper paper;
    paper.SetText(content);
    TSpotQuestionMarkerList hits;
    TSearchHelper::FindHits(paper, text, hits);
    return hits;
}

// The hit as the marker's Text shows it.
std::string Shown(const TQuestionMarker& m)
{
    // GetMatchStart counts from 1 and Utf8Substr from 0, hence the - 1. Both count characters, so
    // the same cut works for Cyrillic text.
    return Utf8Substr(m.GetText(), static_cast<size_t>(m.GetMatchStart() - 1),
                      static_cast<size_t>(m.GetMatchLength()));
}

TEST(SearchSnippets, AHitInALongTextShowsAboutAHundredCharactersOfWholeWords)
{
    // Hit "w30" at content position 120: the context starts 48 characters before it, at the
    // start of "w18", and ends 99 characters later with "w42".
    for (const std::string letter : {"w", "щ"}) {
        // "щ" takes two bytes in UTF-8 and "w" one. The same expected numbers for both letters
        // show that positions, lengths and the snippet size are counted in characters.
        SCOPED_TRACE(letter);
        const std::string content = NumberedWords(letter);
        // The search text is upper-cased but the content is not, so the hit also depends on
        // comparing without case. The snippet still shows the content's own letters.
        const TSpotQuestionMarkerList hits = Hits(content, AnsiUpperCase(letter) + "30");
        ASSERT_EQ(hits.size(), 1u);
        const TSpotQuestionMarker& hit = *hits[0];
        // From "w18" to "w42" there are 25 words and 24 spaces: 25 * 3 + 24 = 99 characters. Text
        // is left out on both sides, so both ends get "...".
        EXPECT_EQ(hit.GetText(), "..." + Utf8Substr(content, 72, 99) + "...");
        EXPECT_EQ(Utf8Substr(hit.GetText(), 3, 3), letter + "18");
        // The match position is within the snippet and counts from 1: 3 dots, then 120 - 72 = 48
        // characters of context, so the hit is character 52. The spot below is the place in the
        // content and counts from 0.
        EXPECT_EQ(hit.GetMatchStart(), 52);
        EXPECT_EQ(hit.GetMatchLength(), 3);
        EXPECT_EQ(hit.GetSpotStart(), 120);
        EXPECT_EQ(hit.GetSpotLength(), 3);
        EXPECT_EQ(Shown(hit), letter + "30");
    }
}

TEST(SearchSnippets, SnippetsWidenToWholeWordsAndCutOnlyWhereTheyMust)
{
    // One unbroken word of 120 characters on each side of the hit leaves no word boundary near it
    // where the context could be cut.
    const std::string a120(120, 'a');
    const std::string b120(120, 'b');
    const struct {
        const char* name;
        std::string content;
        std::string text;
        std::string snippet;
        int matchStart;
        int spotStart;
    } rows[] = {
        // The words around the hit are longer than the context: the whole text is shown.
        {"long words", a120 + " target " + b120, "TARGET", a120 + " target " + b120, 122, 121},
        {"at the start", "слово " + NumberedWords("x"), "слово",
         "слово " + Utf8Substr(NumberedWords("x"), 0, 95) + "...", 1, 0},
        {"at the end", NumberedWords("x") + " конец", "конец",
         "..." + Utf8Substr(NumberedWords("x"), 192) + " конец", 52, 240},
        {"short text", "один два три", "два", "один два три", 6, 5},
        // 100 characters and more: the snippet is the hit itself.
        {"long search alone", std::string(100, 'z'), std::string(100, 'Z'), std::string(100, 'z'),
         1, 0},
        {"long search inside", "до " + std::string(120, 'z') + " после", std::string(120, 'z'),
         "..." + std::string(120, 'z') + "...", 4, 3},
    };
    // In "at the start", 95 characters are the 24 words x00 to x23 (24 * 3 + 23), and only the
    // right end gets dots. In "at the end", character 192 is the start of x48; the 47 characters
    // from there and a space follow 3 dots, so the match starts at 3 + 48 + 1 = 52.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const TSpotQuestionMarkerList hits = Hits(row.content, row.text);
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_EQ(hits[0]->GetText(), row.snippet);
        EXPECT_EQ(hits[0]->GetMatchStart(), row.matchStart);
        EXPECT_EQ(hits[0]->GetSpotStart(), row.spotStart);
        EXPECT_EQ(hits[0]->GetMatchLength(), static_cast<int>(Utf8Length(row.text)));
        // Compared without case because the snippet repeats the content: the search for "TARGET"
        // shows "target".
        EXPECT_TRUE(AnsiSameText(Shown(*hits[0]), row.text));
    }
}

TEST(SearchSnippets, HitsDoNotOverlapNorCrossTextRuns)
{
    // Five equal letters and a search for two: after the hit at 0 the search goes on at 2, and the
    // single letter left at 4 is too short for a third hit.
    const TSpotQuestionMarkerList hits = Hits("ааааа", "АА");
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0]->GetSpotStart(), 0);
    EXPECT_EQ(hits[1]->GetSpotStart(), 2);

    // A line break between two runs is one position and no text: nothing spans it.
    TPaper paper;
    paper.SetText("раз\rдва");
    TSpotQuestionMarkerList none;
    TSearchHelper::FindHits(paper, "з д", none);
    TSearchHelper::FindHits(paper, "", none);
    EXPECT_TRUE(none.empty());
    TSearchHelper::FindHits(paper, "два", none);
    ASSERT_EQ(none.size(), 1u);
    // "раз" takes positions 0 to 2 and the break position 3, so "два" starts at 4.
    EXPECT_EQ(none[0]->GetSpotStart(), 4);
    // The snippet shows the break as a space, although the search for "з д" above did not match
    // across it.
    EXPECT_EQ(none[0]->GetText(), "раз два");
}

// ---- which parts of each kind are searched, in order

std::vector<std::string> Search(const TQuestion& q, const std::string& text)
{
    // The kind tests below that go through this helper compare only the places of the hits. The
    // checks on each marker's position and text are made here for all of them.
    TTextQuestionPredicate p;
    p.SetText(text);
    TQuestionMarkerList markers;
    const bool found = p.Matches(q, markers);
    // The result of Matches and the marker list must agree: true exactly when at least one marker
    // was added.
    EXPECT_EQ(found, !markers.empty());
    std::vector<std::string> described;
    for (const auto& m : markers) {
        described.push_back(MarkerPlace(*m));
        EXPECT_TRUE(AnsiSameText(Shown(*m), text)) << m->GetText();
    }
    return described;
}

TEST(KindSearch, MultipleChoiceSearchesTheTextFirstThenTheOptions)
{
    auto q = MakeChoice("ab и cd", {{"нет"}, {"тоже нет"}, {"AB"}, {"xab ab"}});
    // Option 3, "xab ab", is listed twice since each hit gets its own marker, and the first of
    // them lies inside a word.
    EXPECT_THAT(Search(*q, "ab"), ElementsAre("content", "answer 2", "answer 3", "answer 3"));
    EXPECT_THAT(Search(*q, "тоже"), ElementsAre("answer 1"));
    EXPECT_TRUE(Search(*q, "нигде").empty());
}

TEST(KindSearch, ClassificationSearchesEachTitleBeforeItsItems)
{
    TArrangeQuestion q;
    q.GetQuestion().SetText("Разложите ключи");
    for (const auto& [title, items] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"ключи первые", {"ключ", "замок", "ключ"}}, {"прочее", {"ключник"}}}) {
        auto category = std::make_unique<TArrangeCategory>();
        category->Title().Content().SetText(title);
        for (const std::string& item : items)
            category->Data().Add(listkit::Item(item));
        q.AddCategory(std::move(category));
    }
    // The second number is the item within the category, and -1 stands for the title. "замок"
    // (item 0 1) and the title "прочее" have no hit and leave no entry.
    EXPECT_THAT(Search(q, "КЛЮЧ"),
                ElementsAre("content", "item 0 -1", "item 0 0", "item 0 2", "item 1 0"));
}

TEST(KindSearch, MatchingSearchesTheColumnsPairByPair)
{
    TBindQuestion q;
    q.GetQuestion().SetText("Соедините");
    Fill(q.GetLeft(), {"кот", "пёс"});
    // The right column is longer than the left. Its third item has no partner but is searched all
    // the same, as "right 2" shows.
    Fill(q.GetRight(), {"котёнок", "щенок", "кот в сапогах"});
    EXPECT_THAT(Search(q, "кот"), ElementsAre("left 0", "right 0", "right 2"));
    EXPECT_THAT(Search(q, "ПЁС"), ElementsAre("left 1"));
    // "котёнок" and "кот в сапогах" each hold the letter twice and appear twice. "пёс" does not
    // hold it, so there is no "left 1".
    EXPECT_THAT(Search(q, "о"), ElementsAre("content", "left 0", "right 0", "right 0", "right 1",
                                            "right 2", "right 2"));
}

TEST(KindSearch, OrderingSearchesTheSequenceBeforeTheDistractors)
{
    TSequenceQuestion q;
    q.GetQuestion().SetText("Упорядочите");
    Fill(q.GetSequence(), {"день", "вечер"});
    Fill(q.GetTrash(), {"полдень"});
    // "полдень" is found by its ending; a hit need not be a whole word.
    EXPECT_THAT(Search(q, "день"), ElementsAre("sequence 0", "trash 0"));
}

TEST(KindSearch, FreeAnswerSearchesTheReferenceTextsCountingCharacters)
{
    TSimpleQuestion q;
    q.GetQuestion().SetText("Столица?");
    auto add = [&q](const std::string& text) {
        auto p = std::make_unique<TBasicTextPattern>();
        p->SetDefaults();
        p->SetCriterionText(text);
        q.GetRightAnswer().Add(std::move(p));
    };
    add("Город Москва");
    add("москва москва");
    auto regExp = std::make_unique<TRegExpTextPattern>();
    // The expression is searched as it is written and not run as a pattern: its source has nine
    // characters, "(г\.)?\s*", before "Москва", which gives the match start 10 checked below.
    regExp->SetRegExp("(г\\.)?\\s*Москва");
    q.GetRightAnswer().Add(std::move(regExp));

    // Search() returns only the places, and this test also needs the positions held by the
    // markers, so it runs the predicate itself.
    TTextQuestionPredicate p;
    p.SetText("МОСКВА");
    TQuestionMarkerList markers;
    ASSERT_TRUE(p.Matches(q, markers));
    std::vector<std::string> described;
    for (const auto& m : markers)
        described.push_back(MarkerPlace(*m));
    EXPECT_THAT(described, ElementsAre("pattern 0", "pattern 1", "pattern 1", "pattern 2"));
    const auto& first = dynamic_cast<const TSimpleQuestionAnswerMarker&>(*markers[0]);
    EXPECT_EQ(first.GetText(), "Город Москва");  // as written, not upper-cased
    EXPECT_EQ(first.GetMatchStart(), 7);         // "Город " is 6 characters (11 bytes)
    EXPECT_EQ(first.GetSpotStart(), 6);
    EXPECT_EQ(first.GetSpotLength(), 6);
    // The second hit in "москва москва": 6 letters and a space come before it, so it starts at
    // character 8.
    EXPECT_EQ(markers[2]->GetMatchStart(), 8);
    EXPECT_EQ(markers[3]->GetMatchStart(), 10);
    for (const auto& m : markers)
        EXPECT_TRUE(AnsiSameText(Shown(*m), "москва")) << m->GetText();

    // An empty search text finds nothing.
    p.SetText("");
    // Emptied first, so that the check for an empty list can't be upset by markers from the search
    // before.
    markers.clear();
    EXPECT_FALSE(p.Matches(q, markers));
    EXPECT_TRUE(markers.empty());
}

}  // namespace
