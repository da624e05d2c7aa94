#include "mod/oxelSystemUi/StormProgress.h"

#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QStyle>
#include <cmath>

#include "tech/core/Exceptions.h"
#include "tech/core/Threads.h"

namespace {

constexpr int kWidth = 297;
constexpr int kHeight = 105;

QLabel* Picture(QWidget* parent, const char* name, QStyle::StandardPixmap pixmap)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setGeometry(16, 56, 32, 32);
    label->setPixmap(parent->style()->standardIcon(pixmap).pixmap(32, 32));
    label->hide();
    return label;
}

}  // namespace

TStormProgressForm::TStormProgressForm()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName("StormProgressForm");
    setWindowTitle(QString::fromUtf8("Сетевая операция"));
    setFixedSize(kWidth, kHeight);

    auto* panel = new QFrame(this);
    panel->setObjectName("Panel");
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setLineWidth(1);
    panel->setGeometry(0, 0, kWidth, kHeight);

    lblMain_ = new QLabel(panel);
    lblMain_->setObjectName("lblMain");
    lblMain_->setGeometry(8, 6, 281, 34);
    lblMain_->setAlignment(Qt::AlignCenter);
    lblMain_->setWordWrap(true);
    lblMain_->setTextFormat(Qt::PlainText);
    QFont bold = lblMain_->font();
    bold.setBold(true);
    lblMain_->setFont(bold);

    auto* rule = new QFrame(panel);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    rule->setGeometry(8, 40, 281, 8);

    imgConnect_ = Picture(panel, "imgConnect", QStyle::SP_DriveNetIcon);
    imgSend_ = Picture(panel, "imgSend", QStyle::SP_ArrowUp);
    imgWait_ = Picture(panel, "imgWait", QStyle::SP_BrowserReload);
    imgReceive_ = Picture(panel, "imgReceive", QStyle::SP_ArrowDown);

    progressBar_ = new QProgressBar(panel);
    progressBar_->setObjectName("ProgressBar");
    progressBar_->setGeometry(58, 56, 224, 17);
    progressBar_->setRange(0, 100);
    progressBar_->setTextVisible(false);

    // Wider than the design's 169 pixels to the left, so the bold text fits this platform's
    // fonts; the right edge stays where it was.
    auto* lblCancel = new QLabel(QString::fromUtf8("Для отмены нажмите <Esc>"), panel);
    lblCancel->setObjectName("lblCancel");
    lblCancel->setTextFormat(Qt::PlainText);
    lblCancel->setGeometry(58, 80, 224, 17);
    lblCancel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblCancel->setFont(bold);
    lblCancel->setEnabled(false);  // greyed

    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

void TStormProgressForm::ShowState(const std::string& caption, bool connecting,
                                   TNetTransmitterPhase phase, float fraction)
{
    lblMain_->setText(QString::fromStdString(caption));
    imgConnect_->setVisible(connecting);
    imgSend_->setVisible(!connecting && phase == ntpSend);
    imgWait_->setVisible(!connecting && phase == ntpWait);
    imgReceive_->setVisible(!connecting && phase == ntpReceive);
    progressBar_->setValue(
        connecting ? 0 : static_cast<int>(std::nearbyint(progressBar_->maximum() * fraction)));
}

// ---- handler

// Swallows the user's input to every window while the command runs, noting Esc. A click
// that reached a window now would run its handler inside the transmitter's wait.
class TStormProgressHandler::TInputBlocker : public QObject {
public:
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
        default:
            return QObject::eventFilter(watched, event);
        }
    }

private:
    bool escape_ = false;
};

TStormProgressHandler::TStormProgressHandler() = default;
TStormProgressHandler::~TStormProgressHandler() = default;

TStormProgressHandler& TStormProgressHandler::Instance()
{
    static TStormProgressHandler handler;
    return handler;
}

void TStormProgressHandler::UpdateProgress(const std::string& caption, bool connecting,
                                           TNetTransmitterPhase phase, float fraction)
{
    AssertMainThread();
    if (!form_) {
        blocker_ = std::make_unique<TInputBlocker>();
        qApp->installEventFilter(blocker_.get());
        form_ = std::make_unique<TStormProgressForm>();
        form_->show();
    }
    form_->ShowState(caption, connecting, phase, fraction);
    form_->repaint();
    // Input that waited in the queue, Esc among it, reaches the blocker now.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (blocker_->TakeEscape())
        throw Exception("Операция прервана.");
}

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
[[maybe_unused]] const bool registered =
    (RegisterProgressHandler(&TStormProgressHandler::Instance()), true);
}
