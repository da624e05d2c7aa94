// The session result window's pages as they are built, before a result fills them, and the pie
// chart of its summary.

#include <QAction>
#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cmath>
#include <numbers>

#include "mod/oxelBase/StudentResults.h"
#include "mod/oxelBase/WorkConfiguration.h"
#include "mod/oxelVisual/ProgressDiagram.h"
#include "mod/oxelVisual/SessionResultForm.h"
#include "tech/ui/CommandIcons.h"
#include "tech/ui/FormUtils.h"
#include "tech/ui/ReadableColour.h"

// ---- the pie chart

TResultPieChart::TResultPieChart(QWidget* parent) : QWidget(parent)
{
    setObjectName("pbxChart");
    setMinimumSize(200, 200);
    // The fixed policy keeps the layout from stretching the chart, so the circle does not become
    // an ellipse.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TResultPieChart::SetPartRight(double value)
{
    partRight_ = value;
    update();
}

// Draws the whole circle first and then, for a sector, the right part over it. GetPieShape decides
// between the cases from the part right and the widget's size.
void TResultPieChart::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel is taken off each side so that the outline, centred on the edge, is not cut off
    // by the widget's border.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The right part has the colour of a full score whatever the actual result is; the chart shows
    // the result by the sector's size.
    const QColor right = ToxDiagramColorScheme::GetColorForPartRight(1);
    const QColor wrong(192, 192, 192);
    const TPieShape shape = GetPieShape(partRight_, width(), height());
    painter.setPen(Qt::black);
    painter.setBrush(shape.Kind == TPieShape::TKind::FullRight ? right : wrong);
    painter.drawEllipse(box);
    if (shape.Kind != TPieShape::TKind::Sector)
        return;
    // From the top clockwise to the end point.
    const QPointF centre = box.center();
    // The vertical difference is negated because screen coordinates grow downwards, while the
    // angle is measured counterclockwise from three o'clock, as drawPie expects.
    const double endDegrees =
        std::atan2(-(shape.End.y() + 1 - centre.y()), shape.End.x() + 1 - centre.x()) * 180 /
        std::numbers::pi;
    // The sweep starts at the top, 90 degrees, and must be negative to run clockwise. An end at
    // three o'clock gives 0 - 90 = -90, a quarter. An end at nine o'clock gives 180 - 90 = 90,
    // which the loop turns into -270, three quarters. An end at the very top gives 0 and becomes a
    // full turn of -360.
    double span = endDegrees - 90;
    while (span >= 0)
        span -= 360;
    painter.setBrush(right);
    // Qt takes pie angles in sixteenths of a degree, so a quarter clockwise is passed as -1440.
    painter.drawPie(box, 90 * 16, static_cast<int>(std::lround(span * 16)));
}

// Stacks label and field pairs in a two-column grid, with the line counter giving each pair or
// separator its own row; the order of the calls below is therefore the order on screen.
// FillSummary finds the widgets by the names passed here.
void ToxSessionResultForm::BuildSummaryPage(QWidget& page)
{
    auto* row = new QHBoxLayout(&page);
    pbxChart_ = new TResultPieChart(&page);
    row->addWidget(pbxChart_, 0, Qt::AlignTop);
    auto* grid = new QGridLayout;
    row->addLayout(grid, 1);
    int line = 0;
    auto pair = [&](const char* label, const char* edit, const char* caption, bool small) {
        QLabel* l = MakeSessionLabel(&page, label, caption);
        SetFixedTextColour(*l, palette().color(QPalette::PlaceholderText));
        auto* e = new QLineEdit(&page);
        e->setObjectName(edit);
        // A read-only field without a frame looks like plain text but still lets the student
        // select and copy it.
        e->setReadOnly(true);
        e->setFrame(false);
        l->setBuddy(e);
        // Despite its name, this flag makes the pair bold.
        if (small) {
            QFont bold = l->font();
            bold.setBold(true);
            l->setFont(bold);
            e->setFont(bold);
        }
        grid->addWidget(l, line, 0);
        grid->addWidget(e, line, 1);
        ++line;
    };
    auto bevel = [&](const char* name) {
        auto* frame = new QFrame(&page);
        frame->setObjectName(name);
        frame->setFrameShape(QFrame::HLine);
        frame->setFrameShadow(QFrame::Sunken);
        grid->addWidget(frame, line++, 0, 1, 2);
    };
    pair("lblUserName", "edtUserName", "Тестируемый:", false);
    pair("lblGroupName", "edtGroupName", "Группа:", false);
    pair("lblTestName", "edtTestName", "Тест:", false);
    pair("lblRegDate", "edtRegDate", "Дата:", false);
    bevel("Bevel1");
    pair("lblPartRight", "edtPartRight", "Итог:", false);
    pair("lblMark", "edtMark", "Оценка:", false);
    bevel("Bevel2");
    pair("lblQuestionCount", "edtQuestionCount", "Предложено вопросов:", true);
    pair("lblWeightRight", "edtWeightRight", "Набрано баллов:", true);
    // The empty row after the last one takes all spare height, which keeps the pairs together at
    // the top.
    grid->setRowStretch(line, 1);
    grid->setColumnStretch(1, 1);
}

// Creates the diagram, the answer switch, the question host and the controls below them.
// FillQuestions later hides what the policy does not allow, so everything is created here
// regardless.
void ToxSessionResultForm::BuildQuestionsPage(QWidget& page)
{
    auto* layout = new QVBoxLayout(&page);
    auto* diagram = new QWidget(&page);
    diagram->setObjectName("pnlDiagram");
    auto* diagramRow = new QHBoxLayout(diagram);
    diagramRow->setContentsMargins(0, 0, 0, 0);
    lblQuestionOrdinal_ = MakeSessionLabel(diagram, "lblQuestionOrdinal");
    pbxDiagram_ = new TProgressDiagram(diagram);
    pbxDiagram_->SetClickable(true);
    // The callback reads the result and the filter when it is called, so a changed filter needs
    // only a repaint. The tests go from strongest to weakest: outside the filter, unanswered,
    // graded if the policy shows parts right, and otherwise merely answered, which does not reveal
    // whether the answer was correct.
    pbxDiagram_->CellOf = [this](int i) {
        const ToxStudentQuestionResult& q = result_->GetQuestionResults(i);
        if (filter_ != -1 && q.SectionIndex != filter_)
            return TDiagramCell{{}, false};
        if (!q.UserAnswer)
            return TDiagramCell{ToxDiagramColorScheme::UnansweredColor()};
        if (result_->GetPolicy().QuestionPartRightAvailable)
            return TDiagramCell{ToxDiagramColorScheme::GetColorForPartRight(q.PartRight)};
        return TDiagramCell{ToxDiagramColorScheme::AnsweredColor()};
    };
    connect(pbxDiagram_, &TProgressDiagram::SegmentClicked, this, [this](int index) {
        // A click on a question outside the filtered section lifts the filter first. Otherwise the
        // current question would not belong to the section named in the combo.
        if (filter_ != -1 && result_->GetQuestionResults(index).SectionIndex != filter_)
            SetSectionFilter(-1);
        SelectQuestion(index);
    });
    diagramRow->addWidget(lblQuestionOrdinal_);
    diagramRow->addWidget(pbxDiagram_, 1);
    layout->addWidget(diagram);

    auto* answers = new QHBoxLayout;
    auto answerButton = [&](const char* name, const char* caption) {
        auto* b = new QToolButton(&page);
        b->setObjectName(name);
        b->setText(QString::fromUtf8(caption));
        b->setCheckable(true);
        b->setAutoRaise(true);
        b->setFocusPolicy(Qt::NoFocus);
        answers->addWidget(b);
        return b;
    };
    // Out of the Tab order as tool buttons are; their letters reach them from the keyboard.
    sbUserAnswer_ = answerButton("sbUserAnswer", "&Ваш ответ");
    sbRightAnswer_ = answerButton("sbRightAnswer", "Ве&рный ответ");
    // Matches the initial false of showRightAnswer_.
    sbUserAnswer_->setChecked(true);
    auto* group = new QButtonGroup(&page);
    group->addButton(sbUserAnswer_);
    group->addButton(sbRightAnswer_);
    // clicked comes from the user and not from setChecked, so SetShowRightAnswer can set the
    // buttons without triggering itself.
    connect(sbUserAnswer_, &QToolButton::clicked, this, [this] { SetShowRightAnswer(false); });
    connect(sbRightAnswer_, &QToolButton::clicked, this, [this] { SetShowRightAnswer(true); });
    answers->addStretch(1);
    layout->addLayout(answers);

    const TQuestionPanel question = MakeQuestionPanel(&page, "lblError");
    // ShowCurrentQuestion, Viewer and the destructor use host_ without a null check, so it must be
    // set while the window is being constructed.
    host_ = question.Host;
    lblError_ = question.Error;
    layout->addWidget(question.Panel, 1);

    auto* control = new QWidget(&page);
    control->setObjectName("pnlControl");
    auto* grid = new QGridLayout(control);
    grid->setContentsMargins(0, 0, 0, 0);
    // Each detail takes two neighbouring grid columns, title and then value, which makes the grid
    // four columns wide. The title's name must be the value's name plus "Title", as FillQuestions
    // depends on it.
    auto detail = [&](const char* title, const char* value, const char* caption, int row,
                      int column) {
        grid->addWidget(MakeSessionLabel(control, title, caption), row, column);
        QLabel* v = MakeSessionLabel(control, value);
        QFont b = v->font();
        b.setBold(true);
        v->setFont(b);
        grid->addWidget(v, row, column + 1);
    };
    detail("lblQuestionPartRightTitle", "lblQuestionPartRight", "Оценка ответа:", 0, 0);
    detail("lblQuestionWeightRightTitle", "lblQuestionWeightRight", "Набранные баллы:", 1, 0);
    detail("lblQuestionWeightTitle", "lblQuestionWeight", "Вес вопроса:", 0, 2);
    detail("lblQuestionSectionTitle", "lblQuestionSection", "Раздел:", 1, 2);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    auto* line = new QFrame(control);
    line->setObjectName("bvControl");
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    grid->addWidget(line, 2, 0, 1, 4);
    auto* navigation = new QHBoxLayout;
    auto navButton = [&](const char* name, const char* caption, const char* hint, TCommandIcon icon,
                         Qt::Key key) {
        auto* action = new QAction(CommandIcon(icon), QString::fromUtf8(caption), this);
        // The fourth character tells the two buttons apart: 'B' in "btnBack" and 'F' in
        // "btnForward". A further button would need another way to name its action.
        action->setObjectName(name[3] == 'B' ? "actBack" : "actForward");
        action->setToolTip(QString::fromUtf8(hint));
        action->setShortcut(key);
        // Adding the action to the window lets its key work wherever the focus is within it, since
        // the button itself takes no focus.
        addAction(action);
        auto* b = new QToolButton(control);
        b->setObjectName(name);
        // The button takes its text, icon, hint and enabled state from the action, so
        // UpdateNavigation has only the action to switch.
        b->setDefaultAction(action);
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setAutoRaise(true);
        b->setFocusPolicy(Qt::NoFocus);
        navigation->addWidget(b);
        return b;
    };
    btnBack_ = navButton("btnBack", "Назад", "Перейти к предыдущему вопросу", TCommandIcon::Back,
                         Qt::Key_F2);
    btnForward_ = navButton("btnForward", "Вперед", "Перейти к следующему вопросу",
                            TCommandIcon::Forward, Qt::Key_F3);
    connect(btnBack_->defaultAction(), &QAction::triggered, this, [this] { GoBack(); });
    connect(btnForward_->defaultAction(), &QAction::triggered, this, [this] { GoForward(); });
    navigation->addStretch(1);
    QLabel* sections = MakeSessionLabel(control, "lblSections", "Показать раздел:");
    cbxSections_ = new QComboBox(control);
    cbxSections_->setObjectName("cbxSections");
    cbxSections_->setMaxVisibleItems(20);
    TieLabel(*sections, *cbxSections_);
    navigation->addWidget(sections);
    navigation->addWidget(cbxSections_);
    // activated reports only the user's choice, not changes made in code. Item 0 becomes -1, all
    // sections, and item 3 becomes section 2.
    connect(cbxSections_, &QComboBox::activated, this,
            [this](int item) { SetSectionFilter(item - 1); });
    grid->addLayout(navigation, 3, 0, 1, 4);
    layout->addWidget(control);
}

// Creates the table without columns, since those depend on the policy and are added by
// FillSections.
void ToxSessionResultForm::BuildSectionsPage(QWidget& page)
{
    auto* layout = new QVBoxLayout(&page);
    lvSections_ = new QTreeWidget(&page);
    lvSections_->setObjectName("lvSections");
    lvSections_->setAccessibleName(QString::fromUtf8("Разделы"));
    lvSections_->setRootIsDecorated(false);
    lvSections_->setSelectionMode(QAbstractItemView::NoSelection);
    lvSections_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The header is made clickable by hand because the tree's own sorting is off; SortByColumn
    // orders the rows by their numeric values instead of their texts.
    lvSections_->header()->setSectionsClickable(true);
    lvSections_->header()->setSortIndicatorShown(true);
    connect(lvSections_->header(), &QHeaderView::sectionClicked, this,
            [this](int column) { SortByColumn(column); });
    // The section index comes from the data FillSectionRows stored in column 0, whichever column
    // was clicked.
    connect(lvSections_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int) {
        SectionRowClicked(item->data(0, Qt::UserRole).toInt());
    });
    layout->addWidget(lvSections_);
}
