#pragma once
// A one-line label cut with an ellipsis where its room ends, for messages (a load error, say)
// that must never widen their window. The full text stays the label's text.

#include <QLabel>
#include <QPainter>

#include "tech/ui/ReadableColour.h"

class TElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        const QRect area = contentsRect();
        painter.drawText(area, static_cast<int>(alignment()),
                         fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
    }
};

// A window's error line: bold red (readable on light and dark palettes), right-aligned, cut
// with an ellipsis, hidden until a message comes.
inline TElidedLabel* NewErrorLabel(QWidget* parent)
{
    auto* label = new TElidedLabel(parent);
    label->setObjectName("lblError");
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    SetFixedTextColour(*label, QColor(230, 40, 40));
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->hide();
    return label;
}
