// The free-answer question's editor on a question it owns: patterns of both kinds added,
// deleted and moved, a new pattern following the last one, the limit, the quality field, the
// two option dialogs with their rules, and the markers of a search.

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

#include "mod/oxelBase/QuestionMarkers.h"
#include "mod/oxelBase/QuestionPredicates.h"
#include "mod/oxelBase/SimpleQuestion.h"
#include "mod/oxelBaseEditors/SimpleQuestionEditor.h"
#include "mod/oxelBaseEditors/SimpleQuestionOptions.h"
#include "mod/oxelBaseEditors/tests/QuestionEditorTestSupport.h"
#include "mod/paperUi/PaperEditorFrame.h"
#include "tech/ui/DialogSeams.h"
#include "testing/WindowChecks.h"

namespace {

// The fixture of these tests. A test fills the inherited question through the Add helpers, calls
// Open to put the editor on it, works the editor through its actions and widgets, and then reads
// the outcome from the same question. Patterns added before Open are therefore the starting state,
// and those that appear later come from the editor.
class SimpleQuestionEditorTest
    : public TKindEditorTest<TSimpleQuestionEditorForm, TSimpleQuestion> {
protected:
    // Returned by reference, so the list that the tests fill and read is the very one the editor
    // changes.
    TCompositeTextPattern& Patterns() { return question.GetRightAnswer(); }
    // SetDefaults runs first so that the text and quality set after it stand. The question takes
    // ownership, and the returned reference is good only while the pattern stays in the list.
    TBasicTextPattern& AddText(const std::string& text, float quality = 1)
    {
        auto p = std::make_unique<TBasicTextPattern>();
        p->SetDefaults();
        p->SetCriterionText(text);
        p->SetQuality(quality);
        return static_cast<TBasicTextPattern&>(Patterns().Add(std::move(p)));
    }
    // The concrete type is returned so that a caller can chain an option setter, as in
    // AddRegExp("ок[аи]").SetIsCaseSensitive(true).
    TRegExpTextPattern& AddRegExp(const std::string& text, float quality = 1)
    {
        auto p = std::make_unique<TRegExpTextPattern>();
        p->SetDefaults();
        p->SetRegExp(text);
        p->SetQuality(quality);
        return static_cast<TRegExpTextPattern&>(Patterns().Add(std::move(p)));
    }
    // Reads through the common GetText, so a text pattern and a regular expression compare alike
    // and in list order.
    std::vector<std::string> Texts()
    {
        std::vector<std::string> texts;
        for (int i = 0; i < Patterns().GetPatternCount(); ++i)
            texts.push_back(Patterns().GetPatterns(i).GetText());
        return texts;
    }
    template <class W>
    W& In(int row, const char* name)
    {
        // Looked up anew on each call. The pointer is dereferenced as it comes, so the row must
        // exist and hold a W of exactly that object name.
        return *editor->Answers().Row(row).findChild<W*>(name);
    }
    void Run(const char* action)
    {
        // The action is triggered directly, without its key or button. Settle follows so that
        // checks of rows and focus read the state the action leaves behind.
        editor->ActionByName(action)->trigger();
        Settle();
    }
    void Enter(int row)
    {
        In<QLineEdit>(row, "edtPattern").setFocus();
        Settle();
    }
};

using Strings = std::vector<std::string>;

TEST_F(SimpleQuestionEditorTest, PatternsOfBothKindsAreAddedMovedAndDeleted)
{
    question.GetQuestion().SetText("Столица Франции?");
    Open();
    // Kind 0 is the text pattern and kind 1 the regular expression. The same indices serve
    // KindMenu().actions() and ChoosePatternKind.
    EXPECT_EQ(editor->CurrentPatternKind(), 0);
    QAction* add = editor->ActionByName("actAddAnswer");
    EXPECT_EQ(add->text().toStdString(), "Добавить текстовый эталон (F5)");
    EXPECT_EQ(editor->KindMenu().defaultAction(), editor->KindMenu().actions()[0]);

    // F5 from the question text: a text pattern with its defaults, its edit focused.
    editor->FocusQuestionText();
    // The key goes to the focused widget rather than to the action, so the shortcut itself is
    // under test.
    Key(*QApplication::focusWidget(), Qt::Key_F5);
    Settle();
    ASSERT_EQ(Patterns().GetPatternCount(), 1);
    auto* text = dynamic_cast<TBasicTextPattern*>(&Patterns().GetPatterns(0));
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->HasDefaultOptions());
    EXPECT_EQ(QApplication::focusWidget(), &In<QLineEdit>(0, "edtPattern"));
    // Typing is sent to whatever has the focus, so it reaches the pattern only because the new
    // row's edit took it.
    Type(*QApplication::focusWidget(), "Париж");
    EXPECT_EQ(text->GetCriterionText(), "Париж");
    EXPECT_GT(changes, 0);

    // The drop-down's second kind: the caption follows, a regular expression is added.
    editor->KindMenu().actions()[1]->trigger();
    // One trigger both switches the kind and adds a pattern: the count goes from 1 to 2 with no
    // separate add.
    Settle();
    EXPECT_EQ(add->text().toStdString(), "Добавить регулярное выражение (F5)");
    EXPECT_TRUE(editor->KindMenu().actions()[1]->isChecked());
    EXPECT_FALSE(editor->KindMenu().actions()[0]->isChecked());
    ASSERT_EQ(Patterns().GetPatternCount(), 2);
    EXPECT_NE(dynamic_cast<TRegExpTextPattern*>(&Patterns().GetPatterns(1)), nullptr);
    Type(*QApplication::focusWidget(), "п.р.ж");
    EXPECT_EQ(Texts(), (Strings{"Париж", "п.р.ж"}));

    // The row just typed into, row 1, is the current one. Moving it up makes it row 0, and the
    // current index goes with the pattern, so the move down that follows restores the first order.
    Run("actMoveUp");
    EXPECT_EQ(Texts(), (Strings{"п.р.ж", "Париж"}));
    EXPECT_EQ(editor->CurrentPattern(), 0);
    EXPECT_EQ(In<QLineEdit>(0, "edtPattern").text().toStdString(), "п.р.ж");
    Run("actMoveDown");
    EXPECT_EQ(Texts(), (Strings{"Париж", "п.р.ж"}));
    EXPECT_EQ(editor->CurrentPattern(), 1);

    Run("actDeleteAnswer");  // the last: the new last is focused
    EXPECT_EQ(Texts(), (Strings{"Париж"}));
    EXPECT_EQ(editor->CurrentPattern(), 0);
    Run("actDeleteAnswer");  // the only one: no focus in the list
    EXPECT_EQ(Patterns().GetPatternCount(), 0);
    // -1 stands for no current pattern, and with none to act on the delete action is disabled.
    EXPECT_EQ(editor->CurrentPattern(), -1);
    EXPECT_FALSE(editor->ActionByName("actDeleteAnswer")->isEnabled());
}

TEST_F(SimpleQuestionEditorTest, NewPatternFollowsTheLastOnesQualityAndSameKindOptions)
{
    // Case sensitivity and space preprocessing are both turned away from their defaults here, so a
    // new pattern that merely took the defaults would fail the checks below.
    TRegExpTextPattern& last = AddRegExp("[0-9]+", 0.5F);
    last.SetIsCaseSensitive(true);
    last.SetPreprocessSpaces(false);
    Open();
    // Choosing a kind adds nothing by itself. The new patterns land at 1, 2 and 3, one for each
    // AddAnswer.
    editor->ChoosePatternKind(1);
    editor->AddAnswer();
    // A cast to a reference throws on the wrong kind, so this line also checks which kind was
    // added.
    auto& regExp = dynamic_cast<TRegExpTextPattern&>(Patterns().GetPatterns(1));
    EXPECT_EQ(regExp.GetQuality(), 0.5F);
    EXPECT_TRUE(regExp.GetIsCaseSensitive());
    EXPECT_FALSE(regExp.GetPreprocessSpaces());
    EXPECT_EQ(In<QLineEdit>(1, "edtQuality").text().toStdString(), "50");

    // Another kind takes only the quality.
    editor->ChoosePatternKind(0);
    editor->AddAnswer();
    auto& text = dynamic_cast<TBasicTextPattern&>(Patterns().GetPatterns(2));
    EXPECT_EQ(text.GetQuality(), 0.5F);
    EXPECT_TRUE(text.HasDefaultOptions());

    // A text pattern after a text pattern takes its options too.
    text.SetIsNumberAware(false);
    text.SetPrecision("0");
    text.SetIsCaseSensitive(true);
    editor->AddAnswer();
    auto& next = dynamic_cast<TBasicTextPattern&>(Patterns().GetPatterns(3));
    EXPECT_FALSE(next.GetIsNumberAware());
    EXPECT_TRUE(next.GetIsCaseSensitive());
    // Not touched above, so it comes over with the value it had by default.
    EXPECT_TRUE(next.GetAreWildcardsSupported());
}

TEST_F(SimpleQuestionEditorTest, AddStopsAtTwentyPatternsWhileTheKindCanStillBeChosen)
{
    // Starts one short of the limit: 19 patterns leave the action enabled, and the F5 below adds
    // the twentieth and disables it.
    for (int i = 0; i < TSimpleQuestionEditorForm::kMaxPatterns - 1; ++i)
        AddText("ответ " + std::to_string(i));
    Open();
    EXPECT_TRUE(editor->ActionByName("actAddAnswer")->isEnabled());
    editor->FocusQuestionText();
    Key(*QApplication::focusWidget(), Qt::Key_F5);
    EXPECT_EQ(Patterns().GetPatternCount(), 20);
    EXPECT_EQ(editor->Answers().RowCount(), 20);
    EXPECT_FALSE(editor->ActionByName("actAddAnswer")->isEnabled());
    // At the limit neither the key nor the menu entry may add. The menu entry still does its other
    // half, switching the kind, which the caption shows.
    Key(*QApplication::focusWidget(), Qt::Key_F5);
    editor->KindMenu().actions()[1]->trigger();
    EXPECT_EQ(Patterns().GetPatternCount(), 20);
    EXPECT_EQ(editor->Answers().RowCount(), 20);
    EXPECT_EQ(editor->ActionByName("actAddAnswer")->text().toStdString(),
              "Добавить регулярное выражение (F5)");
}

// Showing a quality that is no whole percent must not round and store it: merely opening the
// question would mark the test changed.
TEST_F(SimpleQuestionEditorTest, OpeningKeepsAQualityThatIsNoWholePercent)
{
    // A third is 33.33 percent and is shown as 33. Written back it would become 0.33, which the
    // exact comparison below tells from 1.0F / 3.
    const TBasicTextPattern& pattern = AddText("треть", 1.0F / 3);
    Open();
    EXPECT_EQ(In<QLineEdit>(0, "edtQuality").text().toStdString(), "33");
    EXPECT_EQ(pattern.GetQuality(), 1.0F / 3);
    EXPECT_EQ(changes, 0);
}

TEST_F(SimpleQuestionEditorTest, QualityFieldTakesWholePercentsAndShowsARejectedOneAsHundred)
{
    AddText("семь", 0.25F);
    Open();
    QLineEdit& field = In<QLineEdit>(0, "edtQuality");
    QProgressBar& bar = In<QProgressBar>(0, "pbQuality");
    EXPECT_EQ(field.text().toStdString(), "25");
    EXPECT_EQ(bar.value(), 25);
    // barShown also says whether the typed text is accepted. For "150" the quality becomes 1.0 at
    // once and the bar hides while the text stands; when the focus leaves, the field turns to
    // "100" and the bar returns. "50" gives 0.5 and stays as typed.
    const struct {
        const char* typed;
        float quality;
        bool barShown;
    } cases[] = {
        {"50", 0.5F, true},  {"0", 0.0F, true},  {"100", 1.0F, true}, {"150", 1.0F, false},
        {"-1", 1.0F, false}, {"ф", 1.0F, false}, {"", 1.0F, false},
    };
    // Taken once for all the cases, since editing the field changes this pattern in place.
    auto& pattern = dynamic_cast<TBasicTextPattern&>(Patterns().GetPatterns(0));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // The field must have the focus first, because a rejected text is replaced only when the
        // focus leaves it.
        field.setFocus();
        // Set in one go, so no half-typed value such as "1" or "15" on the way to "150" is judged.
        field.setText(QString::fromUtf8(c.typed));
        EXPECT_FLOAT_EQ(pattern.GetQuality(), c.quality);
        EXPECT_EQ(bar.isVisible(), c.barShown);
        other->setFocus();
        Settle();
        EXPECT_EQ(field.text().toStdString(), c.barShown ? std::string(c.typed) : "100");
        EXPECT_TRUE(bar.isVisible());
    }
}

TEST_F(SimpleQuestionEditorTest, TextPatternDialogNeedsAPrecisionOnlyWhileNumbersAreRecognised)
{
    // A null stored value means OK is disabled and the dialog is cancelled. With numbers on,
    // "0,50" is accepted with its comma and stored as "0.5". With numbers off the field is not
    // judged, and even "abc" ends as "0".
    const struct {
        bool numbers;
        const char* precision;
        bool okEnabled;
        const char* stored;
    } cases[] = {
        {true, "0,50", true, "0.5"},   {true, "2", true, "2"},     {true, "-1", false, nullptr},
        {true, "abc", false, nullptr}, {true, "", false, nullptr}, {false, "abc", true, "0"},
        {false, "-1", true, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.precision);
        TBasicTextPattern pattern;
        pattern.SetDefaults();
        // No accepted case stores "3", so finding it afterwards proves that the dialog wrote
        // nothing.
        pattern.SetPrecision("3");
        bool okEnabled = false;
        // Queued before Execute, because the modal dialog holds the test until it closes; the
        // script has to be waiting when it opens.
        TModalDialog::QueueScript([&](QDialog& d) {
            EXPECT_EQ(d.windowTitle().toStdString(), "Настройка текстового эталона");
            auto* numbers = d.findChild<QCheckBox*>("cbIsNumberAware");
            EXPECT_TRUE(numbers->isChecked());
            if (numbers->isChecked() != c.numbers)
                numbers->click();
            d.findChild<QLineEdit*>("edtPrecision")->setText(QString::fromUtf8(c.precision));
            EXPECT_EQ(d.findChild<QLineEdit*>("edtPrecision")->isEnabled(), c.numbers);
            // The box says the opposite of the stored flag: it starts ticked, and one click makes
            // the pattern case-sensitive. It is a second change that a cancel has to drop along
            // with the precision.
            d.findChild<QCheckBox*>("cbIgnoreCase")->click();
            auto* ok = d.findChild<QPushButton*>("btnOk");
            okEnabled = ok->isEnabled();
            // One of the two buttons must be pressed in every case, or Execute would not return.
            if (okEnabled)
                ok->click();
            else
                d.findChild<QPushButton*>("btnCancel")->click();
        });
        EXPECT_EQ(TSimpleQuestionOptionsForm::Execute(pattern), c.okEnabled);
        EXPECT_EQ(okEnabled, c.okEnabled);
        if (c.stored) {
            EXPECT_EQ(pattern.GetPrecision(), c.stored);
            EXPECT_EQ(pattern.GetIsNumberAware(), c.numbers);
            EXPECT_TRUE(pattern.GetIsCaseSensitive());
        } else {
            EXPECT_EQ(pattern.GetPrecision(), "3");  // cancelled: untouched
            EXPECT_FALSE(pattern.GetIsCaseSensitive());
        }
    }
}

// Numbers recognised or not by a screen reader's toggle: the precision follows as on a click.
TEST_F(SimpleQuestionEditorTest, TextPatternDialogFollowsAssistiveToolsAsItFollowsClicks)
{
    TBasicTextPattern pattern;
    pattern.SetDefaults();
    TSimpleQuestionOptionsForm form(pattern);
    form.show();
    ExpectTogglesAsClicks(form);
}

TEST_F(SimpleQuestionEditorTest, RegExpDialogStoresNormalisationOnWithoutPreprocessing)
{
    // The first case is the telling one: deleting all spaces is chosen and preprocessing then
    // switched off, yet normalisation is stored as on. The choice of deletion counts only while
    // preprocessing is on.
    const struct {
        bool preprocess;
        bool deleteAll;
        bool normalised;
    } cases[] = {{false, true, true}, {true, true, false}, {true, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.preprocess << c.deleteAll);
        TRegExpTextPattern pattern;
        pattern.SetDefaults();
        TModalDialog::QueueScript([&](QDialog& d) {
            EXPECT_EQ(d.windowTitle().toStdString(), "Настройка регулярного выражения");
            auto* preprocess = d.findChild<QCheckBox*>("cbPreprocessSpaces");
            EXPECT_TRUE(preprocess->isChecked());
            EXPECT_TRUE(d.findChild<QRadioButton*>("rbNormalizeSentence")->isChecked());
            // The radio button goes first. Unticking the preprocessing disables it, and a click on
            // a disabled button does nothing.
            if (c.deleteAll)
                d.findChild<QRadioButton*>("rbDeleteAllSpaces")->click();
            if (!c.preprocess)
                preprocess->click();
            EXPECT_EQ(d.findChild<QRadioButton*>("rbDeleteAllSpaces")->isEnabled(), c.preprocess);
            d.findChild<QPushButton*>("btnOk")->click();
        });
        ASSERT_TRUE(TSimpleQuestionRegExpOptionsForm::Execute(pattern));
        EXPECT_EQ(pattern.GetPreprocessSpaces(), c.preprocess);
        EXPECT_EQ(pattern.GetNormalizeSentence(), c.normalised);
    }
}

TEST_F(SimpleQuestionEditorTest, OptionsButtonShowsWhetherThePatternKeepsItsDefaults)
{
    AddText("Ока");
    // Case sensitivity is the single option moved from its default, so undoing it later is enough
    // to make the row a default one again.
    AddRegExp("ок[аи]").SetIsCaseSensitive(true);
    Open();
    auto isDefault = [&](int row) {
        // The editor publishes the state as a dynamic property of the row's button, which is read
        // anew on each call.
        return In<QToolButton>(row, "sbOptions").property("oxDefaultOptions").toBool();
    };
    EXPECT_TRUE(isDefault(0));
    EXPECT_FALSE(isDefault(1));
    // Through the button: spaces no longer considered, then the regular expression made
    // case-insensitive again; a cancelled dialog changes nothing.
    TModalDialog::QueueScript([](QDialog& d) {
        d.findChild<QCheckBox*>("cbAreSpacesConsidered")->click();
        d.findChild<QPushButton*>("btnOk")->click();
    });
    // The click returns only after the script has closed the dialog, so the property can be
    // checked on the next line.
    In<QToolButton>(0, "sbOptions").click();
    EXPECT_FALSE(isDefault(0));
    TModalDialog::QueueScript([](QDialog& d) {
        d.findChild<QCheckBox*>("cbIgnoreCase")->click();
        d.findChild<QPushButton*>("btnOk")->click();
    });
    In<QToolButton>(1, "sbOptions").click();
    // Back to true after an edit: the mark compares the options with the defaults and does not
    // remember that the dialog was used.
    EXPECT_TRUE(isDefault(1));
    TModalDialog::QueueScript([](QDialog& d) { d.findChild<QPushButton*>("btnCancel")->click(); });
    In<QToolButton>(0, "sbOptions").click();
    EXPECT_FALSE(isDefault(0));
}

TEST_F(SimpleQuestionEditorTest, SearchMarkersSelectTheirRangeInThePatternOrTheText)
{
    question.GetQuestion().SetText("Назовите реку Сибири");
    AddText("Енисей");
    AddText("Обь или Енисей");
    Open();
    TTextQuestionPredicate search;
    // Written in lower case while the patterns have a capital, so a match shows that the search
    // ignores case.
    search.SetText("енисей");
    TQuestionMarkerList markers;
    ASSERT_TRUE(search.Matches(question, markers));
    ASSERT_EQ(markers.size(), 2u);
    // One marker for each pattern, in list order. The second begins at 8 because "Обь или " has
    // eight characters; positions count characters, not the 14 bytes these take in UTF-8.
    const struct {
        int row;
        int start;
    } cases[] = {{0, 0}, {1, 8}};
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(editor->ShowMarker(*markers[i]));
        QLineEdit& edit = In<QLineEdit>(cases[i].row, "edtPattern");
        EXPECT_TRUE(edit.hasFocus());
        EXPECT_EQ(edit.selectionStart(), cases[i].start);
        EXPECT_EQ(edit.selectedText().toStdString(), "Енисей");
    }
    // A problem marker without a range only focuses the edit.
    TSimpleQuestionAnswerMarker plain(0, "Не задан текст эталона.");
    ASSERT_TRUE(editor->ShowMarker(plain));
    EXPECT_TRUE(In<QLineEdit>(0, "edtPattern").hasFocus());
    // There are patterns 0 and 1 only, so a marker for row 2 has nowhere to go and is refused.
    EXPECT_FALSE(editor->ShowMarker(TSimpleQuestionAnswerMarker(2)));

    search.SetText("сибири");
    // The list is emptied before it is used again, so that markers[0] belongs to this search.
    markers.clear();
    ASSERT_TRUE(search.Matches(question, markers));
    ASSERT_TRUE(editor->ShowMarker(*markers[0]));
    // A match in the question text is selected in the text frame instead of a row. "Назовите реку
    // " is 8 + 1 + 4 + 1 = 14 characters long.
    EXPECT_EQ(editor->QuestionFrame().Viewer()->Editor().SelStart(), 14);
}

TEST_F(SimpleQuestionEditorTest, WindowLooks)
{
    AtTestFonts([&](const std::string& font) {
        // The window of the previous font goes before its question is cleared, so no open editor
        // is left showing patterns that are being removed. Clearing keeps the patterns from piling
        // up from font to font.
        window.reset();
        question.Clear();
        question.GetQuestion().SetText("Как называется самое глубокое озеро в мире?");
        AddText("Байкал");
        // A quality below 100 and an option off its default put the other look of a row into the
        // picture beside the plain first row.
        AddRegExp("(оз(еро|\\.)\\s*)?байкал", 0.9F).SetPreprocessSpaces(false);
        Open();
        In<QLineEdit>(1, "edtPattern").setFocus();
        ExpectWindowFits(*window, "simple-question-editor-" + font);

        TBasicTextPattern text;
        text.SetDefaults();
        // Shown without Execute, so the dialog does not block and can be measured while it is
        // open.
        TSimpleQuestionOptionsForm textForm(text);
        textForm.show();
        ExpectWindowFits(textForm, "simple-question-options-" + font);
        TRegExpTextPattern regExp;
        regExp.SetDefaults();
        TSimpleQuestionRegExpOptionsForm regExpForm(regExp);
        regExpForm.show();
        ExpectWindowFits(regExpForm, "simple-question-regexp-options-" + font);
    });
}

}  // namespace
