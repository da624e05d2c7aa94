#include "mod/oxelShell/ShellLinks.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>

#include "tech/ui/FormUtils.h"

namespace {

// Tab into the label marks its link at once, so Enter follows it: Qt's label marks a link only
// on a Tab inside it.
class TLinkFocus : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::FocusIn) {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason)
                QCoreApplication::postEvent(
                    watched,
                    new QKeyEvent(QEvent::KeyPress,
                                  reason == Qt::TabFocusReason ? Qt::Key_Tab : Qt::Key_Backtab,
                                  Qt::NoModifier));
        }
        return false;
    }
};

}  // namespace

QLabel* NewSiteLink(const std::string& text, const std::string& url, const char* name)
{
    auto* label = new QLabel(QString("<a href=\"%1\">%2</a>")
                                 .arg(QString::fromStdString(url).toHtmlEscaped(),
                                      QString::fromStdString(text).toHtmlEscaped()));
    label->setObjectName(name);
    label->setTextFormat(Qt::RichText);
    // Tab reaches the link and Enter follows it, as a click does.
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    label->setAccessibleName(QString::fromStdString(text));
    label->installEventFilter(new TLinkFocus(label));
    label->setCursor(Qt::PointingHandCursor);
    QObject::connect(label, &QLabel::linkActivated,
                     [](const QString& link) { OpenWithShell(link.toStdString()); });
    return label;
}
