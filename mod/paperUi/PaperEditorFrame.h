#pragma once
// The editing panel for one paper: an editable viewer, a tool bar shown while the panel has
// the focus, a context menu, the paste-as menu, pictures from and to files, and the small
// dialog with a picture's format, size and byte count. The commands' enabled states follow the
// clipboard, the viewer's selection and the focus as they change. The owner names the viewer
// for screen readers (Viewer()->setAccessibleName) after SetModel.

#include <QDialog>
#include <QWidget>

#include "mod/paperUi/PaperViewer.h"
#include "tech/ui/AppSignals.h"
#include "tech/ui/CommandIcons.h"

class QAction;
class QLineEdit;
class QMenu;
class QToolButton;

class TImagePropertiesForm : public QDialog {
    Q_OBJECT

public:
    TImagePropertiesForm(const TPaperBlock& block, QWidget* parent = nullptr);

private:
    QLineEdit* AddRow(const char* caption, const char* name, const QString& value);
};

class TPaperEditorFrame : public QWidget {
    Q_OBJECT

public:
    explicit TPaperEditorFrame(QWidget* parent = nullptr);

    // Once: shows the paper (not owned) in a new editable viewer.
    void SetModel(TPaper& paper);
    TPaperViewer* Viewer() const { return viewer_; }
    void ShowControlPanel();
    void HideControlPanel();
    void UpdateControls();
    QMenu* InsertMenu() const { return pmInsert_; }
    QMenu* MainMenu() const { return pmMain_; }

    // The commands of the tool buttons.
    void InsertPicturesFromFiles();
    void SavePicture();
    void ShowPictureProperties();

signals:
    void ControlPanelShown();
    void ControlPanelHidden();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QToolButton* AddButton(const char* name, const char* caption, const char* hint,
                           TCommandIcon icon);
    void Run(QToolButton* button, const std::function<void()>& command);

    TPaperViewer* viewer_ = nullptr;
    QWidget* pnlControl_;
    QToolButton* tbCut_;
    QToolButton* tbCopy_;
    QToolButton* tbPaste_;
    QToolButton* tbDelete_;
    QToolButton* tbOpen_;
    QToolButton* tbSave_;
    QToolButton* tbProperties_;
    QMenu* pmInsert_;
    QMenu* pmMain_;
    QAction* pasteItems_[4] = {};
    QAction* miSelectAll_ = nullptr;
    TAppSignals appSignals_{this};
};
