#include "mod/oxelShell/ShellLinks.h"

#include <QLabel>

#include "tech/ui/FormUtils.h"

QLabel* NewSiteLink(const std::string& text, const std::string& url, const char* name)
{
    auto* label = new QLabel(QString("<a href=\"%1\">%2</a>")
                                 .arg(QString::fromStdString(url).toHtmlEscaped(),
                                      QString::fromStdString(text).toHtmlEscaped()));
    label->setObjectName(name);
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    label->setCursor(Qt::PointingHandCursor);
    QObject::connect(label, &QLabel::linkActivated,
                     [](const QString& link) { OpenWithShell(link.toStdString()); });
    return label;
}
