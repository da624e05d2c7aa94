// The label dialog: which texts may be confirmed and by which buttons, how the typed lines
// become labels, the buttons of one label set and of a mixed selection, and cancelling.

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "mod/oxelBaseEditors/LabelEditorForm.h"
#include "tech/core/MiscUtils.h"
#include "tech/ui/DialogSeams.h"
#include "testing/UiTestEnvironment.h"
#include "testing/WindowChecks.h"

namespace {

using V = std::vector<std::string>;

// CheckLabelText answers two questions at once: may the text be confirmed, and does it hold no
// label. Blank text is valid as well as empty, since confirming it clears the labels. Text with a
// forbidden character is neither valid nor empty.
TEST(LabelTextTest, WhatMayBeConfirmed)
{
    struct TCase {
        const char* Text;
        bool Valid;
        bool Empty;
    };
    const TCase cases[] = {
        {"", true, true},
        {"   \n\n  ", true, true},  // blank lines alone clear the labels
        {"алгебра", true, false},
        {"а б\nв", true, false},
        {"ё-моё", false, false},  // the hyphen is an operator of label filters
        {"а\tб", false, false},   // a tab is no blank
        {"a(b)", false, false},
        {"a*", false, false},
        {"что?", false, false},
        {"a|b", false, false},
        {"a\rb", false, false},              // a control character
        {"хорошо\n\nплохо-", false, false},  // on any line
        {"x_1.2,:;!", true, false},
        {"\xC2\xA0", true, false},  // a no-break space is a character of a label
    };
    for (const TCase& c : cases) {
        const TLabelTextCheck check = CheckLabelText(c.Text);
        EXPECT_EQ(check.Valid, c.Valid) << c.Text;
        EXPECT_EQ(check.Empty, c.Empty) << c.Text;
    }
}

// Spaces and line breaks separate labels equally, and runs of them yield no empty labels. The
// result is sorted whatever the typed order.
TEST(LabelTextTest, LinesAndBlanksGiveTheSameSortedLabelsWithoutRepeats)
{
    struct TCase {
        const char* Text;
        V Labels;
    };
    // The row "b Я a ё е" pins the sort order: Latin before Cyrillic, ё right after е, and capital
    // Я last. Comparing character codes would give Я, е, ё instead, because the capitals come
    // before the small letters and ё lies after я.
    const TCase cases[] = {
        {"", {}},
        {"  \n \n", {}},
        {"б а в", {"а", "б", "в"}},
        {"б\nа\nв", {"а", "б", "в"}},
        {"  б  \n\n а   в\n", {"а", "б", "в"}},
        {"b Я a ё е", {"a", "b", "е", "ё", "Я"}},
        {"x x\nx", {"x"}},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ParseLabelText(c.Text), c.Labels) << c.Text;
    // Of labels that differ only in case one remains.
    const V one = ParseLabelText("Алгебра алгебра\nАЛГЕБРА");
    // ASSERT stops the test here, because front() on an empty vector is undefined. The check after
    // it ignores case, so it leaves open which of the three spellings survives.
    ASSERT_EQ(one.size(), 1u);
    EXPECT_TRUE(SameAnsiUpper(one.front(), "алгебра"));
}

class LabelEditorFormTest : public TUiTest {
protected:
    // findChild matches both the type and the object name and gives null when either differs, so
    // renaming a widget of the dialog means renaming it here.
    static QPlainTextEdit* Memo(QDialog& d) { return d.findChild<QPlainTextEdit*>("memLabels"); }
    static QPushButton* Button(QDialog& d, const char* name)
    {
        return d.findChild<QPushButton*>(name);
    }
    // "R", "A", "D" for each enabled confirming button (replace, add, remove).
    static std::string Enabled(QDialog& d)
    {
        std::string out;
        // The fixed order of the pairs fixes the order of the letters: all three enabled give
        // "RAD", replace alone gives "R", none gives an empty string. The first pair is spelled
        // out because the element type is deduced from it.
        for (const auto& [name, mark] :
             {std::pair{"btnReplace", "R"}, {"btnAdd", "A"}, {"btnRemove", "D"}})
            if (Button(d, name)->isEnabled())
                out += mark;
        return out;
    }
};

TEST_F(LabelEditorFormTest, OneLabelSetOffersOkAndCancel)
{
    V labels{"алгебра", "Б"};
    // The script is queued before Execute, since Execute returns only once the dialog has closed.
    // Each script therefore has to end by closing it.
    TModalDialog::QueueScript([](QDialog& d) {
        EXPECT_EQ(d.windowTitle().toStdString(), "Метки");
        EXPECT_EQ(Memo(d)->toPlainText().toStdString(), "алгебра\nБ");
        EXPECT_EQ(Button(d, "btnReplace")->text().toStdString(), "OK");
        EXPECT_TRUE(Button(d, "btnReplace")->isDefault());
        // isVisibleTo asks whether the button would show along with the dialog, so a button hidden
        // on purpose is told apart from one whose window is not on screen.
        EXPECT_FALSE(Button(d, "btnAdd")->isVisibleTo(&d));
        EXPECT_FALSE(Button(d, "btnRemove")->isVisibleTo(&d));
        EXPECT_TRUE(Button(d, "btnCancel")->isVisibleTo(&d));
        Memo(d)->setPlainText("в б а б");
        Button(d, "btnReplace")->click();
    });
    // The button reads "OK" for one label set, yet it is still btnReplace and reports Replace. The
    // vector is both input and output: "в б а б" comes back sorted and without the second "б".
    EXPECT_EQ(TLabelEditorForm::Execute(nullptr, labels, true), TLabelEditChoice::Replace);
    EXPECT_EQ(labels, (V{"а", "б", "в"}));
}

// Whichever button confirms, the vector receives the labels as typed. With Remove it still holds
// "новая" and "общая", so Execute applies nothing itself, and the caller has to act on the
// returned choice.
TEST_F(LabelEditorFormTest, AMixedSelectionOffersAddRemoveAndReplace)
{
    struct TCase {
        const char* Button;
        TLabelEditChoice Choice;
    };
    for (const TCase& c :
         {TCase{"btnAdd", TLabelEditChoice::Add}, TCase{"btnRemove", TLabelEditChoice::Remove},
          TCase{"btnReplace", TLabelEditChoice::Replace}}) {
        // Made anew for each button, because Execute overwrites it.
        V labels{"общая"};
        TModalDialog::QueueScript([&](QDialog& d) {
            EXPECT_EQ(Button(d, "btnReplace")->text().toStdString(), "Заменить");
            EXPECT_TRUE(Button(d, "btnAdd")->isDefault());
            EXPECT_FALSE(Button(d, "btnReplace")->isDefault());
            EXPECT_EQ(Enabled(d), "RAD");
            Memo(d)->setPlainText("общая\nновая");
            Button(d, c.Button)->click();
        });
        EXPECT_EQ(TLabelEditorForm::Execute(nullptr, labels, false), c.Choice) << c.Button;
        EXPECT_EQ(labels, (V{"новая", "общая"}));
    }
}

TEST_F(LabelEditorFormTest, ButtonsFollowTheText)
{
    V labels;
    TModalDialog::QueueScript([](QDialog& d) {
        EXPECT_EQ(Enabled(d), "RAD");
        Memo(d)->clear();
        EXPECT_EQ(Enabled(d), "R");  // no labels: only replacing them all
        // The steps alternate between good, forbidden and blank texts, so the buttons must come
        // back as well as go: "(а)" disables all three and "а" right after it enables them again.
        const std::pair<const char*, const char*> steps[] = {
            {"а б", "RAD"}, {"а-б", ""}, {"а\tб", ""}, {"\n  \n", "R"}, {"(а)", ""}, {"а", "RAD"},
        };
        for (const auto& [text, enabled] : steps) {
            Memo(d)->setPlainText(QString::fromUtf8(text));
            EXPECT_EQ(Enabled(d), enabled) << text;
        }
        // A disabled button confirms nothing, whatever reaches it.
        Memo(d)->setPlainText("а-");
        // click() on a disabled button does nothing in Qt, so the dialog must still be open on the
        // next line.
        Button(d, "btnReplace")->click();
        EXPECT_TRUE(d.isVisible());
        // Blank lines enable btnReplace again, which lets the script close the dialog and shows
        // that confirming them returns an empty vector.
        Memo(d)->setPlainText("\n \n");
        Button(d, "btnReplace")->click();
    });
    // Set before Execute runs the queued script, so the dialog opens with a label in it and the
    // script's first check finds all three buttons enabled.
    labels = {"старая"};
    EXPECT_EQ(TLabelEditorForm::Execute(nullptr, labels, false), TLabelEditChoice::Replace);
    EXPECT_TRUE(labels.empty());
}

TEST_F(LabelEditorFormTest, EscapeInTheTextCancelsAndKeepsTheLabels)
{
    V labels{"а"};
    TModalDialog::QueueScript([](QDialog& d) {
        Memo(d)->setPlainText("б");
        Memo(d)->setFocus();
        // The key goes to the text field, not to the dialog, so this also checks that the field
        // does not keep Escape to itself.
        QTest::keyClick(Memo(d), Qt::Key_Escape);
        EXPECT_EQ(d.result(), QDialog::Rejected);
        EXPECT_FALSE(d.isVisible());
    });
    // Cancelling is reported as nullopt rather than as a choice, and the typed "б" never reaches
    // the vector.
    EXPECT_EQ(TLabelEditorForm::Execute(nullptr, labels, true), std::nullopt);
    EXPECT_EQ(labels, (V{"а"}));
}

TEST_F(LabelEditorFormTest, WindowLooks)
{
    AtTestFonts([&](const std::string& font) {
        for (const bool single : {true, false}) {
            // Built and shown directly, without Execute, so no script is needed to close it. The
            // mode and the font are both part of the name passed on, which keeps the names of the
            // two modes apart.
            TLabelEditorForm form({"алгебра", "геометрия", "контрольная"}, single);
            form.show();
            ExpectWindowFits(form,
                             std::string("label-editor-") + (single ? "single-" : "mixed-") + font);
        }
    });
}

}  // namespace
