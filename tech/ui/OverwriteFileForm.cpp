/*
 * Asks what to do with a file that already exists and turns the answer into a decision. The
 * tracker's Decide replies from a remembered "all" answer if there is one; otherwise it builds a
 * dialog for this file, runs it modally and maps the result. In the dialog, every button but
 * Cancel stores its answer and accepts, while Cancel rejects, so the answer is read only after
 * Accepted. The tracker's setters clear each other's flag, so the two are never set together.
 */
#include "tech/ui/OverwriteFileForm.h"

#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "tech/ui/FormUtils.h"

namespace {
// The question with its "%s" replaced (the format comes from data, not from a literal).
QString FillQuestion(const std::string& format, const QString& name)
{
    QString text = QString::fromStdString(format);
    const qsizetype at = text.indexOf("%s");
    // Only the first "%s" is filled, and a format without one is shown as it is. The inserted name
    // is not searched again, so a "%s" within it stays.
    if (at >= 0)
        text.replace(at, 2, name);
    return text;
}

// SetQuestion measures the room for the file name by this width too, not by the actual width of
// the label.
constexpr int kClientWidth = 634;
constexpr int kClientHeight = 94;
constexpr int kWideButton = 100;
}  // namespace

TOverwriteFileForm::TOverwriteFileForm(QWidget* parent) : QDialog(parent)
{
    setObjectName("OverwriteFileForm");
    setWindowTitle(QString::fromUtf8("Подтверждение"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 12, 8, 8);
    lblMain_ = new QLabel(this);
    lblMain_->setObjectName("lblMain");
    lblMain_->setWordWrap(true);
    // A file name with "<" or "&" in it must show literally, not be taken for rich text.
    lblMain_->setTextFormat(Qt::PlainText);
    lblMain_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(lblMain_, 1);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);

    // The choices keep their order on every desktop: all of one role, Cancel after them.
    auto* buttons = new QDialogButtonBox(this);
    struct TButton {
        const char* Name;
        const char* Caption;
        TAnswer Answer;
        bool Wide;
    };
    // The order here is the order of the buttons. An action-role button does not close the dialog
    // by itself, so each one is connected separately below.
    static const TButton kButtons[] = {
        {"btnOverwrite", "Заменить", TAnswer::Overwrite, false},
        {"btnSkip", "Пропустить", TAnswer::Skip, false},
        {"btnOverwriteAll", "Заменить все", TAnswer::OverwriteAll, true},
        {"btnSkipAll", "Пропустить все", TAnswer::SkipAll, true},
        {"btnCancel", "Отмена", TAnswer::Cancel, false},
    };
    for (const TButton& b : kButtons) {
        QPushButton* button =
            buttons->addButton(QString::fromUtf8(b.Caption), b.Answer == TAnswer::Cancel
                                                                 ? QDialogButtonBox::RejectRole
                                                                 : QDialogButtonBox::ActionRole);
        button->setObjectName(b.Name);
        button->setMinimumWidth(b.Wide ? kWideButton : 75);
        if (b.Answer == TAnswer::Cancel) {
            connect(button, &QPushButton::clicked, this, &QDialog::reject);
        } else {
            const TAnswer answer = b.Answer;
            connect(button, &QPushButton::clicked, this, [this, answer] { Decide(answer); });
        }
        // Enter skips the file; replacing takes a click or the focus on its button.
        if (b.Answer == TAnswer::Skip) {
            button->setDefault(true);
            skip_ = button;
        }
    }
    layout->addWidget(buttons);
    SetMinimumClientSize(*this, QSize(kClientWidth, kClientHeight));
}

void TOverwriteFileForm::SetQuestion(const std::string& questionFormat, const std::string& fileName)
{
    // Two lines of the label are the room for the question; long paths lose their middle.
    const QFontMetrics metrics(lblMain_->font());
    const QString bare = FillQuestion(questionFormat, QString());
    // The 16 is the layout's left and right margins, 8 each, and the 40 is spare for uneven
    // wrapping. Two lines give 2 * 618 = 1236 pixels, so a question 196 wide without the name
    // leaves 1000 for it.
    const int room = 2 * (kClientWidth - 16) - metrics.horizontalAdvance(bare) - 40;
    const QString name =
        metrics.elidedText(QString::fromStdString(fileName), Qt::ElideMiddle, std::max(room, 40));
    // Wrapping at blanks and slashes may need a third line: the form is as high as it needs.
    lblMain_->setText(FillQuestion(questionFormat, name));
}

// Enter presses a focused button of the dialog ahead of the default one, so being the default is
// not enough: the focus has to start on the skip button as well.
void TOverwriteFileForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    skip_->setFocus();
}

// The text as shown, in which a long file name is already shortened.
std::string TOverwriteFileForm::QuestionText() const
{
    return lblMain_->text().toStdString();
}

void TOverwriteFileForm::Decide(TAnswer answer)
{
    // Set before accept(), which ends the modal loop and lets the tracker read it.
    answer_ = answer;
    accept();
}

// ---- tracker

TOverwriteFileTracker::TOverwriteFileTracker(QWidget* parent, std::string questionFormat)
    : parent_(parent), question_(std::move(questionFormat))
{}

TOverwriteDecision TOverwriteFileTracker::Decide(const std::string& fileName)
{
    if (overwriteAll_)
        return odOverwrite;
    if (skipAll_)
        return odSkip;
    // A new form for each file starts with the Cancel answer, so nothing carries over from the
    // file before.
    TOverwriteFileForm form(parent_);
    form.SetQuestion(question_, fileName);
    CenterOverParent(form);
    RestoreFormPosition(form);
    // Anything but Accepted, be it Cancel, Esc or the close button, aborts.
    if (ShowModalForm(form) != QDialog::Accepted)
        return odAbort;
    switch (form.Answer()) {
    case TOverwriteFileForm::TAnswer::Overwrite:
        return odOverwrite;
    case TOverwriteFileForm::TAnswer::OverwriteAll:
        SetOverwriteAll(true);
        return odOverwrite;
    case TOverwriteFileForm::TAnswer::Skip:
        return odSkip;
    case TOverwriteFileForm::TAnswer::SkipAll:
        SetSkipAll(true);
        return odSkip;
    // An accepted form does not carry this answer, as the Cancel button rejects; the case
    // completes the switch.
    case TOverwriteFileForm::TAnswer::Cancel:
        break;
    }
    return odAbort;
}

// False drops only this flag and leaves the other as it is. A flag lasts as long as the tracker,
// so one reused for a new batch needs both reset.
void TOverwriteFileTracker::SetOverwriteAll(bool value)
{
    overwriteAll_ = value;
    if (value)
        skipAll_ = false;
}

void TOverwriteFileTracker::SetSkipAll(bool value)
{
    skipAll_ = value;
    if (value)
        overwriteAll_ = false;
}
