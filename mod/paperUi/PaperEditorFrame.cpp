/*
 * Builds the editing panel around a paper viewer: a tool bar that appears with the focus, a
 * paste-as menu, a context menu and a read-only dialog about a picture. Commands meet in the tool
 * buttons: a context menu item clicks its button, and the button goes through Run, which refreshes
 * the enabled states, calls the viewer and shows an exception as a message box. UpdateControls
 * derives those states from the viewer and the clipboard. The frame is built without a viewer, so
 * viewer_ stays null until SetModel and the shared paths test for it.
 */
#include "mod/paperUi/PaperEditorFrame.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "tech/core/Exceptions.h"
#include "tech/core/Streams.h"
#include "tech/ui/DialogSeams.h"
#include "tech/ui/FormUtils.h"
#include "tech/ui/KeyRoutes.h"

// The block must be a picture block: its object is cast to TGPO without a check. The values are
// copied into the edits here, so the form does not need the block once it is built.
TImagePropertiesForm::TImagePropertiesForm(const TPaperBlock& block, QWidget* parent)
    : QDialog(parent)
{
    setObjectName("ImagePropertiesForm");
    setWindowTitle("Свойства рисунка");
    const auto& picture = static_cast<const TGPO&>(*block.Object);
    AddRow("Формат:", "edtFormat", QString::fromStdString(PictureTypeName(picture)));
    // A picture that was not loaded has no dimensions to show, so width and height stay blank
    // while format and size are still filled in.
    AddRow("Ширина:", "edtWidth",
           block.PictureLoaded ? QString::number(block.PictureWidth) : QString());
    AddRow("Высота:", "edtHeight",
           block.PictureLoaded ? QString::number(block.PictureHeight) : QString());
    // Counts both parts that the object stores: the graphic's own data and the compressed source
    // kept beside it.
    AddRow("Размер в байтах:", "edtSize",
           QString::number(picture.GetDataSize() + picture.GetCompressedSourceSize()));
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* close = buttons->addButton("Закрыть", QDialogButtonBox::RejectRole);
    close->setObjectName("btnClose");
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    // Relies on an earlier AddRow call having created the layout; the buttons land below the form
    // rows.
    static_cast<QVBoxLayout*>(layout())->addWidget(buttons);
    setSizeGripEnabled(false);
}

// Adds one read-only caption and value pair. The first call also creates the dialog's layout, so
// the constructor must add a row before it touches layout().
QLineEdit* TImagePropertiesForm::AddRow(const char* caption, const char* name, const QString& value)
{
    if (!layout()) {
        auto* main = new QVBoxLayout(this);
        main->addLayout(new QFormLayout);
    }
    // Item 0 of the outer layout is the form layout that the first call put there; anything added
    // to the dialog later has to go after it, or this cast would hit the wrong item.
    auto* form = static_cast<QFormLayout*>(layout()->itemAt(0)->layout());
    auto* edit = new QLineEdit(value, this);
    edit->setObjectName(name);
    edit->setReadOnly(true);
    form->addRow(caption, edit);
    return edit;
}

// Creation order matters here: the buttons come first because both menus refer to them, and
// UpdateControls runs last because it walks the paste actions and the main menu.
TPaperEditorFrame::TPaperEditorFrame(QWidget* parent) : QWidget(parent)
{
    setObjectName("PaperEditorFrame");
    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);
    pnlControl_ = new QWidget(this);
    pnlControl_->setObjectName("pnlControl");
    pnlControl_->setMinimumHeight(26);
    auto* bar = new QToolBar(pnlControl_);
    bar->setObjectName("ToolBar");
    bar->setIconSize(QSize(16, 16));
    auto* barLayout = new QHBoxLayout(pnlControl_);
    barLayout->setContentsMargins(0, 0, 0, 0);
    barLayout->addWidget(bar);
    // AddButton makes the frame the parent; adding the buttons to the tool bar below moves them
    // under it, and findChild in UpdateControls still reaches them there because it searches
    // recursively.
    tbCut_ = AddButton("tbCut", "Вырезать", "Вырезать (Ctrl+X)", TCommandIcon::Cut);
    tbCopy_ = AddButton("tbCopy", "Скопировать", "Скопировать (Ctrl+C)", TCommandIcon::Copy);
    tbPaste_ = AddButton("tbPaste", "Вставить", "Вставить (Ctrl+V)", TCommandIcon::Paste);
    tbDelete_ = AddButton("tbDelete", "Удалить", "Удалить (Del)", TCommandIcon::Delete);
    tbOpen_ = AddButton("tbOpen", "Вставить рисунок из файла...", "Вставить рисунок из файла",
                        TCommandIcon::InsertPicture);
    tbSave_ = AddButton("tbSave", "Сохранить рисунок в файл...", "Сохранить рисунок в файл",
                        TCommandIcon::Save);
    tbProperties_ = AddButton("tbProperties", "Свойства...", "Свойства", TCommandIcon::Properties);
    for (QToolButton* b : {tbCut_, tbCopy_, tbPaste_, tbDelete_})
        bar->addWidget(b);
    bar->addSeparator();
    bar->addWidget(tbOpen_);
    bar->addWidget(tbSave_);
    bar->addSeparator();
    bar->addWidget(tbProperties_);

    pmInsert_ = new QMenu(this);
    pmInsert_->setObjectName("pmInsert");
    // A disabled action serves as the menu's heading.
    pmInsert_->addAction("Вставить:")->setEnabled(false);
    pmInsert_->addSeparator();
    const struct {
        const char* name;
        const char* caption;
        TPasteKind kind;
    } items[] = {
        {"miPasteFragment", "  форматированный фрагмент", pkFragment},
        {"miPasteText", "  текст", pkText},
        {"miPasteMetafile", "  векторный рисунок", pkMetafile},
        {"miPasteBitmap", "  растровый рисунок", pkBitmap},
    };
    for (const auto& item : items) {
        QAction* a = pmInsert_->addAction(item.caption);
        a->setObjectName(item.name);
        a->setData(static_cast<int>(item.kind));
        // The array is indexed by the paste kind, not by menu order: text is the second item in
        // the menu but sits at index 3.
        pasteItems_[item.kind] = a;
        const TPasteKind kind = item.kind;
        connect(a, &QAction::triggered, this, [this, a, kind] {
            // The clipboard may have changed since the menu was opened, so the state is computed
            // again and the paste goes ahead only if the item is still enabled.
            UpdateControls();
            if (a->isEnabled() && viewer_)
                viewer_->Paste(kind, true);
            UpdateControls();
        });
    }
    connect(pmInsert_, &QMenu::aboutToShow, this, &TPaperEditorFrame::UpdateControls);
    tbPaste_->setMenu(pmInsert_);
    tbPaste_->setPopupMode(QToolButton::MenuButtonPopup);

    // Each button hands its command to Run, which tests viewer_ first; that is why the inner
    // lambdas can use it unchecked.
    connect(tbCut_, &QToolButton::clicked, this,
            [this] { Run(tbCut_, [this] { viewer_->CutSelection(); }); });
    connect(tbCopy_, &QToolButton::clicked, this,
            [this] { Run(tbCopy_, [this] { viewer_->CopySelection(); }); });
    connect(tbPaste_, &QToolButton::clicked, this,
            [this] { Run(tbPaste_, [this] { viewer_->PasteDefault(true); }); });
    connect(tbDelete_, &QToolButton::clicked, this,
            [this] { Run(tbDelete_, [this] { viewer_->DeleteSelection(); }); });
    connect(tbOpen_, &QToolButton::clicked, this,
            [this] { Run(tbOpen_, [this] { InsertPicturesFromFiles(); }); });
    connect(tbSave_, &QToolButton::clicked, this,
            [this] { Run(tbSave_, [this] { SavePicture(); }); });
    connect(tbProperties_, &QToolButton::clicked, this,
            [this] { Run(tbProperties_, [this] { ShowPictureProperties(); }); });

    pmMain_ = new QMenu(this);
    pmMain_->setObjectName("pmMain");
    auto addItem = [this](const char* name, const char* caption, const char* keys,
                          QToolButton* button) {
        QAction* a = pmMain_->addAction(button ? button->icon() : QIcon(), caption);
        a->setObjectName(name);
        if (keys)
            a->setShortcut(QKeySequence(keys));
        // Confines the key to widgets that hold the action, so it does not compete with the
        // viewer, whose keyPressEvent handles the same editing keys itself.
        a->setShortcutContext(Qt::WidgetShortcut);
        if (button) {
            // Goes through the button rather than calling the command, so the button's enabled
            // state and the error handling in Run apply to the menu as well.
            connect(a, &QAction::triggered, button, &QToolButton::click);
            // The buttons take no focus: the keys reach them through this menu.
            SetCommandRoute(*button, {a});
        }
        return a;
    };
    addItem("miCut", "Вырезать", "Ctrl+X", tbCut_);
    addItem("miCopy", "Скопировать", "Ctrl+C", tbCopy_);
    addItem("miPaste", "Вставить", "Ctrl+V", tbPaste_);
    addItem("miDelete", "Удалить", "Del", tbDelete_);
    miSelectAll_ = addItem("miSelectAll", "Выделить все", "Ctrl+A", nullptr);
    connect(miSelectAll_, &QAction::triggered, this, [this] {
        if (viewer_)
            viewer_->SelectAll();
    });
    pmMain_->addSeparator();
    addItem("miOpenPicture", "Вставить рисунок из файла...", nullptr, tbOpen_);
    addItem("miSavePicture", "Сохранить рисунок в файл...", nullptr, tbSave_);
    pmMain_->addSeparator();
    addItem("miProperties", "Свойства...", nullptr, tbProperties_);

    // Takes the free space until SetModel puts a viewer there; SetModel relies on this stretch
    // being the first item in the layout.
    main->addStretch();
    main->addWidget(pnlControl_);
    pnlControl_->hide();
    appSignals_.OnClipboardChanged([this] { UpdateControls(); });
    UpdateControls();
}

QToolButton* TPaperEditorFrame::AddButton(const char* name, const char* caption, const char* hint,
                                          TCommandIcon icon)
{
    auto* b = new QToolButton(this);
    b->setObjectName(name);
    b->setText(caption);
    b->setToolTip(hint);
    b->setStatusTip(hint);
    b->setIcon(CommandIcon(icon));
    // The keyboard has the shortcuts and the context menu; Tab stays in the text.
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

// Runs a command on behalf of a button. The state is refreshed first, so a command that has just
// become impossible is dropped silently. An exception derived from std::exception ends here as a
// message box, and the states are refreshed again afterwards, also after such a failure.
void TPaperEditorFrame::Run(QToolButton* button, const std::function<void()>& command)
{
    UpdateControls();
    if (!button->isEnabled() || !viewer_)
        return;
    try {
        command();
    } catch (const std::exception& e) {
        TMessageBox::Error(this, e.what());
    }
    UpdateControls();
}

// May be called once, which the assertion checks. The paper is borrowed and has to outlive the
// viewer, whose destructor still writes to it.
void TPaperEditorFrame::SetModel(TPaper& paper)
{
    OX_ASSERT(!viewer_);
    viewer_ = new TPaperViewer(paper, this);
    viewer_->setObjectName("Viewer");
    viewer_->SetAlwaysSelectable(true);
    viewer_->SetBorder(true);
    auto* main = static_cast<QVBoxLayout*>(layout());
    // Inserting at index 0 pushes the stretch to index 1, where the next line removes it.
    main->insertWidget(0, viewer_, 1);
    delete main->takeAt(1);  // the stretch that held the panel down while there was no viewer
    // Lets eventFilter see the viewer's focus changes, which show and hide the tool bar.
    viewer_->installEventFilter(this);
    connect(viewer_, &TPaperViewer::SelectionChanged, this, &TPaperEditorFrame::UpdateControls);
    UpdateControls();
}

// Only watches: the event is passed on to the base class, so the viewer still handles its own
// focus events. Losing the focus to a popup does not count as leaving, otherwise opening a menu
// would hide the tool bar under it.
bool TPaperEditorFrame::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == viewer_) {
        if (event->type() == QEvent::FocusIn) {
            UpdateControls();
            ShowControlPanel();
        } else if (event->type() == QEvent::FocusOut &&
                   static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
            HideControlPanel();
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Does nothing when the panel is already shown, so the signal marks a real change. That also ends
// the recursion: setFocus brings a FocusIn back through eventFilter to this method, which then
// finds the panel shown.
void TPaperEditorFrame::ShowControlPanel()
{
    if (!pnlControl_->isHidden())
        return;
    pnlControl_->show();
    emit ControlPanelShown();
    if (viewer_ && !viewer_->hasFocus())
        viewer_->setFocus();
}

void TPaperEditorFrame::HideControlPanel()
{
    if (pnlControl_->isHidden())
        return;
    pnlControl_->hide();
    emit ControlPanelHidden();
}

// Recomputes the enabled states from scratch and changes nothing but the controls, so it can be
// called at any time after construction. Without a viewer it treats the frame as read-only with
// nothing selected or pasteable.
void TPaperEditorFrame::UpdateControls()
{
    const bool readOnly = !viewer_ || viewer_->ReadOnly();
    const int formats = viewer_ ? viewer_->GetPasteFormats() : 0;
    const auto chosen = viewer_ ? viewer_->ChoosePasteFormat() : std::nullopt;
    for (int kind = 0; kind < 4; ++kind) {
        QAction* a = pasteItems_[kind];
        // Bit number kind stands for that paste kind. Formats 9, for instance, is 1 + 8 and
        // enables kind 0, the fragment, and kind 3, the text.
        const bool enabled = !readOnly && (formats & (1 << kind));
        a->setEnabled(enabled);
        QFont f = a->font();
        // Bold marks the kind that a plain paste would take.
        f.setBold(enabled && chosen && *chosen == kind);
        a->setFont(f);
    }
    const bool selection = viewer_ && viewer_->HasSelection();
    const bool picture = viewer_ && viewer_->GetSelectedPicture();
    tbCut_->setEnabled(!readOnly && selection);
    tbDelete_->setEnabled(!readOnly && selection);
    // Copying needs just a selection, so it stays available in a read-only viewer.
    tbCopy_->setEnabled(selection);
    tbPaste_->setEnabled(!readOnly && formats != 0);
    tbOpen_->setEnabled(!readOnly);
    tbSave_->setEnabled(picture);
    tbProperties_->setEnabled(picture);
    // Menu items copy the state of their buttons, found by name: "miCut" gives "tbCut". Two items
    // do not follow that pattern and are mapped by hand. Separators have no name, match no button
    // and are left alone. A new item needs a matching button name or its own case here.
    for (QAction* a : pmMain_->actions()) {
        if (a == miSelectAll_)
            a->setEnabled(viewer_ != nullptr);
        else if (auto* button = findChild<QToolButton*>(
                     a->objectName() == "miOpenPicture"   ? "tbOpen"
                     : a->objectName() == "miSavePicture" ? "tbSave"
                                                          : "tb" + a->objectName().mid(2)))
            a->setEnabled(button->isEnabled());
    }
}

// Needs a viewer, which Run has checked for the button. Loading errors leave as exceptions and are
// shown by Run.
void TPaperEditorFrame::InsertPicturesFromFiles()
{
    const std::vector<std::string> files = TFileDialog::GetOpenFileNames(
        this, "Вставить рисунок", "", "Рисунки (*.png *.jpg *.jpeg *.bmp);;Все файлы (*)");
    if (files.empty())
        return;
    // All of them or none: a file that fails stops the batch before anything is inserted.
    TPaper pictures;
    for (const std::string& file : files)
        pictures.AddObject(LoadPictureFile(file));
    viewer_->InsertPaper(pictures);
}

// Saves the stored bytes as they are, without encoding the picture again. Returns quietly when no
// picture is selected or the dialog is cancelled.
void TPaperEditorFrame::SavePicture()
{
    const TPaperBlock* block = viewer_->GetSelectedPicture();
    if (!block)
        return;
    const auto& picture = static_cast<const TGPO&>(*block->Object);
    const std::string ext = PictureExtension(picture);
    std::string upper = ext;
    // The cast to unsigned char is needed because std::toupper is undefined for negative char
    // values.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // For "png" this gives "Файлы PNG (*.png);;Все файлы (*)"; a picture of unknown class has an
    // empty extension and gets just the filter for all files.
    const std::string filter =
        ext.empty() ? "Все файлы (*)" : "Файлы " + upper + " (*." + ext + ");;Все файлы (*)";
    const auto file = TFileDialog::GetSaveFileName(this, "", "", filter, ext);
    if (!file)
        return;
    TOutputFile out(*file);
    const std::string bytes = PictureFileBytes(picture);
    out.Stream().WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    // Comes last, after the bytes were fetched and written, so an exception on the way leaves the
    // output uncommitted.
    out.Commit();
}

void TPaperEditorFrame::ShowPictureProperties()
{
    const TPaperBlock* block = viewer_->GetSelectedPicture();
    if (!block)
        return;
    TImagePropertiesForm form(*block, this);
    CenterOverParent(form);
    RestoreFormPosition(form);
    ShowModalForm(form);
}

// With the mouse, the menu opens only over a viewer that already has the focus; a click elsewhere
// in the frame goes to the base class.
void TPaperEditorFrame::contextMenuEvent(QContextMenuEvent* event)
{
    // The menu key reaches the frame from its viewer, the only widget in it that takes the focus.
    const bool keyboard = event->reason() == QContextMenuEvent::Keyboard;
    if (viewer_ &&
        (keyboard || (viewer_->hasFocus() &&
                      viewer_->rect().contains(viewer_->mapFromGlobal(event->globalPos()))))) {
        // Brings the items up to date before they are seen.
        UpdateControls();
        // The menu key has no useful pointer position, so the menu then opens at the frame's top
        // left corner.
        pmMain_->popup(keyboard ? mapToGlobal(QPoint(0, 0)) : event->globalPos());
        event->accept();
        return;
    }
    QWidget::contextMenuEvent(event);
}
