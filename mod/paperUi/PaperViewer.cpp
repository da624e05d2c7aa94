#include "mod/paperUi/PaperViewer.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <cassert>

#include "tech/core/Utf8.h"

namespace {

QString ToQString(std::u32string_view s)
{
    return QString::fromUcs4(s.data(), static_cast<qsizetype>(s.size()));
}

const QColor kGrey(0xA0, 0xA0, 0xA4);

}  // namespace

int TQtPaperMetrics::TextWidth(std::u32string_view text) const
{
    return QFontMetrics(font_).horizontalAdvance(ToQString(text));
}

int TQtPaperMetrics::TextHeight(std::u32string_view) const
{
    return QFontMetrics(font_).height();
}

const QImage& TQtPaperMetrics::Image(const TGPO& picture) const
{
    TCached& cached = images_[&picture];
    const int64_t size = picture.GetDataSize();
    if (cached.Size != size) {
        cached.Size = size;
        try {
            cached.Image = LoadGraphic(picture);
        } catch (const std::exception&) {
            cached.Image = QImage();
        }
    }
    return cached.Image;
}

bool TQtPaperMetrics::PictureSize(const TGPO& picture, int& width, int& height) const
{
    const QImage& image = Image(picture);
    if (image.isNull())
        return false;
    width = image.width();
    height = image.height();
    return true;
}

TPaperViewer::TPaperViewer(QWidget* parent)
    : QAbstractScrollArea(parent), ownPaper_(std::make_unique<TPaper>()), paper_(ownPaper_.get()),
      metrics_(QFont())
{
    Init();
}

TPaperViewer::TPaperViewer(TPaper& paper, QWidget* parent)
    : QAbstractScrollArea(parent), paper_(&paper), metrics_(QFont())
{
    Init();
}

void TPaperViewer::Init()
{
    assert(!paper_->OnChange);
    QFont font("Arial");
    font.setPixelSize(16);
    setFont(font);
    metrics_.SetFont(font);
    core_ = std::make_unique<TPaperEditCore>(*paper_, metrics_);
    paper_->OnChange = [this](TObject&) {
        core_->PaperChanged();
        UpdateScrollRange();
        viewport()->update();
    };
    resize(300, 200);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAutoFillBackground(false);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    autoScroll_.setInterval(100);
    connect(&autoScroll_, &QTimer::timeout, this, &TPaperViewer::AutoScroll);
    UpdateGeometry();
}

TPaperViewer::~TPaperViewer()
{
    // The handler is given back only while it is still ours; a copy cannot tell, so the
    // viewer clears it when the paper outlives it.
    if (!ownPaper_)
        paper_->OnChange = nullptr;
}

void TPaperViewer::UpdateGeometry()
{
    core_->SetGeometry(viewport()->width() - margin_, margin_, spacing_);
    UpdateScrollRange();
    viewport()->update();
}

void TPaperViewer::UpdateScrollRange()
{
    const int height = GetContentHeight();
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(16);
    verticalScrollBar()->setRange(0, std::max(0, height - viewport()->height()));
}

void TPaperViewer::SetMargin(int value)
{
    assert(value >= 0);
    margin_ = value;
    UpdateGeometry();
}

void TPaperViewer::SetSpacing(int value)
{
    assert(value >= 0);
    spacing_ = value;
    UpdateGeometry();
}

void TPaperViewer::SetReadOnly(bool value)
{
    readOnly_ = value;
    viewport()->setCursor(value ? Qt::ArrowCursor : Qt::IBeamCursor);
    viewport()->update();
}

void TPaperViewer::SetAlwaysSelectable(bool value)
{
    alwaysSelectable_ = value;
    viewport()->update();
}

void TPaperViewer::SetBorder(bool value)
{
    setFrameShape(value ? QFrame::Box : QFrame::NoFrame);
    setLineWidth(1);
    UpdateGeometry();
}

int TPaperViewer::GetContentHeight()
{
    return core_->Layout().GetContentHeight();
}

void TPaperViewer::SetSelection(int start, int length)
{
    core_->SetSelection(start, length);
    ScrollCaretIntoView();
    viewport()->update();
}

void TPaperViewer::SelectAll()
{
    SetSelection(0, core_->Layout().GetContentLength());
}

void TPaperViewer::MoveCaret(bool extend, int position, std::optional<int> desiredX)
{
    if (!Selectable())
        return;
    core_->MoveCaret(extend, position, desiredX);
    ScrollCaretIntoView();
    viewport()->update();
}

void TPaperViewer::ScrollCaretIntoView()
{
    const TPaperLayout& l = core_->Layout();
    const int clientHeight = viewport()->height();
    QScrollBar* bar = verticalScrollBar();
    const int caret = core_->Caret();
    if (caret >= l.GetContentLength()) {
        bar->setValue(GetContentHeight() - clientHeight);
        return;
    }
    const int lineIndex = l.LineAtPosition(caret);
    if (lineIndex < 0)
        return;
    const TPaperLine& line = l.Lines()[static_cast<size_t>(lineIndex)];
    const int top = bar->value();
    if (line.Top <= top && line.Top + line.Height >= top + clientHeight)
        return;
    if (line.Top < top)
        bar->setValue(lineIndex == 0 ? 0 : line.Top);
    else if (line.Top + line.Height > top + clientHeight && line.Height <= clientHeight)
        bar->setValue(lineIndex + 1 == static_cast<int>(l.Lines().size())
                          ? GetContentHeight() - clientHeight
                          : line.Top + line.Height - clientHeight);
}

QRect TPaperViewer::CaretRect()
{
    if (!Selectable() || !hasFocus())
        return {};
    const TPaperLayout& l = core_->Layout();
    const int caret = core_->Caret();
    const int dy = verticalScrollBar()->value();
    if (l.Blocks().empty())
        return {margin_ - 1, margin_ - dy, 2, l.BarHeight()};
    if (caret >= l.GetContentLength()) {
        if (l.EndsWithLineFeed())
            return {margin_ - 1, l.LaidOutHeight() - margin_ + spacing_ - dy, 2, l.BarHeight()};
        const TPaperBlock& b = l.Blocks().back();
        return {b.Left + b.Advance - 1, b.Top - dy, 2, b.Height};
    }
    const TPaperBlock& b = l.Blocks()[static_cast<size_t>(l.BlockAtPosition(caret))];
    return {b.Left + l.GetOffsetX(b, caret - b.Position) - 1, b.Top - dy, 2, b.Height};
}

void TPaperViewer::PaintBlock(QPainter& p, const TPaperBlock& block, int selCount, int selOffset,
                              int dy)
{
    const TPaperLayout& l = core_->Layout();
    const bool focused = hasFocus();
    const QColor color = Qt::white;
    const QColor inverse = Qt::black;
    int above = 0;
    int below = 0;
    l.LineSelectionBands(block.Line, above, below);
    const TPaperLine& line = l.Lines()[static_cast<size_t>(block.Line)];
    const int bandTop = line.Top - above - dy;
    const int bandBottom = line.Top + line.Height + below - dy;
    const bool showSel = selCount > 0 && focused;
    switch (block.Kind) {
    case TPaperBlockKind::Text: {
        const std::u32string_view text(block.Text);
        const int y = block.Top - dy + QFontMetrics(font()).ascent();
        int x = block.Left;
        auto draw = [&](std::u32string_view part, bool selected) {
            if (part.empty())
                return;
            const int w = metrics_.TextWidth(part);
            if (selected) {
                p.fillRect(QRect(x, bandTop, w, bandBottom - bandTop), inverse);
                p.setPen(color);
            } else {
                p.setPen(Qt::black);
            }
            p.drawText(x, y, ToQString(part));
            x += w;
        };
        const size_t off = static_cast<size_t>(selOffset);
        const size_t cnt = static_cast<size_t>(selCount);
        draw(text.substr(0, off), false);
        draw(text.substr(off, cnt), showSel);
        draw(text.substr(std::min(off + cnt, text.size())), false);
        break;
    }
    case TPaperBlockKind::LineFeed:
        if (showSel)
            p.fillRect(QRect(block.Left, bandTop, 2, bandBottom - bandTop), inverse);
        break;
    case TPaperBlockKind::Picture: {
        const QRect rect(block.Left + 2, block.Top - dy, block.PictureWidth, block.PictureHeight);
        const auto& picture = static_cast<const TGPO&>(*block.Object);
        const QImage& image = metrics_.Image(picture);
        if (image.isNull())
            p.fillRect(rect, kGrey);
        else
            p.drawImage(rect.topLeft(), image);
        if (showSel) {
            p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
            p.fillRect(rect, Qt::white);
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            p.fillRect(QRect(block.Left, bandTop, 2, bandBottom - bandTop), inverse);
            p.fillRect(QRect(block.Left + block.Width - 2, bandTop, 2, bandBottom - bandTop),
                       inverse);
            p.fillRect(QRect(rect.left(), bandTop, rect.width(), rect.top() - bandTop), inverse);
            p.fillRect(
                QRect(rect.left(), rect.bottom() + 1, rect.width(), bandBottom - rect.bottom() - 1),
                inverse);
        }
        break;
    }
    }
}

void TPaperViewer::paintEvent(QPaintEvent* event)
{
    QPainter p(viewport());
    p.setFont(font());
    const QRect clip = event->rect();
    p.fillRect(clip, Qt::white);
    const TPaperLayout& l = core_->Layout();
    const int dy = verticalScrollBar()->value();
    const int selStart = core_->SelStart();
    const int selEnd = selStart + core_->SelLength();
    for (const TPaperLine& line : l.Lines()) {
        if (line.Top + line.Height + spacing_ < clip.top() + dy)
            continue;
        if (line.Top > clip.bottom() + dy)
            break;
        for (int i = line.FirstBlock; i < line.FirstBlock + line.BlockCount; ++i) {
            const TPaperBlock& b = l.Blocks()[static_cast<size_t>(i)];
            const int from = std::max(selStart, b.Position);
            const int to = std::min(selEnd, b.Position + b.GetLength());
            const bool sel = to > from;
            PaintBlock(p, b, sel ? to - from : 0, sel ? from - b.Position : 0, dy);
        }
    }
    const QRect caret = CaretRect();
    if (!caret.isEmpty())
        p.fillRect(caret, Qt::black);
}

void TPaperViewer::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    UpdateGeometry();
}

void TPaperViewer::scrollContentsBy(int, int)
{
    viewport()->update();
}

void TPaperViewer::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void TPaperViewer::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void TPaperViewer::PageMove(int direction, bool extend)
{
    const TPaperLayout& l = core_->Layout();
    if (l.Lines().empty())
        return;
    int line = l.LineAtPosition(core_->Caret());
    if (line < 0)
        line = static_cast<int>(l.Lines().size()) - 1;
    const TPaperLine& current = l.Lines()[static_cast<size_t>(line)];
    const int perPage = std::max(viewport()->height() / std::max(current.Height + spacing_, 1), 1);
    const int target = std::max(line + direction * std::max(perPage - 1, 1), 0);
    if (target >= static_cast<int>(l.Lines().size()) && l.EndsWithLineFeed()) {
        MoveCaret(extend, l.GetContentLength());
        return;
    }
    const int clamped = std::min(target, static_cast<int>(l.Lines().size()) - 1);
    verticalScrollBar()->setValue(verticalScrollBar()->value() +
                                  l.Lines()[static_cast<size_t>(clamped)].Top - current.Top);
    const TPaperPoint p = core_->GetCaretPoint();
    MoveCaret(extend, l.PositionFromPoint(p.X, clamped), p.X);
}

void TPaperViewer::keyPressEvent(QKeyEvent* event)
{
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const TPaperLayout& l = core_->Layout();
    const int caret = core_->Caret();
    switch (event->key()) {
    case Qt::Key_Backspace:
        if (!readOnly_) {
            if (core_->HasSelection())
                DeleteSelection();
            else if (caret > 0) {
                core_->DeleteRange(caret - 1, 1);
                core_->SetCaretPosition(caret - 1);
            }
        }
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!readOnly_)
            core_->InsertLineBreak();
        break;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        if (Selectable())
            PageMove(event->key() == Qt::Key_PageUp ? -1 : 1, shift);
        break;
    case Qt::Key_End:
        MoveCaret(shift, ctrl ? l.GetContentLength() : core_->LineEnd());
        break;
    case Qt::Key_Home:
        MoveCaret(shift, ctrl ? 0 : core_->LineStart());
        break;
    case Qt::Key_Left:
        MoveCaret(shift, ctrl ? core_->PreviousBlockStart() : std::max(caret - 1, 0));
        break;
    case Qt::Key_Right:
        MoveCaret(shift, ctrl ? core_->NextBlockStart() : caret + 1);
        break;
    case Qt::Key_Up:
    case Qt::Key_Down: {
        const TPaperPoint p = core_->GetCaretPoint();
        MoveCaret(shift, core_->LineUpDown(event->key() == Qt::Key_Up ? -1 : 1), p.X);
        break;
    }
    case Qt::Key_Insert:
        if (ctrl && Selectable())
            CopySelection();
        else if (shift && !readOnly_)
            PasteDefault(true);
        break;
    case Qt::Key_Delete:
        if (!readOnly_) {
            if (!core_->HasSelection())
                core_->DeleteRange(caret, 1);
            else if (shift)
                CutSelection();
            else
                DeleteSelection();
        }
        break;
    default:
        if (ctrl && event->key() == Qt::Key_A) {
            if (Selectable())
                SelectAll();
        } else if (ctrl && event->key() == Qt::Key_C) {
            if (Selectable())
                CopySelection();
        } else if (ctrl && event->key() == Qt::Key_V) {
            if (!readOnly_)
                PasteDefault(true);
        } else if (ctrl && event->key() == Qt::Key_X) {
            if (!readOnly_)
                CutSelection();
        } else if (!ctrl && !readOnly_ && !event->text().isEmpty()) {
            for (const char32_t c : event->text().toUcs4())
                core_->TypeChar(c);
        } else {
            QAbstractScrollArea::keyPressEvent(event);
            return;
        }
    }
    ScrollCaretIntoView();
    viewport()->update();
}

void TPaperViewer::PlaceCaretAt(const QPoint& point, bool extend)
{
    const TPaperLayout& l = core_->Layout();
    const int y = point.y() + verticalScrollBar()->value();
    TLineHit hit{};
    int line = l.LineAtY(y, hit);
    if (hit == TLineHit::Above)
        line = 0;
    else if (hit == TLineHit::Below)
        line = l.EndsWithLineFeed() ? static_cast<int>(l.Lines().size())
                                    : static_cast<int>(l.Lines().size()) - 1;
    const int x = std::max(point.x(), margin_);
    MoveCaret(extend, l.PositionFromPoint(x, line));
}

void TPaperViewer::mousePressEvent(QMouseEvent* event)
{
    const bool hadFocus = hasFocus();
    QAbstractScrollArea::mousePressEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    setFocus(Qt::MouseFocusReason);
    selecting_ = hadFocus;
    pressPoint_ = event->position().toPoint();
    PlaceCaretAt(pressPoint_, event->modifiers() & Qt::ShiftModifier);
    TLineHit hit{};
    const int line = core_->Layout().LineAtY(pressPoint_.y() + verticalScrollBar()->value(), hit);
    if (line >= 0 && core_->Layout().BlockAtX(line, pressPoint_.x()) >= 0)
        emit ContentClicked();
    if (Selectable())
        autoScroll_.start();
}

void TPaperViewer::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton)) {
        selecting_ = false;
        return;
    }
    if (!selecting_ || !hasFocus() || !Selectable())
        return;
    const QPoint pos = event->position().toPoint();
    if (pressPoint_.x() != 2147483647) {
        if (std::abs(pos.x() - pressPoint_.x()) <= 4 && std::abs(pos.y() - pressPoint_.y()) <= 4)
            return;
        pressPoint_ = QPoint(2147483647, 2147483647);
    }
    PlaceCaretAt(pos, true);
    autoScroll_.start();
}

void TPaperViewer::mouseReleaseEvent(QMouseEvent* event)
{
    QAbstractScrollArea::mouseReleaseEvent(event);
    selecting_ = false;
    autoScroll_.stop();
}

void TPaperViewer::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!Selectable())
        return;
    const TPaperLayout& l = core_->Layout();
    const int b = l.BlockAtPosition(core_->Caret());
    if (b < 0)
        return;
    const TPaperBlock& block = l.Blocks()[static_cast<size_t>(b)];
    SetSelection(block.Position, block.GetLength());
    event->accept();
}

void TPaperViewer::wheelEvent(QWheelEvent* event)
{
    if (GetContentHeight() <= viewport()->height())
        return;
    verticalScrollBar()->setValue(verticalScrollBar()->value() - event->angleDelta().y() / 3);
    event->accept();
}

void TPaperViewer::AutoScroll()
{
    if (!hasFocus() || !selecting_) {
        autoScroll_.stop();
        return;
    }
    const QPoint pos = viewport()->mapFromGlobal(QCursor::pos());
    int d = 0;
    if (pos.y() < 0)
        d = pos.y();
    else if (pos.y() > viewport()->height())
        d = pos.y() - viewport()->height() + 1;
    if (d == 0)
        return;
    verticalScrollBar()->setValue(verticalScrollBar()->value() + (d + 15 * (d > 0 ? 1 : -1)) / 16);
    PlaceCaretAt(pos, true);
}

void TPaperViewer::DeleteSelection()
{
    core_->DeleteSelection();
    viewport()->update();
}

void TPaperViewer::CopySelection()
{
    if (!core_->HasSelection())
        return;
    TPaper fragment;
    core_->CopyRangeToPaper(core_->SelStart(), core_->SelLength(), fragment);
    QApplication::clipboard()->setMimeData(PaperToMimeData(fragment).release());
}

void TPaperViewer::CutSelection()
{
    CopySelection();
    DeleteSelection();
}

int TPaperViewer::GetPasteFormats() const
{
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    return mime ? ::GetPasteFormats(*mime) : 0;
}

std::optional<TPasteKind> TPaperViewer::ChoosePasteFormat() const
{
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    return mime ? ::ChoosePasteFormat(*mime) : std::nullopt;
}

void TPaperViewer::Paste(TPasteKind kind, bool replaceSelection)
{
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    if (mime)
        PasteMimeData(*core_, *mime, kind, replaceSelection);
    ScrollCaretIntoView();
    viewport()->update();
}

void TPaperViewer::PasteDefault(bool replaceSelection)
{
    if (const auto kind = ChoosePasteFormat())
        Paste(*kind, replaceSelection);
}

void TPaperViewer::InsertPaper(const TPaper& paper)
{
    core_->InsertPaper(paper);
    ScrollCaretIntoView();
    viewport()->update();
}
