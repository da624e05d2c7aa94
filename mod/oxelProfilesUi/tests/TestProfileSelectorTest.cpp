// The profile selector: its own copy of the collection, the default profile for an empty one,
// the one custom profile, read-only viewing, and the collection stored with a test.

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "mod/oxelBase/Archives.h"
#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelProfilesUi/TestProfileSelectorForm.h"
#include "mod/oxelProfilesUi/tests/ProfilesUiTestSupport.h"
#include "tech/bag/Bag.h"
#include "testing/ExceptionMessage.h"
#include "testing/WindowChecks.h"

namespace {

// Puts small collections into the selector and checks the list, the description and the selected
// profile after each step. Child widgets are found by object name, so renaming one in the form
// breaks these tests. Profile dialogs are scripted: a script must be queued before the call or
// click that opens the dialog, because it runs while that call is still waiting. Loading a test's
// stored collection and the window's fit at the test fonts are checked apart from the form's
// behaviour.
class TestProfileSelectorTest : public TStoreTest {};

// Gives each profile a different time limit by position, 10, 20 and so on, so an edited one can be
// told from the originals.
std::unique_ptr<ToxTestProfileCollection> Collection(std::initializer_list<const char*> titles)
{
    auto collection = std::make_unique<ToxTestProfileCollection>();
    int minutes = 10;
    for (const char* title : titles) {
        ToxTestProfile p;
        p.SetTitle(title);
        p.GetConfiguration().SetTimeLimitMinutes(minutes);
        minutes += 10;
        collection->AddProfile(p);
    }
    return collection;
}

QComboBox& List(QWidget& w)
{
    return *w.findChild<QComboBox*>("cbxProfile");
}

// Each title is closed by a semicolon, so a single comparison covers number, order and wording, as
// in "Зачёт;<особый>;".
std::string Items(QWidget& w)
{
    std::string out;
    for (int i = 0; i < List(w).count(); ++i)
        out += List(w).itemText(i).toStdString() + ";";
    return out;
}

// Tests compare this text only with an earlier copy or with emptiness, so its wording may change
// freely.
std::string Description(QWidget& w)
{
    return w.findChild<QPlainTextEdit*>("memProfile")->toPlainText().toStdString();
}

// The next profile dialog: its time limit set to minutes and confirmed, or cancelled (0).
void QueueEditor(int minutes)
{
    // minutes is captured by value because the script runs after QueueEditor has returned.
    TModalDialog::QueueScript([minutes](QDialog& d) {
        EXPECT_TRUE(d.findChild<QLineEdit*>("edtProfileTitle")->isReadOnly());
        // 999 is typed before the dialog is rejected, so a cancelled edit that still got through
        // would show in the description.
        if (minutes == 0) {
            d.findChild<QLineEdit*>("edtTimeLimitMinutes")->setText("999");
            d.reject();
            return;
        }
        d.findChild<QLineEdit*>("edtTimeLimitMinutes")->setFocus();
        d.findChild<QLineEdit*>("edtTimeLimitMinutes")->setText(QString::number(minutes));
        d.findChild<QPushButton*>("btnOk")->click();
    });
}

}  // namespace

TEST_F(TestProfileSelectorTest, AnEmptyCollectionShowsTheDefaultProfile)
{
    ToxTestProfileSelectorForm selector;
    EXPECT_EQ(Items(selector), "<стандартный>;");
    // A single entry leaves nothing to choose, so the list is disabled until a second one appears.
    EXPECT_FALSE(List(selector).isEnabled());
    ToxTestProfile standard;
    standard.InitializeWithDefaults();
    // The two profiles are separate objects, so their stored content is compared, not their
    // addresses.
    EXPECT_TRUE(SameStorableObjects(*selector.GetSelectedProfile(), standard));
    EXPECT_FALSE(Description(selector).empty());
    EXPECT_EQ(selector.findChild<QPushButton*>("btnEditProfile")->text().toStdString(),
              "Изменить...");
}

TEST_F(TestProfileSelectorTest, OneProfileThenTheCustomOneAppendedAndReplaced)
{
    auto mine = Collection({"Зачёт"});
    ToxTestProfileSelectorForm selector;
    selector.SetProfileCollection(*mine);
    EXPECT_EQ(Items(selector), "Зачёт;");
    EXPECT_FALSE(List(selector).isEnabled());
    const std::string before = Description(selector);

    QueueEditor(0);  // cancelled: nothing changes
    selector.EditProfile();
    EXPECT_EQ(Items(selector), "Зачёт;");
    EXPECT_EQ(Description(selector), before);

    // 25 differs from the 10 that Collection gave this profile, so finding it below proves that
    // the edit arrived. The custom profile goes to the end, index 1, and becomes the selected one.
    QueueEditor(25);
    selector.EditProfile();
    EXPECT_EQ(Items(selector), "Зачёт;<особый>;");
    EXPECT_TRUE(List(selector).isEnabled());
    EXPECT_EQ(List(selector).currentIndex(), 1);
    EXPECT_EQ(selector.GetSelectedProfile()->GetTitle(), "<особый>");
    EXPECT_EQ(selector.GetSelectedProfile()->GetConfiguration().GetTimeLimitMinutes(), 25);
    EXPECT_NE(Description(selector), before);

    // Editing again, from whichever profile, replaces the custom one.
    List(selector).setCurrentIndex(0);
    // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the
    // signal is raised by hand to make the form react.
    emit List(selector).activated(0);
    EXPECT_EQ(selector.SelectedIndex(), 0);
    EXPECT_EQ(Description(selector), before);
    QueueEditor(40);
    selector.EditProfile();
    // The edit started from index 0, yet no third entry appears: the custom profile at index 1
    // goes from 25 to 40 minutes.
    EXPECT_EQ(Items(selector), "Зачёт;<особый>;");
    EXPECT_EQ(selector.GetSelectedProfile()->GetConfiguration().GetTimeLimitMinutes(), 40);
    // The caller's collection is its own.
    EXPECT_EQ(mine->GetProfileCount(), 1);
    // Still the 10 set by Collection, although the selector has been edited twice.
    EXPECT_EQ(mine->Profiles(0).GetConfiguration().GetTimeLimitMinutes(), 10);
}

TEST_F(TestProfileSelectorTest, ReadOnlyOpensAViewerAndAddsNothing)
{
    auto mine = Collection({"Первый", "Второй"});
    ToxTestProfileSelectorForm selector;
    selector.SetProfileCollection(*mine);
    selector.SetReadOnly(true);
    // Read-only blocks changes, not choice: with two profiles the list stays usable.
    EXPECT_TRUE(List(selector).isEnabled());
    EXPECT_EQ(selector.findChild<QPushButton*>("btnEditProfile")->text().toStdString(),
              "Просмотр...");
    TModalDialog::QueueScript([](QDialog& d) {
        EXPECT_FALSE(d.findChild<QPushButton*>("btnOk")->isVisible());
        d.reject();
    });
    // Clicks the button instead of calling EditProfile, so the connection between them is tested
    // too.
    selector.findChild<QPushButton*>("btnEditProfile")->click();
    EXPECT_EQ(Items(selector), "Первый;Второй;");
}

TEST_F(TestProfileSelectorTest, TheCollectionStoredWithATest)
{
    // No collection stored: an empty one.
    auto none = GetSavedProfileCollection(5);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->GetProfileCount(), 0);
    // The absence is found without loading a single object.
    EXPECT_EQ(store_.Loads, 0);

    // The collection has ID 77 and belongs to test 5; it is looked up by the test, not by its own
    // ID.
    store_.Put(77, 5, "profiles", *Collection({"Итог", "Пробный"}));
    auto stored = GetSavedProfileCollection(5);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->GetProfileTitle(1), "Пробный");

    // An object of another type under the expected name is reported just like a missing one, not
    // taken for an empty collection.
    store_.Put(78, 6, "profiles", ToxArcTest());  // not a collection
    EXPECT_EQ(MessageOf([] { GetSavedProfileCollection(6); }), "Объект не найден.");
}

TEST_F(TestProfileSelectorTest, WindowLooks)
{
    AtTestFonts([](const std::string& font) {
        auto mine = Collection({"Итоговый контроль", "Пробный"});
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* selector = new ToxTestProfileSelectorForm(&window);
        layout->addWidget(selector);
        selector->SetProfileCollection(*mine);
        window.resize(360, 240);
        window.show();
        // The layout has its real sizes only once the window is exposed. ASSERT_TRUE returns from
        // the lambda alone, so a failure here ends the check for this font only.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // The font name goes into the label, so results at different fonts do not share one.
        ExpectWindowFits(window, "profile-selector-" + font);
    });
}
