#pragma once
// The results viewer: the archived works chosen in a navigator (folders searched recursively)
// joined in one container, and its analyses as tabs, each a processor built from a layout
// chosen in one of three menus (reports, result matrices, correlation matrices). Works
// dragged from a navigator join the container and the tabs rebuild. Rows deleted in a report
// leave the analysis only; nothing is written back to the server.

#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "mod/oxelResults/ArcContainer.h"
#include "mod/oxelResults/ArchiveLayouts.h"
#include "mod/quarShell/BasicForm.h"

class QAction;
class QLabel;
class QMenu;
class QMimeData;
class QTabWidget;
class QToolButton;
class TArchiveProcessor;
class TArchiveProcessorOpenSetup;
class ToxCatalog;

class TArcViewerForm : public TBasicForm {
    Q_OBJECT

public:
    explicit TArcViewerForm(QWidget* parent = nullptr);
    ~TArcViewerForm() override;

    // Reads works and lists folders; the workspace's storage by default.
    void SetSource(TArcSource source) { source_ = std::move(source); }
    const TArcSource& Source() const { return source_; }

    // Loads every work of the catalog and below its folders; true when one was met.
    bool LoadWorks(const ToxCatalog& catalog);
    // Shows the layout in a tab (reusing one of an equal layout when asked) and returns its
    // opened processor; the layout stays the caller's.
    TArchiveProcessor& OpenLayout(const TArchiveProcessorLayout& layout, bool reuse,
                                  const TArchiveProcessorOpenSetup* setup, bool remember);
    TArchiveProcessor* CurrentProcessor() const;
    TArchiveProcessor* ProcessorAt(int tab) const;
    int TabCount() const;
    QString TabCaption(int tab) const;
    void ActivateTab(int tab);
    void CloseAllProcessors();
    void CloseOtherProcessors(const TArchiveProcessor* keep);
    void UpdateStatus();
    QString StatusText() const;

    ToxArcContainer& Container() { return container_; }
    const std::vector<std::unique_ptr<TArchiveProcessorLayout>>& DefaultLayouts() const
    {
        return defaultLayouts_;
    }
    const TDrillDownLayouts& DrillDowns() const { return drillDowns_; }
    const std::vector<TArchiveProcessor*>& BackList() const { return backList_; }
    QMenu& ReportMenu() const { return *pmReport_; }
    QMenu& ResultMatrixMenu() const { return *pmResultMatrix_; }
    QMenu& CorrMatrixMenu() const { return *pmCorrMatrix_; }

    // The commands of the tabs.
    void CloseLayout();
    void RenameLayout();
    void Back();
    void ShowLayoutMenu(int tab, const QPoint& globalPos);

    // Works dragged from a navigator.
    static bool AcceptsWorks(const ToxCatalog& catalog);
    bool AcceptsMime(const QMimeData* mime) const;
    void DropWorks(const ToxCatalog& catalog);

    bool CanSelectAll() const override;
    void SelectAll() override;
    bool CanDelete() const override;
    void DeleteSelection() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void BuildMenus();
    void PageChanged();
    void CloseTab(int tab);
    void UpdateActions();

    ToxArcContainer container_;
    TArcSource source_;
    std::vector<std::unique_ptr<TArchiveProcessorLayout>> defaultLayouts_;
    TDrillDownLayouts drillDowns_;
    std::vector<std::unique_ptr<TArchiveProcessor>> processors_;  // one per tab, in tab order
    std::vector<TArchiveProcessor*> backList_;
    QTabWidget* pgcMain_ = nullptr;
    QMenu* pmReport_ = nullptr;
    QMenu* pmResultMatrix_ = nullptr;
    QMenu* pmCorrMatrix_ = nullptr;
    QMenu* pmLayout_ = nullptr;
    QAction* actCloseLayout_ = nullptr;
    QAction* actRenameLayout_ = nullptr;
    QAction* actBack_ = nullptr;
    QLabel* lblStatus_ = nullptr;
    bool wasShown_ = false;
    bool changingTabs_ = false;  // tabs being added or removed: no page change handling
};
