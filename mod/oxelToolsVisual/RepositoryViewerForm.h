#pragma once
// "Доступные тесты": the tests of every repository the user may read, listed once when the
// window opens, from which he assigns one to himself.

#include <vector>

#include "mod/oxelSystem/Identifiers.h"
#include "mod/quarShell/BasicForm.h"
#include "tech/ClassReg/MetaClass.h"

class QAction;
class QMenu;
class QTreeWidget;
class TAdvListView;
class TTransmitter;

struct TRepositoryTestHolder {
    TID RepositoryID = 0;
    TID TestID = 0;
};

class TRepositoryViewerForm : public TBasicForm, public TObject {
    Q_OBJECT
    OX_CLASS(TRepositoryViewerForm, TObject);

public:
    // Over the workspace's transmitter.
    explicit TRepositoryViewerForm(QWidget* parent = nullptr);
    // Asks LISTREPOSITORIES through transmitter; its failure raises and makes no window.
    explicit TRepositoryViewerForm(TTransmitter& transmitter, QWidget* parent = nullptr);

    QTreeWidget& ListView() const;
    QAction& AssignAction() const { return *actAssign_; }
    QMenu& PopupMenu() const { return *pmTest_; }
    const std::vector<TRepositoryTestHolder>& Holders() const { return holders_; }

    // The selected row's test assigned from its repository; its error reaches the caller.
    void AssignSelected();

private:
    int SelectedRow() const;

    std::vector<TRepositoryTestHolder> holders_;  // one per row, in row order
    TAdvListView* lvTests_ = nullptr;
    QAction* actAssign_ = nullptr;
    QMenu* pmTest_ = nullptr;
};
