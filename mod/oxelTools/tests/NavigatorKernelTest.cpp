// The navigator window against the in-process kernel: opening, listing, creating, renaming,
// deleting, copying and moving between two windows, a failing listing, re-reading a saved
// object and running commands.

#include <QAction>
#include <QHeaderView>
#include <QMimeData>
#include <QToolBar>
#include <QToolButton>
#include <QTest>

#include "mod/oxelTools/tests/CommandStubs.h"
#include "mod/oxelTools/tests/NavigatorTestSupport.h"
#include "tech/ui/Clipboard.h"
#include "testing/ExceptionMessage.h"
#include "testing/WindowChecks.h"

OX_REGISTER_CLASS(TTestFolder);
OX_REGISTER_CLASS(TTestDoc);
OX_REGISTER_CLASS(TKernelNote);

namespace {

using namespace storetest;
using navtest::ActionTexts;
using V = std::vector<std::string>;

class NavigatorKernelTest : public NavigatorKernelFixture {};

TEST_F(NavigatorKernelTest, OneRootOpensOnItWithSixColumnsForTheSupervisor)
{
    LogOn(navtest::kSupervisor, navtest::kSupervisorPassword);
    TNavigatorForm* form = TNavigatorForm::Open(0);
    EXPECT_EQ(form->Current().ID, kTop);
    EXPECT_EQ(form->windowTitle().toStdString(), "Top");
    EXPECT_EQ(form->Model().columnCount(), 6);
    EXPECT_EQ(Names(*form), (V{"Closed", "Docs"}));
    EXPECT_EQ(form->Model().data(form->Model().index(0, 1), Qt::DisplayRole).toString(), "Папка");
    EXPECT_EQ(form->Model().data(form->Model().index(0, 2), Qt::DisplayRole).toString(), "");
    EXPECT_EQ(form->StatusText(), "Объектов: 2");
    EXPECT_FALSE(form->ActionByName("actMoveUp")->isEnabled());
    EXPECT_FALSE(form->ActionByName("actGoHome")->isEnabled());
    EXPECT_TRUE(form->ActionByName("actRefresh")->isEnabled());
    // The supervisor's create menu holds the special classes too, sorted by title.
    EXPECT_EQ(ActionTexts(form->CreateMenu().actions()).front(), "Документ");
    EXPECT_NE(form->CreateMenu().findChild<QAction*>("KernelNote"), nullptr);
    EXPECT_EQ(
        ActionTexts(form->CommandToolBar().actions()),
        (V{"-", "Назначить...", "Редактировать профили", "-", "Выполнить...",
           "Экспортировать в EXE...", "Экспортировать в HTML...", "-", "Просмотреть результаты"}));

    // Into Docs and back up: the folder left is selected.
    form->SelectSingleItem(kDocs);
    form->OpenSelected();
    EXPECT_EQ(form->Current().ID, kDocs);
    EXPECT_EQ(Names(*form), (V{"Inner"}));
    EXPECT_TRUE(form->CanMoveUp());
    form->MoveUp();
    EXPECT_EQ(form->Current().ID, kTop);
    EXPECT_EQ(SelectedNames(*form), (V{"Docs"}));
    EXPECT_EQ(TNavigatorForm::GetFirstForContainer(kTop), form);
    EXPECT_EQ(TNavigatorForm::GetFirstForContainer(kDocs), nullptr);

    // Shift opens any object for a supervisor.
    const TID doc = MakeObject("TestDoc", kTop, "Лист");
    form->RefreshItems();
    form->SelectSingleItem(doc);
    form->OpenSelected(true);
    EXPECT_EQ(form->Current().ID, doc);
}

TEST_F(NavigatorKernelTest, SeveralRootsMakeTheHomeListWhereNothingChanges)
{
    LogOn(navtest::kSidorov, navtest::kSidorovPassword);
    TNavigatorForm* form = TNavigatorForm::Open(0);
    EXPECT_EQ(form->Current().ID, 0);
    EXPECT_EQ(form->windowTitle().toStdString(), "Проводник");
    EXPECT_EQ(form->Model().columnCount(), 4);
    EXPECT_EQ(Names(*form), (V{"Closed", "Docs"}));
    form->SelectAll();
    EXPECT_FALSE(form->CanDelete());
    EXPECT_FALSE(form->CanRename());
    EXPECT_FALSE(form->ActionByName("actRefresh")->isEnabled());
    EXPECT_FALSE(form->ActionByName("actMoveUp")->isEnabled());
    EXPECT_FALSE(form->ActionByName("actGoHome")->isEnabled());
    EXPECT_FALSE(form->ActionByName("actShowSystemInfo")->isEnabled());
    EXPECT_FALSE(form->findChild<QWidget*>("tbCreate")->isEnabled());
    EXPECT_EQ(form->StartDrag(), nullptr);
    TNavigatorDragObject drag;
    drag.Catalog.Add(form->Model().HeaderAt(0));
    EXPECT_FALSE(form->AcceptsDrop(drag));
    EXPECT_EQ(form->StatusText(), "Выбрано объектов: 2 из 2");
    EXPECT_EQ(ActionTexts(form->BuildItemPopupMenu().actions()),
              (V{"-", "-", "-", "Открыть новое о&кно"}));

    // Into a root and up again: back to the home list.
    form->SelectSingleItem(kDocs);
    form->OpenSelected();
    EXPECT_EQ(form->Current().ID, kDocs);
    EXPECT_TRUE(form->ActionByName("actGoHome")->isEnabled());
    form->MoveUp();
    EXPECT_EQ(form->Current().ID, 0);
    EXPECT_EQ(SelectedNames(*form), (V{"Docs"}));

    // A missing container makes no window.
    const int before = NavigatorCount();
    EXPECT_EQ(MessageOf([] { TNavigatorForm::Open(999); }), "Объект не найден.");
    EXPECT_EQ(NavigatorCount(), before);
}

TEST_F(NavigatorKernelTest, CreateRenameAndDelete)
{
    LogOn(navtest::kSupervisor, navtest::kSupervisorPassword);
    TNavigatorForm* form = TNavigatorForm::Open(kDocs);

    // The name is normalised; OK stays disabled for an empty or too long name.
    TModalDialog::QueueScript([this](QDialog& d) {
        auto* edit = d.findChild<QLineEdit*>("edtValue");
        auto* ok = d.findChild<QPushButton*>("btnOk");
        seenInput.push_back(d.windowTitle().toStdString() + "|" + edit->text().toStdString() + "|" +
                            ok->text().toStdString());
        edit->setText("   ");
        EXPECT_FALSE(ok->isEnabled());
        EXPECT_EQ(edit->maxLength(), 100);
        edit->setText("a\"b");
        EXPECT_FALSE(ok->isEnabled());
        edit->setText("  Новый   лист ");
        EXPECT_TRUE(ok->isEnabled());
        ok->click();
    });
    form->CreateObject("TestDoc");
    EXPECT_EQ(seenInput, (V{"Создать - Документ|Документ|Создать"}));
    EXPECT_EQ(Names(*form), (V{"Inner", "Новый лист"}));
    EXPECT_EQ(SelectedNames(*form), (V{"Новый лист"}));
    const TID created = form->SelectedIDs().front();
    EXPECT_EQ(StorageClient().Head(created)->Name, "Новый лист");

    // Cancel creates nothing.
    QueueInputCancel();
    form->CreateObject("TestDoc");
    EXPECT_EQ(Names(*form).size(), 2u);

    // Rename through MOVE.
    QueueInput("Ааа");
    form->ActionByName("actRename")->trigger();
    EXPECT_EQ(seenInput.back(), "Переименовать|Новое имя:|Новый лист|OK");
    EXPECT_EQ(Names(*form), (V{"Inner", "Ааа"}));
    EXPECT_EQ(StorageClient().Head(created)->Name, "Ааа");

    // A refused rename leaves the rows as they were.
    form->SelectSingleItem(created);
    QueueInput("Inner");
    const std::string error = MessageOf([&] { form->Rename(); });
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(Names(*form), (V{"Inner", "Ааа"}));

    // Delete asks, No by default.
    TMessageBox::ClearShown();
    TMessageBox::SetNextAnswer(mbNo);
    form->DeleteSelection();
    ASSERT_EQ(TMessageBox::Shown().size(), 1u);
    EXPECT_EQ(TMessageBox::Shown()[0].Title, "Подтверждение");
    EXPECT_EQ(TMessageBox::Shown()[0].Text, "Удалить \"Ааа\"?");
    EXPECT_EQ(Names(*form).size(), 2u);
    form->SelectAll();
    TMessageBox::SetNextAnswer(mbYes);
    form->DeleteSelection();
    EXPECT_EQ(TMessageBox::Shown().back().Text, "Удалить выбранные объекты?");
    EXPECT_EQ(Names(*form), V{});
    EXPECT_EQ(form->StatusText(), "Объектов: 0");
    EXPECT_FALSE(StorageClient().ObjectExists(created));
}

TEST_F(NavigatorKernelTest, DragBetweenTwoWindowsMovesAndCopies)
{
    LogOn(navtest::kSupervisor, navtest::kSupervisorPassword);
    const TID a = MakeObject("TestDoc", kTop, "Альфа");
    const TID b = MakeObject("TestDoc", kTop, "Бета");
    TNavigatorForm* top = TNavigatorForm::Open(kTop);
    TNavigatorForm* docs = TNavigatorForm::Open(kDocs);
    top->SelectIDs({a, b});
    EXPECT_EQ(top->StatusText(), "Выбрано объектов: 2 из 4");

    // Move: the rows leave the source window; the target selects them.
    std::unique_ptr<TNavigatorDragObject> drag = top->StartDrag();
    ASSERT_NE(drag, nullptr);
    ASSERT_TRUE(docs->AcceptsDrop(*drag));
    docs->DropObjects(*drag, top);
    EXPECT_EQ(ActionTexts(docs->CopyMoveMenu().actions()),
              (V{"Скопировать в \"Docs\"", "Переместить в \"Docs\"", "-", "Отмена"}));
    docs->CopyMoveMenu().findChild<QAction*>("miDragMove")->trigger();
    EXPECT_EQ(Names(*top), (V{"Closed", "Docs"}));
    EXPECT_EQ(Names(*docs), (V{"Inner", "Альфа", "Бета"}));
    EXPECT_EQ(SelectedNames(*docs), (V{"Альфа", "Бета"}));

    // Copy back through the drag's data, as a drop brings it; the source is found from the
    // widget the drag started in.
    docs->SelectSingleItem(a);
    drag = docs->StartDrag();
    // The same payload dropped by another program is refused: its identifiers are another
    // server's.
    EXPECT_FALSE(top->DropMimeData(*ObjectToMimeData(*drag), docs->ListView().viewport()));
    const std::unique_ptr<QMimeData> data = ObjectToDragMimeData(*drag);
    ASSERT_TRUE(top->DropMimeData(*data, docs->ListView().viewport()));
    top->CopyMoveMenu().findChild<QAction*>("miDragCopy")->trigger();
    EXPECT_EQ(Names(*top), (V{"Closed", "Docs", "Альфа"}));
    EXPECT_NE(top->SelectedIDs(), (TIDArray{a}));
    EXPECT_EQ(SelectedNames(*top), (V{"Альфа"}));
    EXPECT_EQ(Names(*docs), (V{"Inner", "Альфа", "Бета"}));

    // One object onto its own container: only the copy, named by the user.
    docs->SelectSingleItem(b);
    drag = docs->StartDrag();
    ASSERT_TRUE(docs->AcceptsDrop(*drag));
    docs->DropObjects(*drag, docs);
    EXPECT_EQ(ActionTexts(docs->CopyMoveMenu().actions()),
              (V{"Скопировать в \"Docs\"", "-", "Отмена"}));
    QueueInput("Бета  2");
    docs->CopyMoveMenu().findChild<QAction*>("miDragCopy")->trigger();
    EXPECT_EQ(seenInput.back(), "Скопировать|Имя копии:|Бета|Скопировать");
    EXPECT_EQ(Names(*docs), (V{"Inner", "Альфа", "Бета", "Бета 2"}));
    EXPECT_EQ(SelectedNames(*docs), (V{"Бета 2"}));

    // Refused: two objects onto their own container, and objects of two containers.
    docs->SelectIDs({a, b});
    drag = docs->StartDrag();
    EXPECT_FALSE(docs->AcceptsDrop(*drag));
    EXPECT_TRUE(top->AcceptsDrop(*drag));
    drag->Catalog.Add(top->Model().HeaderAt(0));
    EXPECT_FALSE(top->AcceptsDrop(*drag));
    EXPECT_FALSE(top->DropMimeData(*ObjectToDragMimeData(*drag), nullptr));
    // A damaged payload is refused too.
    QMimeData damaged;
    damaged.setData(QString::fromStdString(ClipboardFormatOf(TNavigatorDragObject::StaticClass())),
                    QByteArray("\x05\x00\x00\x00"
                               "ab",
                               6));
    EXPECT_FALSE(top->DropMimeData(damaged, nullptr));

    // A failed move leaves both windows as they were.
    docs->SelectSingleItem(a);
    drag = docs->StartDrag();
    StorageClient().DeleteObjects(kDocs, {a});
    top->DropObjects(*drag, docs);
    const V topBefore = Names(*top);
    const V docsBefore = Names(*docs);
    EXPECT_FALSE(MessageOf([&] {
                     top->CopyMoveMenu().findChild<QAction*>("miDragMove")->trigger();
                 }).empty());
    EXPECT_EQ(Names(*top), topBefore);
    EXPECT_EQ(Names(*docs), docsBefore);
}

TEST_F(NavigatorKernelTest, AFailingListShowsItsErrorInTheStatusBar)
{
    LogOn(navtest::kSupervisor, navtest::kSupervisorPassword);
    TNavigatorForm* form = TNavigatorForm::Open(kDocs);
    ToxHeader gone;
    gone.ID = 999;
    gone.ContainerID = kTop;
    gone.Name = "Пропавший";
    form->NavigateTo(gone);
    EXPECT_TRUE(form->ErrorState());
    EXPECT_EQ(form->windowTitle().toStdString(), "Пропавший [Объект недоступен]");
    EXPECT_EQ(form->StatusText(), form->ErrorText());
    EXPECT_FALSE(form->ErrorText().empty());
    EXPECT_EQ(Names(*form), V{});
    EXPECT_TRUE(TMessageBox::Shown().empty());
    form->GoHome();
    EXPECT_FALSE(form->ErrorState());
    EXPECT_EQ(form->StatusText(), "Объектов: 2");
}

TEST_F(NavigatorKernelTest, ASavedObjectsRowIsReadAgain)
{
    LogOn(navtest::kSupervisor, navtest::kSupervisorPassword);
    const TID doc = MakeObject("TestDoc", kTop, "Я");
    TNavigatorForm* form = TNavigatorForm::Open(kTop);
    EXPECT_EQ(Names(*form), (V{"Closed", "Docs", "Я"}));
    StorageClient().MoveObjects({doc}, kTop, kTop, std::vector<std::string>{"А"});
    form->RefreshObject(kInner);  // not listed: nothing
    form->RefreshObject(doc);
    EXPECT_EQ(Names(*form), (V{"Closed", "Docs", "А"}));
    // An editor's save reaches the window through the notice to every window.
    StorageClient().MoveObjects({doc}, kTop, kTop, std::vector<std::string>{"Б"});
    auto* editor = new ToxEditorForm;
    editor->OpenObject(doc, TTestDoc::StaticClass());
    ASSERT_TRUE(editor->Save());
    EXPECT_EQ(Names(*form), (V{"Closed", "Docs", "Б"}));
    delete editor;
    // A deleted object is passed over silently.
    StorageClient().DeleteObjects(kTop, {doc});
    form->RefreshObject(doc);
    EXPECT_EQ(Names(*form), (V{"Closed", "Docs", "Б"}));
}

TEST_F(NavigatorKernelTest, CommandsRunOnTheSelectionAndRefreshEvenWhenTheyFail)
{
    LogOn(navtest::kSupervisor, navtest::kSupervisorPassword);
    const TID doc = MakeObject("TestDoc", kTop, "Лист");
    TNavigatorForm* form = TNavigatorForm::Open(kTop);
    TCommandRecord::Ran.clear();

    // A double click on a document runs its first command; it asks for a refresh and a
    // selection, then fails.
    TCommandRecord::Next = [](ToxNavigatorCommandContext& context) {
        context.RefreshRequired = true;
        context.SelectionRequired = true;
        context.SelectionIDs = {MakeObject("TestDoc", kTop, "Новый")};
        throw Exception("Сбой команды.");
    };
    form->SelectSingleItem(doc);
    EXPECT_EQ(MessageOf([&] { form->OpenSelected(); }), "Сбой команды.");
    EXPECT_EQ(TCommandRecord::Ran, (V{"FailingCommand:" + std::to_string(doc)}));
    EXPECT_EQ(Names(*form), (V{"Closed", "Docs", "Лист", "Новый"}));
    EXPECT_EQ(SelectedNames(*form), (V{"Новый"}));

    // The container command gets the container; on the home list it does not apply.
    const int import = static_cast<int>(form->Commands().size()) - 1;
    ASSERT_EQ(form->Commands()[static_cast<size_t>(import)].Name, "oxImportTestFromKVZCommand");
    form->ExecuteCommand(import);
    EXPECT_EQ(TCommandRecord::Ran.back(), "oxImportTestFromKVZCommand:" + std::to_string(kTop));

    // A folder's context menu (no command lists the fixture's folder class).
    form->SelectSingleItem(kDocs);
    QMenu& menu = form->BuildItemPopupMenu();
    EXPECT_EQ(
        ActionTexts(menu.actions(), menu.defaultAction()),
        (V{"*&Открыть", "Открыть в &новом окне", "-", "-", "&Удалить", "&Переименовать...", "-",
           "&Создать", "&Загрузить из файла...", "-", "Открыть новое о&кно", "О&бновить"}));
    ExpectMenuFits(menu, "navigator-menu");
    // Its default item enters the folder.
    menu.defaultAction()->trigger();
    EXPECT_EQ(form->Current().ID, kDocs);
}

TEST_F(NavigatorKernelTest, ColumnClicksKeepFoldersFirst)
{
    LogOn(navtest::kSupervisor, navtest::kSupervisorPassword);
    MakeObject("TestDoc", kTop, "Б");
    MakeObject("TestDoc", kTop, "А");
    TNavigatorForm* form = TNavigatorForm::Open(kTop);
    QHeaderView* header = form->ListView().header();
    EXPECT_EQ(Names(*form), (V{"Closed", "Docs", "А", "Б"}));
    emit header->sectionClicked(0);
    EXPECT_EQ(Names(*form), (V{"Docs", "Closed", "Б", "А"}));
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    emit header->sectionClicked(3);
    EXPECT_EQ(header->sortIndicatorSection(), 3);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
}

TEST_F(NavigatorKernelTest, SystemInfoPutsTheIDsOnTheClipboard)
{
    LogOn(navtest::kSupervisor, navtest::kSupervisorPassword);
    TNavigatorForm* form = TNavigatorForm::Open(kTop);
    form->SelectAll();
    form->ShowSystemInfo();
    const std::string ids = std::to_string(kClosed) + "," + std::to_string(kDocs);
    EXPECT_EQ(GetClipboardWideText(), ids);
    ASSERT_EQ(TMessageBox::Shown().size(), 1u);
    EXPECT_EQ(TMessageBox::Shown()[0].Title, "Оксел");
    EXPECT_EQ(TMessageBox::Shown()[0].Text, ids);
}

TEST_F(NavigatorKernelTest, TheToolBarsFitAndOverflowIntoTheirMenuRatherThanOverlap)
{
    LogOn(navtest::kSupervisor, navtest::kSupervisorPassword);
    TNavigatorForm* form = TNavigatorForm::Open(kTop);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    auto* commands = form->findChild<QToolBar*>("tbrCommands");
    ASSERT_NE(commands, nullptr);
    // Commands shown by their titles (no picture) widen the bar: the window grows with it.
    for (const char* title : {"Экспортировать в HTML", "Назначить", "Просмотреть результаты"})
        commands->addAction(QString::fromUtf8(title))->setObjectName(QString::fromUtf8(title));
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_GE(form->width(), form->menuWidget()->sizeHint().width());
    ExpectWindowFits(*form, "navigator-wide-bar");
    // No bar holds a width of its own: narrower than it needs (a screen too narrow for the
    // window's least size), it keeps its buttons in the extension menu instead of overlapping.
    for (QToolBar* bar : form->menuWidget()->findChildren<QToolBar*>())
        EXPECT_EQ(bar->minimumWidth(), 0) << bar->objectName().toStdString();
    EXPECT_LT(commands->minimumSizeHint().width(), commands->sizeHint().width());
    form->close();
    RunQueued();
}

TEST_F(NavigatorKernelTest, WindowLooks)
{
    LogOn(navtest::kSupervisor, navtest::kSupervisorPassword);
    const TID folder = MakeObject("Dir", kTop, "Контрольные работы");
    MakeObject("Dir", folder, "Архив");
    MakeObject("oxTest", folder, "Алгебра, 9 класс");
    MakeObject("oxTest", folder, "География: материки и океаны");
    MakeObject("oxTest", folder, "История России");
    AtTestFonts([&](const std::string& font) {
        TNavigatorForm* form = TNavigatorForm::Open(folder);
        form->SelectSingleItem(form->Model().HeaderAt(1).ID);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
        ExpectWindowFits(*form, "navigator-" + font);
        form->close();
        RunQueued();
    });
}

}  // namespace
