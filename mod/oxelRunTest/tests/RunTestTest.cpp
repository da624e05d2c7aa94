// Running a test locally from the navigator and the test editor, and the two profile dialogs.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "mod/oxelBase/Sections.h"
#include "mod/oxelBase/TestQuestion.h"
#include "mod/oxelProfilesUi/TestProfileSelectorForm.h"
#include "mod/oxelRunTest/ProfileChoiceForms.h"
#include "mod/oxelRunTest/RunTestCommands.h"
#include "mod/oxelVisual/TestStudentForm.h"
#include "mod/quarShell/MainForm.h"
#include "tech/core/MiscUtils.h"
#include "tech/ui/DialogSeams.h"
#include "testing/WindowChecks.h"
#include "RunTestSupport.h"

namespace {

// Test 7 and its profile collection 8 live in the store, and the tests reach them through the run
// commands or by cloning. Each test queues its dialog script before the dialog opens, because the
// code that opens it does not return until the dialog is closed.
class RunTestTest : public TRunTestUiTest {
protected:
    void SetUp() override
    {
        TRunTestUiTest::SetUp();
        auto test = std::make_unique<ToxTest>();
        test->ID = 7;
        test->Name = "Физика";
        for (int i = 0; i < 3; ++i) {
            // Three questions are one more than the quick profile's limit of 2, so the question
            // count in the student window tells which profile was applied.
            auto q = std::make_unique<TTestQuestion>();
            q->AddAnswer();
            q->AddAnswer();
            q->GetTestState().SetAnswers({1});
            test->GetSection().AddQuestion(std::move(q));
        }
        store.Objects[7] = std::move(test);
        auto profiles = std::make_unique<ToxTestProfileCollection>();
        ToxTestProfile quick;
        quick.SetTitle("Быстрый");
        quick.GetConfiguration().SetQuestionsPerSection(2);
        // Insertion order matters: the tests pick profiles by list index, 0 for "Быстрый" and 1
        // for "Полный".
        profiles->AddProfile(quick);
        ToxTestProfile full;
        full.SetTitle("Полный");
        profiles->AddProfile(full);
        store.Objects[8] = std::move(profiles);
        // Links the collection to the test: the key is the test's ID with the standard name, the
        // value is the ID the collection is stored under.
        store.Names[{7, ToxTestProfileCollection::GetStandardName()}] = 8;
    }
    void RunFromNavigator()
    {
        // The context carries just a header with ID and name, so the questions that appear later
        // must have been loaded from the store by ID.
        ToxNavigatorCommandContext context;
        ToxHeader header;
        header.ID = 7;
        header.Name = "Физика";
        context.Catalog->Add(header);
        ToxNavigatorCommand::Execute(ToxNavigatorCommand::FindClass("oxRunTestCommand"), context);
    }
};

// What the user's choice in the profile list does.
void Pick(QDialog& d, int index)
{
    auto* list = d.findChild<QComboBox*>("cbxProfile");
    list->setCurrentIndex(index);
    // QComboBox emits activated for user interaction but not for setCurrentIndex, so the signal is
    // raised by hand to reach handlers connected to it.
    Q_EMIT list->activated(index);
}

// Chooses the profile at index, then presses "Выполнить".
TDialogScript Choose(int index)
{
    // The index is captured by value because the script runs after Choose has returned.
    return [index](QDialog& d) {
        EXPECT_EQ(d.windowTitle().toStdString(), "Выполнить тест");
        EXPECT_EQ(d.findChild<QLineEdit*>("edtTestName")->text().toStdString(), "Физика");
        Pick(d, index);
        d.findChild<QPushButton*>("btnOk")->click();
    };
}

}  // namespace

TEST_F(RunTestTest, NavigatorRunsTheStoredTestUnderTheChosenProfile)
{
    TModalDialog::QueueScript(Choose(0));
    RunFromNavigator();
    ToxTestStudentForm* form = StudentWindow();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowTitle().toStdString(), "Физика");
    // "Быстрый" draws two questions of the three.
    EXPECT_EQ(form->QuestionCount(), 2);
    // Closes the first student window, so that the lookup after the second run cannot find the old
    // one.
    main->FreeAllWindows();

    TModalDialog::QueueScript(Choose(1));
    RunFromNavigator();
    // The pointer is asserted before use; the count of 3 then shows that the full profile leaves
    // out no question.
    ASSERT_NE(StudentWindow(), nullptr);
    EXPECT_EQ(StudentWindow()->QuestionCount(), 3);
}

TEST_F(RunTestTest, CancelRunsNothing)
{
    TModalDialog::QueueScript([](QDialog& d) { d.findChild<QPushButton*>("btnCancel")->click(); });
    RunFromNavigator();
    EXPECT_EQ(StudentWindow(), nullptr);
}

TEST_F(RunTestTest, EditorRunsItsOwnCopy)
{
    auto test = CastObject<ToxTest>(store.Objects[7]->Clone());
    // Leaves two questions in the clone while the stored test keeps three. With the unlimited
    // profile at index 1, a count of 2 can come neither from the stored test nor from a question
    // limit.
    test->GetSection().DeleteQuestion(0);
    TModalDialog::QueueScript(Choose(1));
    ToxTestEditorCommandContext context(*test);
    ToxTestEditorCommand::Execute(ToxTestEditorCommand::FindClass("oxRunTestFromEditorCommand"),
                                  context);
    ToxTestStudentForm* form = StudentWindow();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->QuestionCount(), 2);
    // The editor's test is not taken over.
    EXPECT_EQ(test->GetSection().GetQuestionCount(), 2);
}

TEST_F(RunTestTest, DialogsHandOutACopyOfTheChoice)
{
    auto profiles = CastObject<ToxTestProfileCollection>(store.Objects[8]->Clone());
    // Both dialogs follow the same contract and use the same control names, so one body covers
    // them.
    for (bool exporter : {false, true}) {
        TModalDialog::QueueScript([](QDialog& d) {
            Pick(d, 1);
            d.findChild<QPushButton*>("btnOk")->click();
        });
        std::unique_ptr<ToxTestProfile> profile;
        const bool ok = exporter ? TExeExporterForm::OpenModal("Физика", *profiles, profile)
                                 : TRunTestForm::OpenModal("Физика", *profiles, profile);
        EXPECT_TRUE(ok);
        ASSERT_NE(profile, nullptr);
        EXPECT_EQ(profile->GetTitle(), "Полный");

        TModalDialog::QueueScript([](QDialog& d) { d.reject(); });
        // A fresh pointer is used for the cancelled run, since the profile from the accepted run
        // would hide whether cancelling leaves the output null.
        std::unique_ptr<ToxTestProfile> none;
        EXPECT_FALSE(exporter ? TExeExporterForm::OpenModal("Физика", *profiles, none)
                              : TRunTestForm::OpenModal("Физика", *profiles, none));
        EXPECT_EQ(none, nullptr);
    }
}

TEST_F(RunTestTest, WindowLooks)
{
    auto profiles = CastObject<ToxTestProfileCollection>(store.Objects[8]->Clone());
    AtTestFonts([&](const std::string& font) {
        for (const char* name : {"run-test-", "exe-exporter-"}) {
            // Capturing by reference works because the modal call below runs the script while name
            // and font are still alive.
            TModalDialog::QueueScript([&](QDialog& d) {
                ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
                // The test name must stay out of the Tab order, so keyboard users go straight to
                // the controls they can change.
                EXPECT_FALSE(d.findChild<QLineEdit*>("edtTestName")->focusPolicy() & Qt::TabFocus);
                ExpectWindowFits(d, name + font);
                d.reject();
            });
            std::unique_ptr<ToxTestProfile> profile;
            // Converted to std::string because comparing two const char pointers would compare
            // addresses, not text.
            if (std::string(name) == "run-test-")
                TRunTestForm::OpenModal("Физика", *profiles, profile);
            else
                TExeExporterForm::OpenModal("Физика", *profiles, profile);
        }
    });
}
