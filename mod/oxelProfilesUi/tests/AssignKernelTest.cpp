// "Назначить тест" against a kernel running in the test program: the dialog scripted through
// the modal seam, the task read back from the kernel's tables.

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "kernel/tests/TaskFixture.h"
#include "mod/oxelClients/StorageClient.h"
#include "mod/oxelClients/TaskClient.h"
#include "mod/oxelProfilesUi/AssignForm.h"
#include "mod/oxelProfilesUi/TestProfileSelectorForm.h"
#include "mod/oxelShell/EditorForm.h"
#include "mod/quarShell/MainForm.h"
#include "tech/ui/ReadableColour.h"
#include "testing/ExceptionMessage.h"
#include "testing/UiTestEnvironment.h"
#include "testing/WindowChecks.h"

OX_REGISTER_CLASS(TTestFolder);

namespace {

using namespace tasktest;

// Run opens the real dialog through AssignTest and blocks until it closes, so a test queues its
// script first, lets the script tick rows and press a button, and then reads the outcome from the
// kernel's tables with RespondentsOf, ProfilesOf and TaskCount.
class AssignKernelTest : public TaskFixture {
protected:
    void SetUp() override
    {
        // The seams are static and outlive a test, so scripts or messages left by an earlier one
        // would otherwise mix with this one's.
        ResetSeams();
        TaskFixture::SetUp();
        // A skip in the base SetUp returns from that function only, so this one has to stop by
        // itself before it uses teacher.
        if (IsSkipped())
            return;
        tasks = std::make_unique<ToxTaskClient>(*teacher);
        storage = std::make_unique<ToxStorageClient>(*teacher, 0);
    }
    void TearDown() override
    {
        // A script still waiting means that a dialog the test counted on did not open. The check
        // has to precede ResetSeams, which empties the queue.
        EXPECT_EQ(TModalDialog::PendingScripts(), 0u) << "a queued dialog script was not used";
        ResetSeams();
        TaskFixture::TearDown();
    }

    static void ResetSeams()
    {
        TModalDialog::ClearScripts();
        TMessageBox::ClearShown();
        TFileDialog::Reset();
    }
    // A testID of 0 stands for the fixture's own test, and a repositoryID of 0 for an assignment
    // outside a repository. The title passed is kTestName even when another test is given.
    TID Run(TID repositoryID = 0, TID testID = 0)
    {
        return TAssignForm::AssignTest(*tasks, *storage, testID ? testID : test, kTestName,
                                       repositoryID);
    }
    static QListWidget& Rows(QDialog& d) { return *d.findChild<QListWidget*>("lvStudents"); }
    static std::vector<std::string> RowTexts(QDialog& d)
    {
        std::vector<std::string> texts;
        for (int i = 0; i < Rows(d).count(); ++i)
            texts.push_back(Rows(d).item(i)->text().toStdString());
        return texts;
    }
    // Sets the check state on the item itself, which notifies the form through the list's signals
    // as a click would. A failed assertion leaves only Tick, not the script around it, but keeps
    // front() off an empty result.
    static void Tick(QDialog& d, const std::string& name, bool on = true)
    {
        const QList<QListWidgetItem*> found =
            Rows(d).findItems(QString::fromStdString(name), Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << name;
        found.front()->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
    static std::string Shown(QDialog& d)
    {
        return d.findChild<QLineEdit*>("edtTestName")->text().toStdString();
    }
    // The names come back as one string with a line break between respondents.
    std::string RespondentsOf(TID task)
    {
        return Row("SELECT RESPONDENT_NAMES FROM TM_TASKS WHERE ID = :ID", task);
    }
    // Walks from the task to its "test" child and on to that child's "profiles", then reads the
    // bag into a collection and returns the titles in stored order. A test without stored profiles
    // gives an empty list.
    std::vector<std::string> ProfilesOf(TID task)
    {
        const TID profiles = ChildID(ChildID(task, "test"), "profiles");
        if (profiles == 0)
            return {};
        ToxTestProfileCollection stored;
        ReadObjectFromString(Row("SELECT C.BAG FROM CELLS C JOIN OBJECTS O ON O.CELL_ID = "
                                 "C.CELL_ID WHERE O.ID = :ID",
                                 profiles),
                             stored);
        std::vector<std::string> titles;
        for (int i = 0; i < stored.GetProfileCount(); ++i)
            titles.push_back(stored.GetProfileTitle(i));
        return titles;
    }
    // Row takes a value for :ID, so the count carries a condition that is true for the 1 passed
    // in.
    std::string TaskCount() { return Row("SELECT COUNT(*) FROM TM_TASKS WHERE 1 = :ID", 1); }

    // Run hands both clients to the assignment by reference; a test that acts as another user
    // replaces the two together.
    std::unique_ptr<ToxTaskClient> tasks;
    std::unique_ptr<ToxStorageClient> storage;
};

// The seeded groups every teacher may assign to (the administrators' and the teachers') sort
// among the groups.
const std::vector<std::string> kRows = {"Администраторы", "Класс", "Преподаватели", "Кузнецов Петр",
                                        "Смирнов Иван"};

}  // namespace

// Rows ticked from the bottom up go in list order; the profile chosen in the selector is the
// task's only one.
TEST_F(AssignKernelTest, TickedSubjectsGoInListOrderWithTheChosenProfile)
{
    TModalDialog::QueueScript([](QDialog& d) {
        EXPECT_EQ(d.windowTitle().toStdString(), "Назначить тест");
        EXPECT_EQ(RowTexts(d), kRows);
        auto* ok = d.findChild<QPushButton*>("btnOk");
        auto* count = d.findChild<QLabel*>("lblSelCount");
        EXPECT_EQ(Shown(d), kTestName);
        EXPECT_FALSE(ok->isEnabled());
        EXPECT_TRUE(count->font().bold());
        // Red, readable on what is painted under it (the group box's inside).
        const QColor red = count->palette().color(QPalette::WindowText);
        EXPECT_EQ(red.hslHue(), 0);
        // The image is in device pixels while the label's geometry is in logical ones, so position
        // and size are both multiplied by the ratio; at a ratio of 2 a label at (10, 20) is looked
        // up at (20, 40).
        const QImage shot = d.grab().toImage();
        const qreal scale = shot.devicePixelRatio();
        EXPECT_GE(ContrastRatio(red, WindowChecks::MostPainted(
                                         shot, QRect(count->mapTo(&d, QPoint(0, 0)) * scale,
                                                     count->size() * scale))),
                  kReadableContrast);

        // Ticked as last row, second row, fourth row, yet the line below has to read in list
        // order. A person is shortened to surname and initial, while a group keeps its full name.
        Tick(d, "Смирнов Иван");
        Tick(d, "Класс");
        Tick(d, "Кузнецов Петр");
        EXPECT_EQ(Shown(d), std::string(kTestName) + " [Класс, Кузнецов П., Смирнов И.]");
        EXPECT_EQ(count->text().toStdString(), "3");
        EXPECT_TRUE(ok->isEnabled());
        // Bold on the counter marks an empty choice, so it goes away with the first tick; bold on
        // a row marks that row as ticked.
        EXPECT_FALSE(count->font().bold());
        EXPECT_TRUE(Rows(d).item(1)->font().bold());
        EXPECT_FALSE(Rows(d).item(0)->font().bold());

        // Ctrl+C copies every row, ticked or not.
        QTest::keyClick(&Rows(d), Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
                  "Администраторы\nКласс\nПреподаватели\nКузнецов Петр\nСмирнов Иван\n");

        auto* profile = d.findChild<QComboBox*>("cbxProfile");
        EXPECT_EQ(profile->count(), 3);
        // setCurrentIndex does not emit activated, which is the signal the selector listens to.
        // Without the explicit emit selected_ would stay 0 and the task would get "Первый".
        profile->setCurrentIndex(1);
        emit profile->activated(1);
        ok->click();
    });
    const TID task = Run();
    ASSERT_GT(task, 0);
    EXPECT_EQ(RespondentsOf(task), "Класс\nКузнецов П.\nСмирнов И.");
    EXPECT_EQ(ProfilesOf(task), std::vector<std::string>{"Второй"});
}

// The task exists once ASSIGNTEST succeeded: a task manager that fails to come up is shown,
// and the caller still gets the task, so nobody assigns it twice.
TEST_F(AssignKernelTest, AFailingTaskManagerIsShownAndTheTaskStillReturned)
{
    int opened = 0;
    TAssignForm::SetTaskManagerOpener([&] {
        ++opened;
        throw Exception("Окно работ недоступно.");
    });
    TModalDialog::QueueScript([](QDialog& d) {
        Tick(d, "Класс");
        d.findChild<QPushButton*>("btnOk")->click();
    });
    const TID task = Run();
    // The opener is static, so it is cleared right after Run, ahead of the assertion below that
    // could leave the test early.
    TAssignForm::SetTaskManagerOpener(nullptr);
    EXPECT_GT(task, 0);
    EXPECT_EQ(TaskCount(), "1");
    EXPECT_EQ(opened, 1);
    ASSERT_EQ(TMessageBox::Shown().size(), 1u);
    EXPECT_EQ(TMessageBox::Shown()[0].Text, "Окно работ недоступно.");
}

TEST_F(AssignKernelTest, UntickingEveryRowDisablesAssigning)
{
    TModalDialog::QueueScript([](QDialog& d) {
        Tick(d, "Класс");
        Tick(d, "Смирнов Иван");
        // Unticking one of two names has to take just that name out of the line and leave the
        // other.
        Tick(d, "Класс", false);
        EXPECT_EQ(Shown(d), std::string(kTestName) + " [Смирнов И.]");
        Tick(d, "Смирнов Иван", false);
        auto* count = d.findChild<QLabel*>("lblSelCount");
        EXPECT_EQ(count->text().toStdString(), "0");
        EXPECT_TRUE(count->font().bold());
        EXPECT_FALSE(d.findChild<QPushButton*>("btnOk")->isEnabled());
        EXPECT_EQ(Shown(d), kTestName);
        d.reject();
    });
    // A rejected dialog gives 0 in place of a task ID, and the table confirms that nothing was
    // created.
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(TaskCount(), "0");
}

// From a repository the profile is only shown: the selector reads "Просмотр..." and the task
// keeps the test's own profiles.
TEST_F(AssignKernelTest, FromARepositoryTheProfileIsOnlyShown)
{
    const TPublished published = PublishRepository();
    ASSERT_NE(published.Repository, 0) << lastError;
    // A student assigns a repository's test to himself.
    tasks = std::make_unique<ToxTaskClient>(*studentA);
    // Both clients now speak for the student, so the dialog's data and the final call are subject
    // to the same user's rights.
    storage = std::make_unique<ToxStorageClient>(*studentA, 0);
    TModalDialog::QueueScript([](QDialog& d) {
        EXPECT_EQ(d.findChild<QPushButton*>("btnEditProfile")->text().toStdString(), "Просмотр...");
        Tick(d, "Смирнов Иван");
        d.findChild<QPushButton*>("btnOk")->click();
    });
    const TID task = Run(published.Repository);
    ASSERT_GT(task, 0);
    EXPECT_EQ(RespondentsOf(task), "Смирнов И.");
    // All three titles in their stored order, where an ordinary assignment would leave only the
    // chosen profile.
    EXPECT_EQ(ProfilesOf(task), (std::vector<std::string>{"Первый", "Второй", "Третий"}));
}

// A test without stored profiles goes with the default profile the selector offers.
TEST_F(AssignKernelTest, ATestWithoutProfilesGoesWithTheDefaultOne)
{
    const TID bare = Create(*supervisor, storetest::kDocs, "Без профилей", TestBag());
    ASSERT_NE(bare, 0) << lastError;
    // With no stored profiles the selector adds the default one to its empty copy, and a list of
    // one entry is disabled.
    TModalDialog::QueueScript([](QDialog& d) {
        EXPECT_FALSE(d.findChild<QComboBox*>("cbxProfile")->isEnabled());
        Tick(d, "Класс");
        d.findChild<QPushButton*>("btnOk")->click();
    });
    const TID task = Run(0, bare);
    ASSERT_GT(task, 0);
    // The expected title is taken from a fresh default profile, so the test does not depend on its
    // wording.
    ToxTestProfile standard;
    standard.InitializeWithDefaults();
    EXPECT_EQ(ProfilesOf(task), std::vector<std::string>{standard.GetTitle()});
}

TEST_F(AssignKernelTest, ACancelledSaveQuestionShowsNoDialog)
{
    TMainForm main;
    auto* editor = new ToxEditorForm;
    auto profiles = std::make_unique<ToxTestProfileCollection>();
    // The editor's object carries the ID of the test being assigned, which is what makes the
    // assignment ask about this window.
    profiles->ID = test;
    profiles->Name = kTestName;
    editor->SetObj(std::move(profiles));
    editor->Setup();
    ToxTestProfile added;
    added.InitializeWithDefaults();
    // Changing the object behind the editor makes it dirty; an unchanged one would give no reason
    // to ask.
    static_cast<ToxTestProfileCollection*>(editor->Obj())->AddProfile(added);
    ASSERT_TRUE(editor->Dirty());
    // The answer is set beforehand because the question appears while Run is executing. No dialog
    // script is queued, as the cancel has to end the run before the dialog.
    TMessageBox::SetNextAnswer(mbCancel);
    EXPECT_EQ(Run(), 0);
    ASSERT_EQ(TMessageBox::Shown().size(), 1u);
    EXPECT_EQ(TMessageBox::Shown()[0].Text,
              std::string("Сохранить изменения в \"") + kTestName + "\"?");
    EXPECT_EQ(TaskCount(), "0");
    main.FreeAllWindows();
}

// The kernel's refusal of the final call reaches the caller with its text, and no task exists.
TEST_F(AssignKernelTest, ARefusedAssignmentReachesTheCallerAndLeavesNoTask)
{
    // Made inside the script, the change falls after the dialog has opened and before the final
    // call, so it is that call which gets refused.
    TModalDialog::QueueScript([this](QDialog& d) {
        // The test becomes unreadable to the teacher while the dialog is open.
        Exec({Format("UPDATE OBJECTS SET HAS_SECURITY = 'T' WHERE ID = %lld",
                     static_cast<long long>(test))});
        Tick(d, "Класс");
        d.findChild<QPushButton*>("btnOk")->click();
    });
    EXPECT_EQ(MessageOf([&] { Run(); }), kDenied);
    EXPECT_EQ(TaskCount(), "0");
}

TEST_F(AssignKernelTest, WindowLooks)
{
    // Repeats the dialog for each test font, with two rows ticked so that the name line and the
    // counter are filled. The font is part of the label, which keeps the results apart, and
    // rejecting leaves no task behind.
    AtTestFonts([&](const std::string& font) {
        TModalDialog::QueueScript([&](QDialog& d) {
            Tick(d, "Класс");
            Tick(d, "Смирнов Иван");
            ExpectWindowFits(d, "assign-" + font);
            d.reject();
        });
        EXPECT_EQ(Run(), 0);
    });
}
