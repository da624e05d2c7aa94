/*
 * Shows recorded pages one at a time in a window where they can be turned, zoomed and accepted for
 * printing. Turning goes through SetPage, which clamps the number and refreshes the label and
 * buttons. Zooming goes through the combo box, whose index change sets the factor and has
 * LayOutPage resize the page widget. The page is painted from an event filter, stretched to the
 * widget's current size. The form keeps a reference to the pages, so they must outlive it.
 */
#include "mod/TestPrinter/PrintPreviewForm.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cmath>

#include "mod/TestPrinter/TestPrinter.h"
#include "tech/core/Exceptions.h"
#include "tech/ui/CommandIcons.h"
#include "tech/ui/FormUtils.h"

namespace {

// Scroll bar units moved per wheel event, however large the event's delta is.
constexpr int kWheelStep = 50;
constexpr char kCaption[] = "Предварительный просмотр";

// The button shows an icon only, so the hint also serves as its accessible name. It takes no
// focus, which leaves the keyboard with the page after a click.
QToolButton* MakePageButton(QWidget* parent, const char* name, const QIcon& icon, const char* hint)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(icon);
    button->setToolTip(QString::fromUtf8(hint));
    button->setAccessibleName(QString::fromUtf8(hint));
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

}  // namespace

const std::vector<const char*>& PreviewZoomEntries()
{
    // Must stay in ascending order: NextZoomIndex steps by position, and the same index selects
    // the combo box item and the factor.
    static const std::vector<const char*> entries = {
        "10%", "25%", "50%", "75%", "88%", "100%", "150%", "200%", "300%", "400%", "800%", "1600%"};
    return entries;
}

double ParseZoomEntry(const std::string& entry)
{
    // Drops the last character without looking at it, so the entry must be a whole number followed
    // by one sign: "88%" becomes "88", then 0.88.
    return std::stoi(entry.substr(0, entry.size() - 1)) / 100.0;
}

int NextZoomIndex(int index, bool up)
{
    const int last = static_cast<int>(PreviewZoomEntries().size()) - 1;
    // With 12 entries the last index is 11, so a step up from 11 stays at 11 and a step down from
    // 0 stays at 0.
    return std::clamp(index + (up ? 1 : -1), 0, last);
}

QSize PreviewPanelSize(QSize pageSize, double scaleX, double scaleY, double zoom)
{
    // nearbyint follows the current rounding mode, by default halves to even: at scale 1 and zoom
    // 0.5, 3 pixels give 1.5 and then 2, while 5 give 2.5 and also 2.
    return QSize(static_cast<int>(std::nearbyint(pageSize.width() * scaleX * zoom)),
                 static_cast<int>(std::nearbyint(pageSize.height() * scaleY * zoom)));
}

TPreviewButtons PreviewButtonStates(int page, int pageCount)
{
    // The values follow the field order First, Previous, Next, Last, Print. Page 1 of 3 gives
    // false, false, true, true, true; page 0 of 0 gives false throughout.
    return {page > 1, page > 1, page < pageCount, page<pageCount, pageCount> 0};
}

std::string PreviewPageText(int page, int pageCount)
{
    return Format("Стр. %d из %d", page, pageCount);
}

TPrintPreviewForm::TPrintPreviewForm(const TPrintedPages& pages, const std::string& title,
                                     QWidget* parent)
    : QDialog(parent), pages_(pages)
{
    setObjectName("PrintPreviewForm");
    setWindowTitle(title.empty() ? QString::fromUtf8(kCaption)
                                 : QString::fromStdString(title + " - " + kCaption));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    sbxMain_ = new QScrollArea(this);
    sbxMain_->setObjectName("sbxMain");
    sbxMain_->setAccessibleName(QString::fromUtf8("Страница"));
    // The panel keeps its own size instead of filling the area, so scroll bars appear once the
    // zoomed page is larger than the view.
    sbxMain_->setWidgetResizable(false);
    // Centred while smaller than the client area, at 0 when larger.
    sbxMain_->setAlignment(Qt::AlignCenter);
    sbxMain_->setBackgroundRole(QPalette::Dark);
    // Made without a parent; setWidget below hands it to the scroll area, which then owns it.
    pnlMain_ = new QWidget;
    pnlMain_->setObjectName("pnlMain");
    pbxMain_ = new QWidget(pnlMain_);
    pbxMain_->setObjectName("pbxMain");
    // The page keeps its zoomed size; the panel around it follows through its layout.
    auto* pageLayout = new QVBoxLayout(pnlMain_);
    // Without margins the panel is exactly as large as the page.
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->addWidget(pbxMain_);
    pbxMain_->installEventFilter(this);
    sbxMain_->setWidget(pnlMain_);
    // The viewport is filtered as well, so clicks and the wheel also work on the dark area around
    // a small page.
    sbxMain_->viewport()->installEventFilter(this);
    layout->addWidget(sbxMain_, 1);

    auto* pnlControl = new QFrame(this);
    pnlControl->setObjectName("pnlControl");
    pnlControl->setFrameShape(QFrame::Panel);
    pnlControl->setFrameShadow(QFrame::Sunken);
    auto* row = new QHBoxLayout(pnlControl);
    btnFirst_ = MakePageButton(pnlControl, "btnFirst",
                               ReadableIcon(style()->standardIcon(QStyle::SP_MediaSkipBackward)),
                               "Первая страница");
    btnPrevious_ = MakePageButton(pnlControl, "btnPrevious", CommandIcon(TCommandIcon::Back),
                                  "Предыдущая страница");
    btnNext_ = MakePageButton(pnlControl, "btnNext", CommandIcon(TCommandIcon::Forward),
                              "Следующая страница");
    btnLast_ = MakePageButton(pnlControl, "btnLast",
                              ReadableIcon(style()->standardIcon(QStyle::SP_MediaSkipForward)),
                              "Последняя страница");
    // The page keys scroll the page; with Ctrl they turn it.
    const std::pair<QToolButton*, QKeySequence> keys[] = {
        {btnFirst_, QKeySequence(Qt::CTRL | Qt::Key_Home)},
        {btnPrevious_, QKeySequence(Qt::CTRL | Qt::Key_PageUp)},
        {btnNext_, QKeySequence(Qt::CTRL | Qt::Key_PageDown)},
        {btnLast_, QKeySequence(Qt::CTRL | Qt::Key_End)},
    };
    for (const auto& [button, key] : keys) {
        button->setShortcut(key);
        // Only the tooltip gains the key; the accessible name set in MakePageButton stays the
        // plain hint.
        button->setToolTip(button->toolTip() + " (" + key.toString(QKeySequence::NativeText) + ")");
        row->addWidget(button);
    }
    lblPageNumber_ = new QLabel(pnlControl);
    lblPageNumber_->setObjectName("lblPageNumber");
    lblPageNumber_->setTextFormat(Qt::PlainText);
    // Room for the widest text the pages can give.
    lblPageNumber_->setMinimumWidth(lblPageNumber_->fontMetrics().horizontalAdvance(
        QString::fromStdString(PreviewPageText(pages.PageCount(), pages.PageCount()))));
    row->addWidget(lblPageNumber_);
    row->addSpacing(16);
    auto* lblZoom = new QLabel(QString::fromUtf8("&Масштаб:"), pnlControl);
    lblZoom->setObjectName("lblZoom");
    row->addWidget(lblZoom);
    cbxZoom_ = new QComboBox(pnlControl);
    cbxZoom_->setObjectName("cbxZoom");
    for (const char* entry : PreviewZoomEntries())
        cbxZoom_->addItem(QString::fromUtf8(entry));
    // Chosen before the change handler is connected, so the handler does not run yet; zoom_ is set
    // separately further down, once the scales are known.
    cbxZoom_->setCurrentIndex(kPreviewInitialZoom);
    TieLabel(*lblZoom, *cbxZoom_);
    row->addWidget(cbxZoom_);
    row->addStretch(1);
    auto* buttons = new QDialogButtonBox(pnlControl);
    btnPrint_ = buttons->addButton(QString::fromUtf8("Напечатать"), QDialogButtonBox::AcceptRole);
    btnPrint_->setObjectName("btnPrint");
    btnPrint_->setDefault(true);
    QPushButton* btnCancel =
        buttons->addButton(QString::fromUtf8("Отмена"), QDialogButtonBox::RejectRole);
    btnCancel->setObjectName("btnCancel");
    row->addWidget(buttons);
    layout->addWidget(pnlControl);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The four handlers pass the page they want without checking it, as SetPage does the clamping.
    connect(btnFirst_, &QToolButton::clicked, this, [this] { SetPage(1); });
    connect(btnPrevious_, &QToolButton::clicked, this, [this] { SetPage(page_ - 1); });
    connect(btnNext_, &QToolButton::clicked, this, [this] { SetPage(page_ + 1); });
    connect(btnLast_, &QToolButton::clicked, this, [this] { SetPage(pages_.PageCount()); });
    connect(cbxZoom_, &QComboBox::currentIndexChanged, this, [this](int index) {
        zoom_ = ParseZoomEntry(PreviewZoomEntries()[static_cast<size_t>(index)]);
        LayOutPage();
    });

    // Screen pixels per printer pixel.
    scaleX_ = static_cast<double>(logicalDpiX()) / pages.DpiX;
    scaleY_ = static_cast<double>(logicalDpiY()) / pages.DpiY;
    zoom_ = ParseZoomEntry(PreviewZoomEntries()[kPreviewInitialZoom]);
    SetMinimumClientSize(*this, {500, 400});
    // Page 0 stands for no pages at all: the label shows 0 of 0 and each button is off.
    SetPage(pages.PageCount() > 0 ? 1 : 0);
    LayOutPage();
    sbxMain_->setFocus();  // the page first: the keys scroll it, Enter still prints
}

bool TPrintPreviewForm::Execute(const TPrintedPages& pages, const std::string& title)
{
    TPrintPreviewForm form(pages, title);
    CenterOverParent(form);
    RestoreFormPosition(form);
    // Maximized is added after the position is restored, keeping the other state flags.
    form.setWindowState(form.windowState() | Qt::WindowMaximized);
    return ShowModalForm(form) == QDialog::Accepted;
}

void TPrintPreviewForm::SetPage(int page)
{
    // The lower bound drops to 0 when there are no pages, because std::clamp needs its low bound
    // not above the high one. With 3 pages, a request for 4 gives 3 and a request for 0 gives 1.
    page_ = std::clamp(page, pages_.PageCount() > 0 ? 1 : 0, pages_.PageCount());
    pbxMain_->update();
    lblPageNumber_->setText(QString::fromStdString(PreviewPageText(page_, pages_.PageCount())));
    const TPreviewButtons states = PreviewButtonStates(page_, pages_.PageCount());
    btnFirst_->setEnabled(states.First);
    btnPrevious_->setEnabled(states.Previous);
    btnNext_->setEnabled(states.Next);
    btnLast_->setEnabled(states.Last);
    btnPrint_->setEnabled(states.Print);
}

void TPrintPreviewForm::ZoomStep(bool up)
{
    // Changes the combo box only; its signal then updates zoom_ and the layout. At either end the
    // index stays the same, no signal comes and the scroll position is kept.
    cbxZoom_->setCurrentIndex(NextZoomIndex(cbxZoom_->currentIndex(), up));
}

void TPrintPreviewForm::LayOutPage()
{
    // A new zoom starts at the page's top left corner.
    sbxMain_->horizontalScrollBar()->setValue(0);
    sbxMain_->verticalScrollBar()->setValue(0);
    const QSize size = PreviewPanelSize(pages_.PageSize, scaleX_, scaleY_, zoom_);
    // Equal minimum and maximum fix the page's size, and adjustSize then lets the panel take it
    // over.
    pbxMain_->setMinimumSize(size);
    pbxMain_->setMaximumSize(size);
    pnlMain_->adjustSize();
}

void TPrintPreviewForm::PaintPage(QWidget& box)
{
    // Painting on a widget is allowed only during its paint event, so this is called from the
    // event filter alone. The white sheet comes first and is all that is shown when there is no
    // page.
    QPainter painter(&box);
    painter.fillRect(box.rect(), Qt::white);
    if (page_ < 1 || pages_.PageSize.isEmpty())
        return;
    // The scale comes from the widget's real size, not from zoom_, so the picture fills the box
    // exactly even after rounding: a 210 pixel box for a 420 pixel page gives 0.5.
    painter.scale(static_cast<double>(box.width()) / pages_.PageSize.width(),
                  static_cast<double>(box.height()) / pages_.PageSize.height());
    painter.drawPicture(0, 0, pages_.Pages[static_cast<size_t>(page_ - 1)]);
}

bool TPrintPreviewForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == pbxMain_ && event->type() == QEvent::Paint) {
        PaintPage(*pbxMain_);
        // Returning true keeps the widget's own painting from running after this one.
        return true;
    }
    if (event->type() == QEvent::MouseButtonPress) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // Left zooms in and right zooms out. Returning true also stops the press from travelling
        // up to the viewport, which has the same filter; other buttons pass on.
        if (mouse->button() == Qt::LeftButton || mouse->button() == Qt::RightButton) {
            ZoomStep(mouse->button() == Qt::LeftButton);
            return true;
        }
    }
    if (event->type() == QEvent::Wheel) {
        const int delta = static_cast<QWheelEvent*>(event)->angleDelta().y();
        QScrollBar* bar = sbxMain_->verticalScrollBar();
        // A positive delta scrolls towards the top. A zero one, as from a purely horizontal wheel,
        // moves nothing, and setValue keeps the result within the bar's range.
        bar->setValue(bar->value() + (delta > 0 ? -kWheelStep : delta < 0 ? kWheelStep : 0));
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
