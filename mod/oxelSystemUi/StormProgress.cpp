/*
 * Shows a small window for a running network command and lets the user cancel it with Esc. The
 * transmitter reports through UpdateProgress, whose first call installs an application-wide input
 * filter and creates the form; each call then redraws the form, pumps waiting events and throws if
 * Esc was noted. CloseProgress takes both down again. All of this runs on the main thread, and the
 * single handler registers itself during static initialisation.
 */
#include "mod/oxelSystemUi/StormProgress.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <cmath>

#include "tech/core/Exceptions.h"
#include "tech/core/Threads.h"
#include "tech/ui/CommandIcons.h"
#include "tech/ui/FormUtils.h"
#include "tech/ui/ReadableColour.h"

namespace {

constexpr int kWidth = 297;
constexpr int kHeight = 105;
constexpr int kPicture = 32;

// The parent owns the label. It starts hidden, and ShowState decides which picture appears.
QLabel* Picture(QWidget* parent, const char* name, TCommandIcon icon)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setFixedSize(kPicture, kPicture);
    // Passing the device pixel ratio yields a sharp picture on scaled displays while the label
    // keeps its logical size.
    label->setPixmap(
        CommandIcon(icon).pixmap(QSize(kPicture, kPicture), parent->devicePixelRatioF()));
    label->hide();
    return label;
}

}  // namespace

TStormProgressForm::TStormProgressForm()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName("StormProgressForm");
    setWindowTitle(QString::fromUtf8("Сетевая операция"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    auto* panel = new QFrame(this);
    panel->setObjectName("Panel");
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setLineWidth(1);
    outer->addWidget(panel);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(4);

    lblMain_ = new QLabel(panel);
    lblMain_->setObjectName("lblMain");
    lblMain_->setAlignment(Qt::AlignCenter);
    lblMain_->setWordWrap(true);
    // Captions come from the caller, so markup characters in them must be shown literally, not
    // interpreted.
    lblMain_->setTextFormat(Qt::PlainText);
    lblMain_->setMinimumHeight(30);
    QFont bold = lblMain_->font();
    bold.setBold(true);
    lblMain_->setFont(bold);
    layout->addWidget(lblMain_);

    auto* rule = new QFrame(panel);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    layout->addWidget(rule);

    // The four pictures share one place; one at most is shown.
    auto* state = new QGridLayout;
    state->setHorizontalSpacing(10);
    state->setVerticalSpacing(4);
    imgConnect_ = Picture(panel, "imgConnect", TCommandIcon::Connect);
    imgSend_ = Picture(panel, "imgSend", TCommandIcon::Send);
    imgWait_ = Picture(panel, "imgWait", TCommandIcon::Wait);
    imgReceive_ = Picture(panel, "imgReceive", TCommandIcon::Receive);
    for (QLabel* picture : {imgConnect_, imgSend_, imgWait_, imgReceive_})
        state->addWidget(picture, 0, 0, 2, 1, Qt::AlignLeft | Qt::AlignTop);
    // Hidden widgets take no room in a layout; without this width the column could collapse and
    // the bar would shift.
    state->setColumnMinimumWidth(0, kPicture);

    progressBar_ = new QProgressBar(panel);
    progressBar_->setObjectName("ProgressBar");
    progressBar_->setRange(0, 100);
    progressBar_->setTextVisible(false);
    progressBar_->setMinimumWidth(224);
    state->addWidget(progressBar_, 0, 1);

    auto* lblCancel = new QLabel(QString::fromUtf8("Для отмены нажмите <Esc>"), panel);
    lblCancel->setObjectName("lblCancel");
    lblCancel->setTextFormat(Qt::PlainText);
    lblCancel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblCancel->setFont(bold);
    SetFixedTextColour(*lblCancel, QColor(128, 128, 128));  // greyed
    state->addWidget(lblCancel, 1, 1);
    state->setColumnStretch(1, 1);
    layout->addLayout(state);

    SetMinimumClientSize(*this, QSize(kWidth, kHeight));
    // Over the window the user works in, where the command was started.
    CenterOverParent(*this);
}

void TStormProgressForm::ShowState(const std::string& caption, bool connecting,
                                   TNetTransmitterPhase phase, float fraction)
{
    lblMain_->setText(QString::fromStdString(caption));
    // Connecting takes precedence over the phase: the other three pictures are hidden and the bar
    // stays at 0, whatever phase and fraction say.
    imgConnect_->setVisible(connecting);
    imgSend_->setVisible(!connecting && phase == ntpSend);
    imgWait_->setVisible(!connecting && phase == ntpWait);
    imgReceive_->setVisible(!connecting && phase == ntpReceive);
    // The fraction is expected to lie in 0..1; QProgressBar ignores values outside its range.
    // Under the default rounding mode halves go to the even number, so 0.125 gives 12.5 and then
    // 12.
    progressBar_->setValue(
        connecting ? 0 : static_cast<int>(std::nearbyint(progressBar_->maximum() * fraction)));
}

// ---- handler

// Swallows the user's input to every window while the command runs, noting Esc. A click
// that reached a window now would run its handler inside the transmitter's wait.
class TStormProgressHandler::TInputBlocker : public QObject {
public:
    // Reading clears the flag, so one press cancels one command and does not carry over to a later
    // update.
    bool TakeEscape()
    {
        const bool pressed = escape_;
        escape_ = false;
        return pressed;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
            if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
                escape_ = true;
            // Every key press is swallowed, not just Esc; returning true keeps it from its target.
            return true;
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::DragEnter:
        case QEvent::Drop:
            return true;
        case QEvent::Close:
            // The user closing a window; closing by code goes through.
            return event->spontaneous();
        // Painting, resizing and the like must pass, or the progress form itself could not be
        // drawn.
        default:
            return QObject::eventFilter(watched, event);
        }
    }

private:
    bool escape_ = false;
};

// Constructor and destructor are defined after TInputBlocker because destroying the unique_ptr
// that holds it needs the complete type.
TStormProgressHandler::TStormProgressHandler() = default;
TStormProgressHandler::~TStormProgressHandler() = default;

TStormProgressHandler& TStormProgressHandler::Instance()
{
    // Created on first use, so it exists when the registration at the end asks for it, regardless
    // of the initialisation order of other files.
    static TStormProgressHandler handler;
    return handler;
}

void TStormProgressHandler::UpdateProgress(const std::string& caption, bool connecting,
                                           TNetTransmitterPhase phase, float fraction)
{
    AssertMainThread();
    // The blocker and the form are created together, so a form being present implies a blocker,
    // which the Esc check further down relies on. The filter goes in before the window is shown.
    if (!form_) {
        blocker_ = std::make_unique<TInputBlocker>();
        qApp->installEventFilter(blocker_.get());
        form_ = std::make_unique<TStormProgressForm>();
        form_->show();
    }
    form_->ShowState(caption, connecting, phase, fraction);
    // Paints at once; an ordinary update would only be queued, and the transmitter may hold the
    // thread for some time.
    form_->repaint();
    // Input that waited in the queue, Esc among it, reaches the blocker now. Timers and posted
    // work wait for the command (TCommandGuard); sockets of other parts are not served.
    QCoreApplication::processEvents(QEventLoop::ExcludeSocketNotifiers);
    // The exception passes through the transmitter to end the command. The window and the filter
    // remain until CloseProgress is called.
    if (blocker_->TakeEscape())
        throw Exception("Операция прервана.");
}

// May be called when nothing is shown. It must follow every command that displayed progress, since
// the filter would otherwise go on swallowing the user's input.
void TStormProgressHandler::CloseProgress()
{
    AssertMainThread();
    form_.reset();
    if (blocker_) {
        qApp->removeEventFilter(blocker_.get());
        blocker_.reset();
    }
}

bool TStormProgressHandler::IsProgressShown()
{
    AssertMainThread();
    return form_ != nullptr;
}

namespace {
// The comma expression exists for its side effect and yields a value to initialise the constant.
// No widget is created here, so QApplication need not exist yet.
[[maybe_unused]] const bool registered =
    (RegisterProgressHandler(&TStormProgressHandler::Instance()), true);
}
