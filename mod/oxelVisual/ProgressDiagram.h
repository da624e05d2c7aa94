#pragma once
// What the student's test window and the session result window build alike: the progress
// diagram of a session (one segment per question, as wide as its share of the total weight,
// filled in the colour its owner gives, the current one framed twice), the panel that hosts a
// question's viewer, and their labels.

#include <QColor>
#include <QWidget>
#include <functional>
#include <vector>

#include "mod/oxelVisual/SessionDisplay.h"

// How one segment is painted: filled with Fill and outlined, or only outlined in grey text.
struct TDiagramCell {
    QColor Fill;
    bool Filled = true;
};

class QFrame;
class QLabel;
class TQuestionViewHost;

// A plain-text label with an object name and, when given, its caption; bold when asked.
QLabel* MakeSessionLabel(QWidget* parent, const char* name, const char* caption = nullptr,
                         bool bold = false);

// The framed panel hosting a question's viewer, and the centred bold maroon label shown in the
// viewer's place when it cannot be made (hidden until then).
struct TQuestionPanel {
    QFrame* Panel;
    TQuestionViewHost* Host;
    QLabel* Error;
};
TQuestionPanel MakeQuestionPanel(QWidget* parent, const char* errorName);

class TProgressDiagram : public QWidget {
    Q_OBJECT

public:
    explicit TProgressDiagram(QWidget* parent = nullptr);

    void SetWeights(std::vector<int32_t> weights);
    // The segment of each question; set before the first paint.
    std::function<TDiagramCell(int index)> CellOf;
    void SetCurrent(int index);
    int Current() const { return current_; }
    // Clicks select a segment only while this is on.
    void SetClickable(bool value);
    std::vector<TDiagramSegment> Layout() const;

signals:
    void SegmentClicked(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::vector<int32_t> weights_;
    int current_ = -1;
    bool clickable_ = false;
};
