/*
 * Builds the live view window and ties its table, actions and polling together. Open creates the
 * client from the transmitter, loads the rows through the monitor and starts polling. After that
 * the monitor's notices are posted to the window, which takes in the new rows and brings the
 * actions up to date. The table widget, the view and the monitor work on the same rows, so they
 * are taken down in a fixed order. Menus, toolbar and code find the actions by object name.
 */
#include "mod/oxelResultsUi/TestTeacherForm.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "mod/oxelBase/CommonTestInfo.h"
#include "mod/oxelBase/SessionRecords.h"
#include "mod/oxelClients/TestClient.h"
#include "mod/oxelResults/LiveViewReport.h"
#include "mod/oxelResultsUi/QuestionProgressForm.h"
#include "mod/oxelResultsUi/ResultsDrawing.h"
#include "mod/oxelSystem/Transmitter.h"
#include "tech/core/Exceptions.h"
#include "tech/reportview/ReportView.h"
#include "tech/reportviewUi/ReportViewWidget.h"
#include "tech/ui/ElidedLabel.h"
#include "tech/ui/CommandGuard.h"
#include "tech/ui/CommandIcons.h"
#include "tech/ui/FormUtils.h"
#include "tech/ui/ReadableColour.h"
#include "tech/ui/ListUtils.h"

namespace {

// Room left beside the window for its frame when it is as wide as the screen allows.
constexpr int kFrameRoom = 16;

const ToxRespondent& Row(const void* record)
{
    return *static_cast<const ToxRespondent*>(record);
}

// A menu entry with a text of its own that runs an action and follows its enabled state.
QAction* AddMenuItem(QMenu& menu, const char* text, QAction* target)
{
    QAction* item = menu.addAction(QString::fromUtf8(text));
    // enabledChanged reports only later changes, so the present state is copied first. With the
    // target as context, the trigger connection ends when that action is destroyed.
    item->setEnabled(target->isEnabled());
    QObject::connect(item, &QAction::triggered, target, [target] { target->trigger(); });
    QObject::connect(target, &QAction::enabledChanged, item, &QAction::setEnabled);
    return item;
}

QAction* AddMenuHeading(QMenu& menu, const char* text)
{
    QAction* heading = menu.addAction(QString::fromUtf8(text));
    heading->setEnabled(false);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    return heading;
}

}  // namespace

ToxTestTeacherForm::ToxTestTeacherForm(QWidget* parent)
    : TBasicForm(parent), testInfo_(std::make_unique<TCommonTestInfo>()),
      view_(std::make_unique<TReportView>())
{
    setObjectName("TestTeacherForm");
    TProgressMonitorHooks hooks;
    // The work is posted instead of being done inside the monitor's callback. Deliver comes first,
    // because the choice of a row and the enabled states are worked out from the rows it brings
    // in.
    hooks.Notify = [this] {
        TCommandGuard::Post(this, [this] {
            monitor_->Deliver();
            ChooseFirstRow();
            UpdateActions();
        });
    };
    hooks.MouseButtonDown = [] { return LeftButtonDown() || RightButtonDown(); };
    hooks.ShowError = [this](const std::string& text) { ShowError(text); };
    hooks.BeforeMerge = [this] { focused_ = focusWidget(); };
    hooks.AfterMerge = [this] { TrySetFocus(focused_); };
    monitor_ = std::make_unique<TProgressMonitor>(*view_, std::move(hooks));
    SetUpLiveReportView(*view_, monitor_->Progress());

    auto* central = new QWidget(this);
    central->setObjectName("pnlClient");
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setCentralWidget(central);
    rvResults_ = new TReportViewWidget(*view_, central);
    rvResults_->setObjectName("rvResults");
    rvResults_->OnDrawField = [this](QPainter& p, const QRect& cell, TReportRecord r, int field,
                                     bool printing) { DrawField(p, cell, r, field, printing); };
    rvResults_->OnTextColour = [this](TReportRecord r, int field) { return TextColour(r, field); };
    // The order matters: the menus look up actions by name, and the top panel takes the menus and
    // the table widget. BuildTopPanel adds its panel to the layout itself, so calling it before
    // the table is added puts the panel on top.
    BuildActions();
    BuildMenus();
    BuildTopPanel();
    layout->addWidget(rvResults_, 1);
    SetMinimumClientSize(*this, {640, 360});
    FitColumns();

    rvResults_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(rvResults_, &QWidget::customContextMenuRequested, this,
            [this](QPoint at) { pmResults_->exec(rvResults_->viewport()->mapToGlobal(at)); });
    // Goes through the action, so a double click does nothing while the action is disabled.
    connect(rvResults_, &TReportViewWidget::recordDoubleClicked, this,
            [this] { Action("actShowQuestions").trigger(); });
    connect(rvResults_, &TReportViewWidget::recordSelectionChanged, this,
            [this] { UpdateActions(); });
    UpdateActions();
}

ToxTestTeacherForm::~ToxTestTeacherForm()
{
    // Polling ends first, while the view, the monitor and the actions still exist, since
    // StopPolling updates the actions too.
    StopPolling();
    // The details windows use the client and the test summary.
    while (!detailsWindows_.empty())
        delete detailsWindows_.back();  // leaves the list as it goes
    // The table goes before the rows it shows.
    delete rvResults_;
    rvResults_ = nullptr;
    // The monitor goes before view_, which it was built on. The client goes before the
    // transmitter: ownedTransmitter_ is declared ahead of the other smart pointers, so it is freed
    // after them.
    monitor_.reset();
    client_.reset();
}

// Searches the window's children at any depth for the object name. An unknown name trips the
// assertion, so a renamed action must be renamed in its lookups as well.
QAction& ToxTestTeacherForm::Action(const char* name) const
{
    auto* action = findChild<QAction*>(QString::fromUtf8(name));
    OX_ASSERT(action != nullptr);
    return *action;
}

void ToxTestTeacherForm::BuildActions()
{
    // The window owns each action made here. The object name is its key for Action(), and a null
    // hint makes the caption serve as tool tip and status tip.
    auto action = [this](const char* name, const char* caption, const char* hint,
                         std::function<void()> run) {
        auto* a = new QAction(QString::fromUtf8(caption), this);
        a->setObjectName(name);
        a->setToolTip(QString::fromUtf8(hint ? hint : caption));
        a->setStatusTip(a->toolTip());
        connect(a, &QAction::triggered, this, std::move(run));
        return a;
    };
    // The action asks Polling() when triggered instead of keeping a checked state, so it stays in
    // step when polling is started or stopped elsewhere.
    action("actPauseRefresh", "Обновление результатов включено", nullptr, [this] {
        if (Polling()) {
            StopPolling();
        } else {
            StartPolling();
        }
        UpdateActions();
    });
    action("actPrintSelected", "Напечатать данные по выбранным тестируемым...", nullptr,
           [this] { Print(true); });
    action("actPrintAll", "Напечатать данные по всем тестируемым...", nullptr,
           [this] { Print(false); });
    action("actContinueWork", "Возобновить завершенный сеанс",
           "Возобновить завершенный сеанс для выбранных тестируемых", [this] { ContinueWork(); });
    action("actBan", "Запретить доступ", "Запретить доступ для выбранных тестируемых",
           [this] { BanSelected(true); });
    action("actPermit", "Разрешить доступ", "Разрешить доступ для выбранных тестируемых",
           [this] { BanSelected(false); });
    action("actChangeTime", "Изменить ограничение времени...",
           "Изменить ограничение времени для выбранных тестируемых", [this] { ChangeTime(); });
    action("actShowQuestions", "Показать подробности по выбранным тестируемым", nullptr,
           [this] { ShowDetails(GetSelectedSIDs()); });
    action("actShowAllQuestions", "Показать подробности по всем тестируемым", nullptr,
           [this] { ShowDetails({}); });
    action("actArchive", "Отправить в архив...", "Отправить в архив", [this] { Archive(); });
    action("actEditProfile", "Просмотреть/изменить профиль тестирования...",
           "Просмотреть/изменить профиль тестирования", [this] { EditProfile(); });
    action("actExportToExcel", "Экспортировать в Excel", nullptr, [this] { ExportToExcel(); });
    const struct {
        const char* Name;
        TCommandIcon Icon;
    } icons[] = {
        {"actPauseRefresh", TCommandIcon::Refresh},
        {"actContinueWork", TCommandIcon::Resume},
        {"actBan", TCommandIcon::Ban},
        {"actPermit", TCommandIcon::Permit},
        {"actChangeTime", TCommandIcon::Time},
        {"actArchive", TCommandIcon::Archive},
        {"actEditProfile", TCommandIcon::Properties},
        {"actExportToExcel", TCommandIcon::Spreadsheet},
    };
    for (const auto& i : icons)
        Action(i.Name).setIcon(CommandIcon(i.Icon));
}

void ToxTestTeacherForm::BuildMenus()
{
    pmDetails_ = new QMenu(this);
    pmDetails_->setObjectName("pmDetails");
    AddMenuHeading(*pmDetails_, "Показать подробности:");
    AddMenuItem(*pmDetails_, "  по всем тестируемым", &Action("actShowAllQuestions"));
    AddMenuItem(*pmDetails_, "  по выбранным тестируемым", &Action("actShowQuestions"));
    pmDetails_->addSeparator();
    // Has no handler of its own: ShowDetails reads the check mark when details are asked for.
    miShowDetailsInNewWindow_ =
        pmDetails_->addAction(QString::fromUtf8("Всегда открывать новое окно"));
    miShowDetailsInNewWindow_->setObjectName("miShowDetailsInNewWindow");
    miShowDetailsInNewWindow_->setCheckable(true);

    pmPrint_ = new QMenu(this);
    pmPrint_->setObjectName("pmPrint");
    AddMenuHeading(*pmPrint_, "Напечатать данные:");
    AddMenuItem(*pmPrint_, "  по всем тестируемым...", &Action("actPrintAll"));
    AddMenuItem(*pmPrint_, "  по выбранным тестируемым...", &Action("actPrintSelected"));

    pmResults_ = new QMenu(this);
    pmResults_->setObjectName("pmResults");
    QAction* details =
        AddMenuItem(*pmResults_, "Показать подробности", &Action("actShowQuestions"));
    QFont bold = details->font();
    bold.setBold(true);
    details->setFont(bold);  // the default item
    pmResults_->addSeparator();
    pmResults_->addAction(&Action("actBan"));
    pmResults_->addAction(&Action("actPermit"));
    pmResults_->addSeparator();
    pmResults_->addAction(&Action("actContinueWork"));
    pmResults_->addAction(&Action("actChangeTime"));
    // Tool buttons take no focus: the menu (Menu key) reaches it from the keyboard as well.
    pmResults_->addSeparator();
    pmResults_->addAction(&Action("actArchive"));
}

// Needs the table widget, the actions and the two drop-down menus to exist already.
void ToxTestTeacherForm::BuildTopPanel()
{
    auto* top = new QWidget(centralWidget());
    top->setObjectName("pnlTop");
    auto* row = new QHBoxLayout(top);
    row->setContentsMargins(2, 0, 4, 0);
    auto* lblView = new QLabel(QString::fromUtf8(" &Вид: "), top);
    lblView->setObjectName("lblView");
    row->addWidget(lblView);
    auto* selector = new TViewSelector(*rvResults_, top);
    selector->setAccessibleName(QString::fromUtf8("Вид"));
    lblView->setBuddy(selector);
    selector->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(selector);

    auto* tools = new QToolBar(top);
    tools->setObjectName("tbrMain");
    // Makes a button that only opens a menu: InstantPopup shows it on a plain press, and NoFocus
    // leaves the keyboard where it was.
    auto dropDown = [&](const char* name, const char* text, TCommandIcon icon, QMenu* menu) {
        auto* button = new QToolButton(tools);
        button->setObjectName(name);
        button->setText(QString::fromUtf8(text));
        button->setIcon(CommandIcon(icon));
        button->setToolTip(button->text());
        button->setMenu(menu);
        button->setPopupMode(QToolButton::InstantPopup);
        button->setFocusPolicy(Qt::NoFocus);
        tools->addWidget(button);
    };
    dropDown("tbDetails", "Показать подробности", TCommandIcon::Details, pmDetails_);
    dropDown("tbPrint", "Напечатать", TCommandIcon::Print, pmPrint_);
    tools->addAction(&Action("actExportToExcel"));
    AddToolBarSeparator(*tools);
    tools->addAction(&Action("actArchive"));
    AddToolBarSeparator(*tools);
    tools->addAction(&Action("actBan"));
    tools->addAction(&Action("actPermit"));
    tools->addAction(&Action("actContinueWork"));
    tools->addAction(&Action("actChangeTime"));
    AddToolBarSeparator(*tools);
    tools->addAction(&Action("actEditProfile"));
    AddToolBarSeparator(*tools);
    tools->addAction(&Action("actPauseRefresh"));
    tools->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    row->addWidget(tools);

    // The label takes the width that is left over. Under the Ignored policy its text does not
    // count in the layout, so a long message cannot widen the window. PlainText shows markup in a
    // message as ordinary characters.
    lblError_ = new TElidedLabel(top);
    lblError_->setObjectName("lblError");
    lblError_->setTextFormat(Qt::PlainText);
    lblError_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblError_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QFont bold = lblError_->font();
    bold.setBold(true);
    lblError_->setFont(bold);
    SetFixedTextColour(*lblError_, QColor(0xFF, 0x40, 0x40));
    lblError_->hide();
    row->addStretch(0);
    row->addWidget(lblError_, 1);
    static_cast<QVBoxLayout*>(centralWidget()->layout())->addWidget(top);
}

void ToxTestTeacherForm::FitColumns()
{
    // The screen caps the width: columns that need 2100 pixels, with 1920 available, give 1904.
    // Without a screen the column width is used as it is.
    int width = rvResults_->WidthForColumns();
    if (const QScreen* where = screen())
        width = std::min(width, where->availableGeometry().width() - kFrameRoom);
    rvResults_->setMinimumWidth(width);
}

void ToxTestTeacherForm::ChooseFirstRow()
{
    // Runs from Open and after each delivery, but chooses only once. While there are no rows the
    // flag stays unset, so the choice waits for the first respondent.
    if (rowChosen_ || view_->RecordCount() == 0)
        return;
    // Set before the selection is looked at, so a selection already made counts as the choice, and
    // one the user clears later is not replaced.
    rowChosen_ = true;
    if (view_->SelectedCount() > 0)
        return;
    TReportRecord row = view_->Current();
    if (!row)
        row = view_->RecordsInDisplayOrder().front();
    view_->Select(row, true);
    rvResults_->ShowRecord(row);
}

void ToxTestTeacherForm::ShowError(const std::string& text)
{
    // Cut at the end where the panel is too narrow; the whole text stays in the tip.
    const QString full = QString::fromStdString(text);
    lblError_->setToolTip(full);
    // The minimum of 200 pixels leaves some text to read while the label is hidden or narrow: at a
    // width of 80 the text is cut for 200.
    lblError_->setText(lblError_->fontMetrics().elidedText(full, Qt::ElideRight,
                                                           std::max(lblError_->width(), 200)));
    lblError_->setVisible(!text.empty());
}

void ToxTestTeacherForm::SetTransmitter(TTransmitter& transmitter)
{
    // Frees an earlier own transmitter, so OwnsTransmitter turns false. The borrowed one must
    // outlive the client and the polling that use it.
    ownedTransmitter_.reset();
    transmitter_ = &transmitter;
}

void ToxTestTeacherForm::SetOwnedTransmitter(std::unique_ptr<TTransmitter> transmitter)
{
    // The pointer is read before the move, which leaves the parameter empty.
    transmitter_ = transmitter.get();
    ownedTransmitter_ = std::move(transmitter);
}

void ToxTestTeacherForm::SetPollerTransmitterFactory(TGetProgressThread::TTransmitterFactory f)
{
    pollerFactory_ = std::move(f);
}

// The caller sets TaskID and a transmitter first. The client comes before the fetches that use it,
// and polling starts only when the rows are loaded, so an exception on the way leaves a newly
// built window without polling.
void ToxTestTeacherForm::Open()
{
    OX_ASSERT(transmitter_ != nullptr);
    client_ = std::make_unique<ToxTestClient>(*transmitter_, TaskID);
    testInfo_ = client_->GetTestInfo();
    monitor_->Load(*client_);
    TrySetFocus(rvResults_);
    ChooseFirstRow();
    StartPolling();
    UpdateActions();
}

// ---- polling

void ToxTestTeacherForm::StartPolling()
{
    monitor_->StartPolling(*transmitter_, TaskID, pollerFactory_);
    UpdateActions();
}

void ToxTestTeacherForm::StopPolling()
{
    monitor_->StopPolling();
    // Null until BuildTopPanel has run, so the actions are not looked up in a window that is only
    // partly built.
    if (lblError_)
        UpdateActions();
}

bool ToxTestTeacherForm::Polling() const
{
    return monitor_->Polling();
}

void ToxTestTeacherForm::RefreshNow()
{
    // Goes through the window's own client, so it may be called only after Open has made one. The
    // actions follow because the Finished and Banned flags of selected rows may have changed.
    monitor_->RefreshNow(*client_);
    UpdateActions();
}

void ToxTestTeacherForm::PauseUpdates()
{
    monitor_->PauseUpdates();
}

void ToxTestTeacherForm::ResumeUpdates()
{
    monitor_->ResumeUpdates();
}

// ---- enabled states

void ToxTestTeacherForm::UpdateActions()
{
    const bool selected = view_->SelectedCount() > 0;
    Action("actPrintSelected").setEnabled(selected);
    Action("actChangeTime").setEnabled(selected);
    Action("actShowQuestions").setEnabled(selected);
    Action("actContinueWork").setEnabled(AnySelectedFinished());
    // One fitting row is enough: with a banned and an admitted respondent selected, both actions
    // are enabled. Either command is then sent for the whole selection.
    Action("actBan").setEnabled(AnySelectedWithBanned(false));
    Action("actPermit").setEnabled(AnySelectedWithBanned(true));
    Action("actEditProfile").setEnabled(HasProfileEditor());
    QAction& pause = Action("actPauseRefresh");
    // Text and icon tell the present state, not what a click will do.
    pause.setText(QString::fromUtf8(Polling() ? "Обновление результатов включено"
                                              : "Обновление результатов выключено"));
    pause.setToolTip(pause.text());
    pause.setIcon(CommandIcon(Polling() ? TCommandIcon::Refresh : TCommandIcon::RefreshPaused));
    emit StateChanged();
}

TSIDArray ToxTestTeacherForm::GetSelectedSIDs() const
{
    // An empty selection gives an empty list, which ShowDetails takes as all respondents;
    // UpdateActions therefore matters here, as it disables actShowQuestions when nothing is
    // selected.
    TSIDArray sids;
    for (TReportRecord r : view_->SelectedInDisplayOrder())
        sids.push_back(Row(r).SID);
    return sids;
}

bool ToxTestTeacherForm::AnySelectedFinished() const
{
    const std::vector<TReportRecord> rows = view_->SelectedInDisplayOrder();
    return std::any_of(rows.begin(), rows.end(), [](TReportRecord r) { return Row(r).Finished; });
}

bool ToxTestTeacherForm::AnySelectedWithBanned(bool banned) const
{
    const std::vector<TReportRecord> rows = view_->SelectedInDisplayOrder();
    return std::any_of(rows.begin(), rows.end(),
                       [banned](TReportRecord r) { return Row(r).Banned == banned; });
}

bool ToxTestTeacherForm::CanSelectAll() const
{
    return view_->RecordCount() > 0;
}

void ToxTestTeacherForm::SelectAll()
{
    TBasicForm::SelectAll();
    // The selection is changed in the view directly, so the widget must then be brought into line
    // and the actions updated.
    view_->SelectAll();
    rvResults_->SyncFromView();
    UpdateActions();
}

// ---- drawing

QColor ToxTestTeacherForm::TextColour(const void* record, int field) const
{
    // The default QColor is returned where no special colour applies. A remaining time of exactly
    // 0 greys the names, while the time column is grey for anything not above 0.
    const ToxRespondent& row = Row(record);
    const TDateTime left = monitor_->Progress().GetTimeRemaining(row);
    const QColor greyed = ReadableColour(QColor(0x80, 0x80, 0x80), palette().color(QPalette::Base));
    switch (field) {
    case lvName:
    case lvShortName:
        return row.Finished || row.Banned || left == 0 ? greyed : QColor();
    case lvTimeRemaining:
        return left > 0 ? QColor() : greyed;
    default:
        return {};
    }
}

void ToxTestTeacherForm::DrawField(QPainter& painter, const QRect& cell, const void* record,
                                   int field, bool printing) const
{
    const ToxRespondent& row = Row(record);
    switch (field) {
    case lvName:
    case lvShortName:
        // On paper the name is written here. On screen this branch adds only a frame for a banned
        // respondent and nothing for others.
        if (printing) {
            painter.drawText(cell, Qt::AlignLeft | Qt::AlignVCenter,
                             QString::fromStdString(view_->GetFieldAsString(record, field)));
        } else if (row.Banned) {
            painter.setPen(ReadableColour(QColor(0xFF, 0x00, 0x00), palette().color(QPalette::Base),
                                          3.0));  // enough for a line
            painter.setBrush(Qt::NoBrush);
            // A one-pixel outline reaches one pixel beyond the rectangle's width and height. A
            // cell of 100 by 20 gives a rectangle of 99 by 18, whose outline covers 100 by 19 and
            // stays inside the cell.
            painter.drawRect(cell.adjusted(0, 0, -1, -2));
        }
        return;
    case lvDiagram:
        // The wrong part is what is done but not right: 0.75 done and 0.5 right give half green, a
        // quarter red and a quarter grey.
        DrawResultBars(painter, cell, row.GetPartRight(), row.GetPartDone() - row.GetPartRight());
        return;
    case lvTimeRemaining:
        if (printing)
            painter.drawText(cell, Qt::AlignCenter,
                             QString::fromStdString(view_->GetFieldAsString(record, field)));
        return;
    default:
        // A further field drawn through this callback needs a case above, or painting it ends in
        // this exception.
        throw Exception(Format("Don't know how to display field %d.", field));
    }
}
