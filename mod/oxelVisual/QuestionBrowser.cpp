/*
 * Lists the questions in a frameless modal dialog and returns the index of the row clicked.
 * ShowQuestionBrowser sets the geometry, fills the list, runs the dialog and then reads the chosen
 * index. Row numbers equal question indices throughout, so the list must keep the order of the
 * vector given to Fill. A private delegate paints the rows, taking the answered flag from the item
 * data and the current index straight from the form.
 */
#include "mod/oxelVisual/QuestionBrowser.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "tech/ui/DialogSeams.h"
#include "tech/ui/ReadableColour.h"

namespace {

// Fill stores the answered flag under this role and the delegate reads it back; Qt leaves roles
// from UserRole up to the application.
constexpr int kAnsweredRole = Qt::UserRole;

// Rows drawn as text only, from the top edge, 2 pixels in, in the colour of their state.
class TBrowserDelegate : public QStyledItemDelegate {
public:
    // Keeps a reference to the form's current_, not a copy, so an index set later by Fill shows at
    // the next paint. The int must stay alive as long as rows can be painted.
    TBrowserDelegate(QObject* parent, const int& current)
        : QStyledItemDelegate(parent), current_(current)
    {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        const QRect rect = option.rect;
        // The painter is shared with the rows that follow, so the clip, font and pen set here must
        // be undone.
        painter->save();
        painter->setClipRect(rect);
        // The base class's paint is not called, so no selection or focus mark is drawn over this
        // fill.
        painter->fillRect(rect, option.palette.color(QPalette::Base));
        // This state depends on the mouse tracking and hover attribute that the form's constructor
        // turns on for the list.
        const bool hot = option.state & QStyle::State_MouseOver;
        QFont font = option.font;
        font.setUnderline(hot);
        painter->setFont(font);
        painter->setPen(
            ReadableColour(QColor::fromRgb(BrowserRowColor(hot, index.row() == current_,
                                                           index.data(kAnsweredRole).toBool())),
                           option.palette.color(QPalette::Base)));
        painter->drawText(rect.adjusted(2, 0, 0, 0),
                          Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                          index.data(Qt::DisplayRole).toString());
        painter->restore();
    }

private:
    const int& current_;
};

const QColor kFormColor(212, 208, 200);

}  // namespace

// The order of the tests is the priority: the mouse beats current, and current beats answered. An
// answered current row is 0x800000, and turns 0x0000FF while the mouse is over it.
unsigned BrowserRowColor(bool hot, bool current, bool answered)
{
    if (hot)
        return kBrowserHotRgb;
    if (current)
        return kBrowserCurrentRgb;
    return answered ? kBrowserAnsweredRgb : kBrowserOtherRgb;
}

std::string BrowserCaption(int index, const std::string& text)
{
    return std::to_string(index + 1) + ". " + text;
}

TQuestionBrowserForm::TQuestionBrowserForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName("QuestionBrowserForm");
    setWindowTitle(QString::fromUtf8("Обзор вопросов"));
    // Child widgets inherit this palette, so the list's Base, which the delegate fills rows with,
    // matches the form. The title overrides its own colours below.
    QPalette form = palette();
    form.setColor(QPalette::Window, kFormColor);
    form.setColor(QPalette::Base, kFormColor);
    form.setColor(QPalette::WindowText, Qt::black);
    setPalette(form);
    setAutoFillBackground(true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* pnlQuestions = new QFrame(this);
    pnlQuestions->setObjectName("pnlQuestions");
    pnlQuestions->setFrameShape(QFrame::Panel);
    pnlQuestions->setFrameShadow(QFrame::Sunken);
    outer->addWidget(pnlQuestions);
    auto* layout = new QVBoxLayout(pnlQuestions);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);

    auto* title = new QLabel(QString::fromUtf8(" Обзор вопросов"), pnlQuestions);
    title->setObjectName("lblTitle");
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    title->setMinimumHeight(18);
    title->setAutoFillBackground(true);
    QPalette titleColors = title->palette();
    titleColors.setColor(QPalette::Window, QColor(240, 203, 166));
    titleColors.setColor(QPalette::WindowText, Qt::black);
    title->setPalette(titleColors);
    layout->addWidget(title);

    lvQuestions_ = new QListWidget(pnlQuestions);
    lvQuestions_->setObjectName("lvQuestions");
    lvQuestions_->setAccessibleName(QString::fromUtf8("Обзор вопросов"));
    lvQuestions_->setFrameShape(QFrame::NoFrame);
    lvQuestions_->setSelectionMode(QAbstractItemView::NoSelection);
    lvQuestions_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvQuestions_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lvQuestions_->setUniformItemSizes(true);
    lvQuestions_->setMouseTracking(true);
    lvQuestions_->viewport()->setAttribute(Qt::WA_Hover);
    lvQuestions_->viewport()->setCursor(Qt::PointingHandCursor);
    // The list does not take ownership of a delegate set on it, so the delegate is parented to the
    // list to be deleted with it.
    lvQuestions_->setItemDelegate(new TBrowserDelegate(lvQuestions_, current_));
    layout->addWidget(lvQuestions_, 1);
    connect(lvQuestions_, &QListWidget::clicked, this, [this](const QModelIndex& index) {
        if (!index.isValid())
            return;
        // Set before accept, which ends the modal loop; ShowQuestionBrowser reads the index right
        // after that.
        chosen_ = index.row();
        accept();
    });

    auto* buttons = new QDialogButtonBox(pnlQuestions);
    QPushButton* close =
        buttons->addButton(QString::fromUtf8("Закрыть"), QDialogButtonBox::RejectRole);
    close->setObjectName("btnClose");
    // Without this, Enter pressed in the dialog could trigger the close button.
    close->setAutoDefault(false);
    // Closing by reject leaves chosen_ untouched, so in a fresh form it is still -1.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

// Replaces all the rows. The current index is stored after they exist because ScrollToCurrent
// looks the item up by that index.
void TQuestionBrowserForm::Fill(const std::vector<TBrowserQuestion>& questions, int current)
{
    lvQuestions_->clear();
    for (size_t i = 0; i < questions.size(); ++i) {
        auto* item = new QListWidgetItem(
            QString::fromStdString(BrowserCaption(static_cast<int>(i), questions[i].Text)));
        // Enabled but never selectable: a row is a link, not a choice kept.
        item->setFlags(Qt::ItemIsEnabled);
        item->setData(kAnsweredRole, questions[i].Answered);
        lvQuestions_->addItem(item);
    }
    current_ = current;
    ScrollToCurrent();
}

void TQuestionBrowserForm::ScrollToCurrent()
{
    // item() gives null for a row outside the list, such as -1 or any index in an empty list; the
    // scroll position then stays as it is.
    if (QListWidgetItem* item = lvQuestions_->item(current_))
        lvQuestions_->scrollToItem(item, QAbstractItemView::EnsureVisible);
}

void TQuestionBrowserForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    ScrollToCurrent();  // the list knows its height only now
}

int ShowQuestionBrowser(const QRect& rect, const std::vector<TBrowserQuestion>& questions,
                        int current)
{
    // A new form for each call, so an index chosen earlier cannot be returned again.
    TQuestionBrowserForm form;
    form.setGeometry(rect);
    form.Fill(questions, current);
    TModalDialog::Exec(form);
    return form.ChosenIndex();
}
