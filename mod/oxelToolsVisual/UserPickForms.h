#pragma once
// The two choosers of the user manager: the group users are moved to, and the roster groups
// are included in. Neither confirms the starting point; the include chooser never confirms
// the fixed roster either.

#include <QDialog>

#include "mod/oxelClients/AccountClient.h"

class QCheckBox;
class QPushButton;
class QTreeWidget;

// A one-column list of subjects without header, whose items carry their SIDs.
QTreeWidget* NewSubjectList(QWidget* parent, const char* name);
TSID SubjectOfItem(const QTreeWidget& list);  // the current selected item's SID, else 0

class TUserMoveForm : public QDialog {
    Q_OBJECT

public:
    explicit TUserMoveForm(QWidget* parent = nullptr);

    // group: the current group in, the chosen one out. True on OK.
    static bool OpenModal(const TSubjectList& groups, TSID& group, QWidget* parent = nullptr);

    void Setup(const TSubjectList& groups, TSID group);
    TSID Chosen() const;

private:
    void UpdateOk();
    void OkClicked();

    TSubjectList groups_;  // own sorted copies
    QTreeWidget* lvGroups_;
    QPushButton* btnOk_;
    TSID start_ = 0;
};

class TUserGroupIncludeForm : public QDialog {
    Q_OBJECT

public:
    explicit TUserGroupIncludeForm(QWidget* parent = nullptr);

    // roster: the current roster in, the chosen one out; exclude comes back with the box's
    // state when the choice is allowed. True on OK.
    static bool OpenModal(const TSubjectList& rosters, bool choiceAllowed, bool& exclude,
                          TSID& roster, QWidget* parent = nullptr);

    static bool RememberedExclude();
    static void SetRememberedExclude(bool value);

    void Setup(const TSubjectList& rosters, bool choiceAllowed, bool exclude, TSID roster);
    TSID Chosen() const;
    bool Exclude() const;

private:
    void UpdateOk();
    void OkClicked();

    QTreeWidget* lvRosters_;
    QCheckBox* cbExcludeFromSourceRoster_;
    QPushButton* btnOk_;
    TSID start_ = 0;
};
