/*
 * Shows the tests of the listed repositories in one flat list and assigns the selected one. The
 * constructor fetches the list, builds the toolbar, menu and view, and then adds the rows and
 * holders_ in one pass, so a row number is also an index into holders_. The toolbar action, the
 * context menu and a double click all lead to AssignSelected, which looks up the IDs by row.
 * Nothing here refills the list afterwards.
 */
#include "mod/oxelToolsVisual/RepositoryViewerForm.h"

#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "mod/oxelBase/Repository.h"
#include "mod/oxelClients/TaskClient.h"
#include "mod/oxelShell/EditorForm.h"
#include "mod/oxelToolsVisual/RepositoryEditing.h"
#include "mod/oxelWorkspace/Workspace.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/ui/AdvListView.h"
#include "tech/ui/FormUtils.h"
#include "tech/ui/ListUtils.h"
#include "tech/ui/SystemUi.h"

// The window the repository viewer tool opens.
OX_REGISTER_CLASS(TRepositoryViewerForm);

TRepositoryViewerForm::TRepositoryViewerForm(QWidget* parent)
    : TRepositoryViewerForm(Workspace().Transmitter(), parent)
{}

TRepositoryViewerForm::TRepositoryViewerForm(TTransmitter& transmitter, QWidget* parent)
    : TBasicForm(parent)
{
    setObjectName("RepositoryViewerForm");
    setWindowTitle(QString::fromUtf8("Доступные тесты"));

    std::unique_ptr<TRepositoryDescriptorList> list;
    {
        // The inner block limits the wait cursor to the request; it ends when the list arrives or
        // the call throws.
        const TWaitCursor wait;
        ToxTaskClient client(transmitter);
        list = client.ListRepositories();
    }

    auto* tbrTop = addToolBar(QString::fromUtf8("Тесты"));
    tbrTop->setObjectName("tbrTop");
    tbrTop->setMovable(false);
    tbrTop->setToolButtonStyle(Qt::ToolButtonTextOnly);
    actAssign_ = new QAction(QString::fromUtf8("Назначить..."), this);
    actAssign_->setObjectName("actAssign");
    tbrTop->addAction(actAssign_);
    // The buttons exist only once addAction has run, so this loop has to follow it. Without focus
    // of their own they leave the keyboard in the list when clicked.
    for (auto* button : tbrTop->findChildren<QToolButton*>())
        button->setFocusPolicy(Qt::NoFocus);
    pmTest_ = new QMenu(this);
    pmTest_->setObjectName("pmTest");
    pmTest_->addAction(actAssign_);
    pmTest_->setDefaultAction(actAssign_);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    lvTests_ = new TAdvListView(central);
    lvTests_->setObjectName("lvTests");
    lvTests_->setAccessibleName(QString::fromUtf8("Доступные тесты"));
    lvTests_->setColumnCount(1);
    lvTests_->setHeaderHidden(true);
    lvTests_->SetAutoSizeColumn(0);
    lvTests_->setRootIsDecorated(false);
    lvTests_->setUniformRowHeights(true);
    lvTests_->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvTests_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvTests_->setContextMenuPolicy(Qt::CustomContextMenu);
    SetEmptyListText(*lvTests_, QString::fromUtf8("Доступных тестов пока нет"));
    layout->addWidget(lvTests_);
    setCentralWidget(central);
    SetMinimumClientSize(*this, QSize(300, 300));

    const QIcon icon = StoredObjectIcon("oxTest");
    for (int r = 0; r < list->GetRepositoryCount(); ++r) {
        const TRepositoryDescriptor& repository = list->GetRepositories(r);
        for (int i = 0; i < repository.GetItemCount(); ++i) {
            const TRepositoryItemDescriptor& item = repository.GetItems(i);
            // One holder is added with each row. With repositories of 2 and 3 tests, the second
            // one's first test is row 2 and holders_[2]. Sorting or removing rows alone would pair
            // a row with the wrong IDs. A test listed in two repositories gets two rows that
            // differ in RepositoryID.
            holders_.push_back({repository.ID, item.TestID});
            auto* row = new QTreeWidgetItem(lvTests_);
            row->setText(0, QString::fromStdString(item.TestName));
            row->setIcon(0, icon);
        }
    }
    if (lvTests_->topLevelItemCount() > 0) {
        lvTests_->setCurrentItem(lvTests_->topLevelItem(0));
        lvTests_->topLevelItem(0)->setSelected(true);
    }
    lvTests_->setFocus();

    const auto update = [this] { actAssign_->setEnabled(SelectedRow() >= 0); };
    // Exceptions must not escape into Qt's signal delivery, so they are shown here; direct callers
    // of AssignSelected still receive them.
    const auto assign = [this] {
        try {
            AssignSelected();
        } catch (const std::exception& e) {
            ShowException(e);
        }
    };
    connect(lvTests_, &QTreeWidget::itemSelectionChanged, this, update);
    connect(actAssign_, &QAction::triggered, this, assign);
    connect(lvTests_, &QTreeWidget::itemDoubleClicked, this, assign);
    // A scroll area reports this position in viewport coordinates, hence the mapping through the
    // viewport and not the list itself.
    connect(lvTests_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { pmTest_->popup(lvTests_->viewport()->mapToGlobal(pos)); });
    // The first row was selected before the signal was connected, so the action's state is set
    // once by hand.
    update();
}

QTreeWidget& TRepositoryViewerForm::ListView() const
{
    return *lvTests_;
}

int TRepositoryViewerForm::SelectedRow() const
{
    // An empty selection gives -1, which disables the action and makes AssignSelected do nothing.
    const auto selected = lvTests_->selectedItems();
    return selected.isEmpty() ? -1 : lvTests_->indexOfTopLevelItem(selected.front());
}

void TRepositoryViewerForm::AssignSelected()
{
    const int row = SelectedRow();
    if (row < 0)
        return;
    const TRepositoryTestHolder& holder = holders_[static_cast<size_t>(row)];
    AssignRepositoryTest(holder.TestID, lvTests_->topLevelItem(row)->text(0).toStdString(),
                         holder.RepositoryID);
}
