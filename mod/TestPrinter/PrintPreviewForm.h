#pragma once
// The preview of printed pages: one page at a time at a chosen zoom, page buttons and
// "Напечатать". What needs no screen (zoom entries, the page's size on the screen, the buttons'
// states) is in plain functions.

#include <QDialog>
#include <QSize>
#include <string>
#include <vector>

struct TPrintedPages;
class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QWidget;

// "10%", ..., "1600%"; 50% is chosen at start.
const std::vector<const char*>& PreviewZoomEntries();
inline constexpr int kPreviewInitialZoom = 2;
// The entry's factor: "75%" gives 0.75.
double ParseZoomEntry(const std::string& entry);
// The next larger (up) or smaller entry's index, index itself at the ends.
int NextZoomIndex(int index, bool up);

// The page on the screen: its size in printer pixels times scale and zoom, halves to even.
QSize PreviewPanelSize(QSize pageSize, double scaleX, double scaleY, double zoom);

struct TPreviewButtons {
    bool First = false;
    bool Previous = false;
    bool Next = false;
    bool Last = false;
    bool Print = false;
    bool operator==(const TPreviewButtons&) const = default;
};
TPreviewButtons PreviewButtonStates(int page, int pageCount);
// "Стр. %d из %d".
std::string PreviewPageText(int page, int pageCount);

class TPrintPreviewForm : public QDialog {
    Q_OBJECT

public:
    TPrintPreviewForm(const TPrintedPages& pages, const std::string& title,
                      QWidget* parent = nullptr);

    // Shows the pages modally; true when the user chose "Напечатать".
    static bool Execute(const TPrintedPages& pages, const std::string& title);

    int CurrentPage() const { return page_; }
    double Zoom() const { return zoom_; }
    void SetPage(int page);
    void ZoomStep(bool up);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void LayOutPage();
    void PaintPage(QWidget& box);

    const TPrintedPages& pages_;
    int page_ = 0;
    double scaleX_ = 1;
    double scaleY_ = 1;
    double zoom_ = 0.5;
    QScrollArea* sbxMain_;
    QWidget* pnlMain_;
    QWidget* pbxMain_;
    QToolButton* btnFirst_;
    QToolButton* btnPrevious_;
    QToolButton* btnNext_;
    QToolButton* btnLast_;
    QLabel* lblPageNumber_;
    QComboBox* cbxZoom_;
    QPushButton* btnPrint_;
};
