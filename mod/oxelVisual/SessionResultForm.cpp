#include "mod/oxelVisual/SessionResultForm.h"

#include <QAction>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cmath>

#include "mod/oxelBase/Question.h"
#include "mod/oxelBase/StudentResults.h"
#include "mod/oxelBase/WorkConfiguration.h"
#include "mod/oxelBaseUi/QuestionForm.h"
#include "mod/oxelSystem/AccountNames.h"
#include "mod/oxelSystem/ProgramInfo.h"
#include "mod/oxelVisual/ProgressDiagram.h"
#include "mod/quarShell/MainForm.h"
#include "tech/core/Exceptions.h"
#include "tech/core/MiscUtils.h"
#include "tech/ui/CommandGuard.h"
#include "tech/ui/CommandIcons.h"
#include "tech/ui/FormUtils.h"

namespace {

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

QLabel* MakeLabel(QWidget* parent, const char* name, const char* caption = nullptr)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    if (caption)
        label->setText(QString::fromUtf8(caption));
    return label;
}

void SetTextColor(QWidget& widget, QPalette::ColorGroup group, const QColor& color)
{
    QPalette palette = widget.palette();
    palette.setColor(group, QPalette::WindowText, color);
    widget.setPalette(palette);
}

// The columns of the section table: caption, tag and least width.
struct TSectionColumn {
    const char* Caption;
    int Tag;
    int Width;
};
constexpr TSectionColumn kSectionColumns[] = {{"Название раздела", 0, 200},
                                              {"Итог, %", 1, 70},
                                              {"Набрано баллов", 2, 115},
                                              {"Всего баллов", 3, 105},
                                              {"Всего вопросов", 4, 115}};

}  // namespace

// ---- the pie chart

TResultPieChart::TResultPieChart(QWidget* parent) : QWidget(parent)
{
    setObjectName("pbxChart");
    setMinimumSize(200, 200);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TResultPieChart::SetPartRight(double value)
{
    partRight_ = value;
    update();
}

void TResultPieChart::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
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
    const double endDegrees =
        std::atan2(-(shape.End.y() + 1 - centre.y()), shape.End.x() + 1 - centre.x()) * 180 / M_PI;
    double span = endDegrees - 90;
    while (span >= 0)
        span -= 360;
    painter.setBrush(right);
    painter.drawPie(box, 90 * 16, static_cast<int>(std::lround(span * 16)));
}

// ---- the window

ToxSessionResultForm::ToxSessionResultForm(QWidget* parent)
    : TBasicForm(parent), result_(std::make_unique<ToxStudentSessionResult>())
{
    setObjectName("SessionResultForm");
    setWindowTitle(QString::fromUtf8("Результаты тестирования"));
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    pgcResults_ = new QTabWidget(central);
    pgcResults_->setObjectName("pgcResults");
    pgcResults_->setAccessibleName(QString::fromUtf8("Страницы"));
    auto page = [this](const char* name, const char* caption) {
        auto* w = new QWidget(pgcResults_);
        w->setObjectName(name);
        pgcResults_->addTab(w, QString::fromUtf8(caption));
        return w;
    };
    tsSummary_ = page("tsSummary", "Общий итог");
    tsQuestions_ = page("tsQuestions", "Вопросы");
    tsSections_ = page("tsSections", "Разделы");
    BuildSummaryPage(*tsSummary_);
    BuildQuestionsPage(*tsQuestions_);
    BuildSectionsPage(*tsSections_);
    layout->addWidget(pgcResults_, 1);

    auto* bottom = new QHBoxLayout;
    lblAbout_ = MakeLabel(central, "lblAbout", "Тест создан в среде");
    SetTextColor(*lblAbout_, QPalette::Normal, palette().color(QPalette::Disabled, QPalette::Text));
    lblSite_ = MakeLabel(central, "lblSite", "Оксел");
    QFont underlined = lblSite_->font();
    underlined.setUnderline(true);
    lblSite_->setFont(underlined);
    lblSite_->setCursor(Qt::PointingHandCursor);
    lblSite_->setToolTip(Q(TProgramInfo::GetWebsiteUrl()));
    SetTextColor(*lblSite_, QPalette::Normal, palette().color(QPalette::Disabled, QPalette::Text));
    lblSite_->installEventFilter(this);
    lblAbout_->hide();
    lblSite_->hide();
    bottom->addWidget(lblAbout_);
    bottom->addWidget(lblSite_);
    bottom->addStretch(1);
    auto* buttons = new QDialogButtonBox(central);
    auto* btnClose = buttons->addButton(QString::fromUtf8("Закрыть"), QDialogButtonBox::RejectRole);
    btnClose->setObjectName("btnClose");
    connect(btnClose, &QPushButton::clicked, this, [this] { close(); });
    bottom->addWidget(buttons);
    layout->addLayout(bottom);
    setCentralWidget(central);
    connect(pgcResults_, &QTabWidget::currentChanged, this, [this] { PageChanged(); });
    SetMinimumClientSize(*this, {664, 422});
    SetFullScreen(true);
}

ToxSessionResultForm::~ToxSessionResultForm()
{
    host_->SetQuestion(nullptr);
    if (!closeProgram_)
        return;
    if (TMainForm* main = MainForm(); main && !main->ClosingAll())
        TCommandGuard::Post(main, [main] { main->close(); });
}

void ToxSessionResultForm::BuildSummaryPage(QWidget& page)
{
    auto* row = new QHBoxLayout(&page);
    pbxChart_ = new TResultPieChart(&page);
    row->addWidget(pbxChart_, 0, Qt::AlignTop);
    auto* grid = new QGridLayout;
    row->addLayout(grid, 1);
    int line = 0;
    auto pair = [&](const char* label, const char* edit, const char* caption, bool small) {
        QLabel* l = MakeLabel(&page, label, caption);
        SetTextColor(*l, QPalette::Normal, palette().color(QPalette::PlaceholderText));
        auto* e = new QLineEdit(&page);
        e->setObjectName(edit);
        e->setReadOnly(true);
        e->setFrame(false);
        l->setBuddy(e);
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
    grid->setRowStretch(line, 1);
    grid->setColumnStretch(1, 1);
}

void ToxSessionResultForm::BuildQuestionsPage(QWidget& page)
{
    auto* layout = new QVBoxLayout(&page);
    auto* diagram = new QWidget(&page);
    diagram->setObjectName("pnlDiagram");
    auto* diagramRow = new QHBoxLayout(diagram);
    diagramRow->setContentsMargins(0, 0, 0, 0);
    lblQuestionOrdinal_ = MakeLabel(diagram, "lblQuestionOrdinal");
    pbxDiagram_ = new TProgressDiagram(diagram);
    pbxDiagram_->SetClickable(true);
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
    sbUserAnswer_ = answerButton("sbUserAnswer", "Ваш ответ");
    sbRightAnswer_ = answerButton("sbRightAnswer", "Верный ответ");
    sbUserAnswer_->setChecked(true);
    auto* group = new QButtonGroup(&page);
    group->addButton(sbUserAnswer_);
    group->addButton(sbRightAnswer_);
    connect(sbUserAnswer_, &QToolButton::clicked, this, [this] { SetShowRightAnswer(false); });
    connect(sbRightAnswer_, &QToolButton::clicked, this, [this] { SetShowRightAnswer(true); });
    answers->addStretch(1);
    layout->addLayout(answers);

    auto* question = new QFrame(&page);
    question->setObjectName("pnlQuestion");
    question->setFrameShape(QFrame::StyledPanel);
    auto* questionLayout = new QVBoxLayout(question);
    questionLayout->setContentsMargins(1, 1, 1, 1);
    host_ = new TQuestionViewHost(question);
    questionLayout->addWidget(host_, 1);
    lblError_ = MakeLabel(question, "lblError");
    lblError_->setAlignment(Qt::AlignCenter);
    lblError_->setWordWrap(true);
    QFont bold = lblError_->font();
    bold.setBold(true);
    lblError_->setFont(bold);
    SetTextColor(*lblError_, QPalette::Normal, QColor(128, 0, 0));
    SetTextColor(*lblError_, QPalette::Inactive, QColor(128, 0, 0));
    lblError_->hide();
    questionLayout->addWidget(lblError_, 1);
    layout->addWidget(question, 1);

    auto* control = new QWidget(&page);
    control->setObjectName("pnlControl");
    auto* grid = new QGridLayout(control);
    grid->setContentsMargins(0, 0, 0, 0);
    auto detail = [&](const char* title, const char* value, const char* caption, int row,
                      int column) {
        grid->addWidget(MakeLabel(control, title, caption), row, column);
        QLabel* v = MakeLabel(control, value);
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
        action->setObjectName(name[3] == 'B' ? "actBack" : "actForward");
        action->setToolTip(QString::fromUtf8(hint));
        action->setShortcut(key);
        addAction(action);
        auto* b = new QToolButton(control);
        b->setObjectName(name);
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
    QLabel* sections = MakeLabel(control, "lblSections", "Показать раздел:");
    cbxSections_ = new QComboBox(control);
    cbxSections_->setObjectName("cbxSections");
    cbxSections_->setMaxVisibleItems(20);
    sections->setBuddy(cbxSections_);
    navigation->addWidget(sections);
    navigation->addWidget(cbxSections_);
    connect(cbxSections_, &QComboBox::activated, this,
            [this](int item) { SetSectionFilter(item - 1); });
    grid->addLayout(navigation, 3, 0, 1, 4);
    layout->addWidget(control);
}

void ToxSessionResultForm::BuildSectionsPage(QWidget& page)
{
    auto* layout = new QVBoxLayout(&page);
    lvSections_ = new QTreeWidget(&page);
    lvSections_->setObjectName("lvSections");
    lvSections_->setAccessibleName(QString::fromUtf8("Разделы"));
    lvSections_->setRootIsDecorated(false);
    lvSections_->setSelectionMode(QAbstractItemView::NoSelection);
    lvSections_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvSections_->header()->setSectionsClickable(true);
    lvSections_->header()->setSortIndicatorShown(true);
    connect(lvSections_->header(), &QHeaderView::sectionClicked, this,
            [this](int column) { SortByColumn(column); });
    connect(lvSections_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int) {
        SectionRowClicked(item->data(0, Qt::UserRole).toInt());
    });
    layout->addWidget(lvSections_);
}

void ToxSessionResultForm::Init(uint64_t taskServiceID, const ToxStudentSessionResult& result,
                                const std::vector<std::unique_ptr<TQuestion>>& questions,
                                bool quitOnClose, bool madeWith)
{
    OX_ASSERT(result.GetPolicy().ResultsAvailable);
    taskServiceID_ = taskServiceID;
    quitOnClose_ = quitOnClose;
    result_->Assign(result);
    const ToxStudentResultPolicy& policy = result_->GetPolicy();
    if (policy.QuestionResultsAvailable) {
        for (const auto& q : questions)
            questions_.push_back(q->Clone());
        OX_ASSERT(static_cast<int>(questions_.size()) == result_->GetQuestionResultCount());
    }
    pages_ = GetResultPages(policy, result_->GetSectionResultCount());
    FillSummary();
    FillQuestions();
    FillSections();
    lblAbout_->setVisible(madeWith);
    lblSite_->setVisible(madeWith);
    setWindowState(windowState() | Qt::WindowMaximized);
}

ToxSessionResultForm* ToxSessionResultForm::GetForTaskServiceID(uint64_t taskServiceID)
{
    TMainForm* main = MainForm();
    if (!main)
        return nullptr;
    for (int i = 0; i < main->GetOpenWindowCount(); ++i)
        if (auto* form = qobject_cast<ToxSessionResultForm*>(main->GetOpenWindows(i));
            form && form->taskServiceID_ == taskServiceID)
            return form;
    return nullptr;
}

void ToxSessionResultForm::FillSummary()
{
    const ToxStudentSessionResult& r = *result_;
    const ToxStudentResultPolicy& policy = r.GetPolicy();
    auto edit = [this](const char* name) { return tsSummary_->findChild<QLineEdit*>(name); };
    auto showPair = [&](const char* label, const char* name, bool visible) {
        tsSummary_->findChild<QLabel*>(label)->setVisible(visible);
        edit(name)->setVisible(visible);
    };
    const std::string userName = ComposeUserName(r.LastName, r.FirstName, r.MiddleName);
    edit("edtUserName")->setText(Q(userName));
    showPair("lblUserName", "edtUserName", ContainsDisplayableCharacters(userName));
    edit("edtGroupName")->setText(Q(r.GroupName));
    showPair("lblGroupName", "edtGroupName", ContainsDisplayableCharacters(r.GroupName));
    edit("edtTestName")->setText(Q(r.TestName));
    edit("edtRegDate")->setText(Q(LongRussianDate(r.RegDate)));

    const bool partRight = policy.TotalPartRightAvailable;
    if (partRight)
        edit("edtPartRight")
            ->setText(Q(Format("%lld%%", static_cast<long long>(PartRightPercent(r.PartRight)))));
    showPair("lblPartRight", "edtPartRight", partRight);
    pbxChart_->setVisible(partRight);
    pbxChart_->SetPartRight(r.PartRight);
    const std::string mark(TrimBlanks(r.Mark));
    const bool markShown = policy.TotalMarkAvailable && !mark.empty();
    edit("edtMark")->setText(Q(mark));
    showPair("lblMark", "edtMark", markShown);
    tsSummary_->findChild<QFrame*>("Bevel2")->setVisible(partRight || markShown);

    edit("edtQuestionCount")->setText(QString::number(r.QuestionCount));
    edit("edtWeightRight")->setText(Q(WeightRightText(r.WeightRight, r.WeightTotal)));
    showPair("lblWeightRight", "edtWeightRight", policy.TotalWeightRightAvailable);
}

void ToxSessionResultForm::FillQuestions()
{
    if (!pages_.Questions) {
        pgcResults_->removeTab(pgcResults_->indexOf(tsQuestions_));
        tsQuestions_->hide();
        return;
    }
    const ToxStudentResultPolicy& policy = result_->GetPolicy();
    std::vector<int32_t> weights;
    for (int i = 0; i < result_->GetQuestionResultCount(); ++i)
        weights.push_back(result_->GetQuestionResults(i).Weight);
    pbxDiagram_->SetWeights(std::move(weights));

    tsQuestions_->findChild<QLabel*>("lblSections")->setVisible(pages_.SectionFilter);
    cbxSections_->setVisible(pages_.SectionFilter);
    if (pages_.SectionFilter) {
        cbxSections_->addItem(QString::fromUtf8("(Все)"));
        for (int i = 0; i < result_->GetSectionResultCount(); ++i)
            cbxSections_->addItem(Q(result_->GetSectionResults(i).Name));
    }
    sbUserAnswer_->setVisible(pages_.RightAnswer);
    sbRightAnswer_->setVisible(pages_.RightAnswer);

    auto show = [this](const char* name, bool visible) {
        tsQuestions_->findChild<QLabel*>(QString(name) + "Title")->setVisible(visible);
        tsQuestions_->findChild<QLabel*>(name)->setVisible(visible);
    };
    const bool weight = policy.QuestionWeightAvailable;
    const bool part = policy.QuestionPartRightAvailable;
    show("lblQuestionWeight", weight);
    show("lblQuestionSection", pages_.SectionFilter);
    show("lblQuestionPartRight", part);
    show("lblQuestionWeightRight", weight && part);
    tsQuestions_->findChild<QFrame*>("bvControl")
        ->setVisible(weight || part || pages_.SectionFilter);
    SelectQuestion(0);
}

void ToxSessionResultForm::FillSections()
{
    if (!pages_.Sections) {
        pgcResults_->removeTab(pgcResults_->indexOf(tsSections_));
        tsSections_->hide();
        return;
    }
    const ToxStudentResultPolicy& policy = result_->GetPolicy();
    QStringList captions;
    for (const TSectionColumn& c : kSectionColumns) {
        if ((c.Tag == 1 && !policy.SectionPartRightAvailable) ||
            ((c.Tag == 2 || c.Tag == 3) && !policy.SectionWeightRightAvailable) ||
            (c.Tag == 4 && !policy.SectionQuestionCountAvailable))
            continue;
        columnTags_.push_back(c.Tag);
        captions << QString::fromUtf8(c.Caption);
    }
    lvSections_->setHeaderLabels(captions);
    for (int c = 1; c < static_cast<int>(columnTags_.size()); ++c)
        lvSections_->headerItem()->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
    for (size_t i = 0; i < columnTags_.size(); ++i)
        lvSections_->setColumnWidth(static_cast<int>(i), kSectionColumns[columnTags_[i]].Width);
    if (policy.SectionQuestionsAvailable)
        lvSections_->viewport()->setCursor(Qt::PointingHandCursor);
    FillSectionRows();
}

double ToxSessionResultForm::SectionValue(int section, int tag) const
{
    const ToxStudentSectionResult& s = result_->GetSectionResults(section);
    switch (tag) {
    case 1:
        return static_cast<double>(PartRightPercent(s.PartRight));
    case 2:
        return s.WeightRight;
    case 3:
        return s.WeightTotal;
    case 4:
        return s.QuestionCount;
    default:
        return section;
    }
}

std::vector<int> ToxSessionResultForm::SectionOrder() const
{
    std::vector<double> values;
    const int tag =
        sortColumn_ < static_cast<int>(columnTags_.size()) ? columnTags_[sortColumn_] : 0;
    for (int i = 0; i < result_->GetSectionResultCount(); ++i)
        values.push_back(SectionValue(i, tag));
    return SortSectionRows(values, tag == 0, sortAscending_);
}

void ToxSessionResultForm::FillSectionRows()
{
    lvSections_->clear();
    for (int section : SectionOrder()) {
        auto* item = new QTreeWidgetItem(lvSections_);
        item->setData(0, Qt::UserRole, section);
        item->setText(0, Q(result_->GetSectionResults(section).Name));
        for (size_t c = 1; c < columnTags_.size(); ++c) {
            const double v = SectionValue(section, columnTags_[c]);
            item->setText(static_cast<int>(c), columnTags_[c] == 2
                                                   ? QString::number(v, 'f', 2)
                                                   : QString::number(std::lround(v)));
            item->setTextAlignment(static_cast<int>(c), Qt::AlignRight | Qt::AlignVCenter);
        }
    }
    lvSections_->header()->setSortIndicator(sortColumn_, sortAscending_ ? Qt::AscendingOrder
                                                                        : Qt::DescendingOrder);
}

void ToxSessionResultForm::SortByColumn(int column)
{
    if (column == sortColumn_) {
        sortAscending_ = !sortAscending_;
    } else {
        sortColumn_ = column;
        sortAscending_ = column == 0;
    }
    FillSectionRows();
}

void ToxSessionResultForm::SectionRowClicked(int section)
{
    if (!result_->GetPolicy().SectionQuestionsAvailable || !pages_.SectionFilter)
        return;
    cbxSections_->setCurrentIndex(section + 1);
    SetSectionFilter(section);
    pgcResults_->setCurrentWidget(tsQuestions_);
}

TQuestionForm* ToxSessionResultForm::Viewer() const
{
    return host_->Form();
}

void ToxSessionResultForm::SelectQuestion(int index)
{
    current_ = index;
    ShowCurrentQuestion();
}

void ToxSessionResultForm::ShowCurrentQuestion()
{
    setUpdatesEnabled(false);
    host_->SetQuestion(nullptr);
    std::string error;
    if (current_ >= 0 && current_ < result_->GetQuestionResultCount()) {
        const ToxStudentQuestionResult& r = result_->GetQuestionResults(current_);
        lblQuestionOrdinal_->setText(
            Q(Format("Вопрос %d из %d", current_ + 1, result_->GetQuestionResultCount())));
        const double part = r.UserAnswer ? std::max(0.0f, r.PartRight) : 0.0;
        auto set = [this](const char* name, const QString& text) {
            tsQuestions_->findChild<QLabel*>(name)->setText(text);
        };
        set("lblQuestionWeight", QString::number(r.Weight));
        set("lblQuestionSection",
            r.SectionIndex >= 0 && r.SectionIndex < result_->GetSectionResultCount()
                ? Q(result_->GetSectionResults(r.SectionIndex).Name)
                : QString());
        set("lblQuestionPartRight",
            Q(Format("%lld%%", static_cast<long long>(PartRightPercent(part)))));
        set("lblQuestionWeightRight", QString::number(r.Weight * part, 'f', 2));
        TQuestion& question = *questions_.at(current_);
        try {
            const TQuestionState* state = nullptr;
            if (showRightAnswer_) {
                OX_ASSERT(r.RightAnswer != nullptr);
                state = r.RightAnswer.get();
            } else {
                state = r.UserAnswer ? r.UserAnswer.get() : r.EmptyAnswer.get();
                OX_ASSERT(state != nullptr);
            }
            question.GetState().Assign(*state);
            host_->SetQuestion(&question, true);
            if (!host_->Form()) {
                host_->SetQuestion(nullptr);
                error = "Ошибка при отображении вопроса.";
            }
        } catch (const std::exception& e) {
            host_->SetQuestion(nullptr);
            error = e.what();
        }
    }
    lblError_->setText(Q(error));
    lblError_->setVisible(!error.empty());
    host_->setVisible(error.empty());
    setUpdatesEnabled(true);
    if (Viewer() && Viewer()->focusPolicy() != Qt::NoFocus)
        TrySetFocus(Viewer());
    pbxDiagram_->SetCurrent(current_);
    UpdateNavigation();
}

std::vector<int32_t> ToxSessionResultForm::QuestionSections() const
{
    std::vector<int32_t> sections;
    for (int i = 0; i < result_->GetQuestionResultCount(); ++i)
        sections.push_back(result_->GetQuestionResults(i).SectionIndex);
    return sections;
}

void ToxSessionResultForm::UpdateNavigation()
{
    const std::vector<int32_t> sections = QuestionSections();
    btnBack_->defaultAction()->setEnabled(NeighbourQuestion(sections, current_, -1, filter_) >= 0);
    btnForward_->defaultAction()->setEnabled(NeighbourQuestion(sections, current_, 1, filter_) >=
                                             0);
}

void ToxSessionResultForm::GoBack()
{
    const std::vector<int32_t> sections = QuestionSections();
    if (const int i = NeighbourQuestion(sections, current_, -1, filter_); i >= 0)
        SelectQuestion(i);
}

void ToxSessionResultForm::GoForward()
{
    const std::vector<int32_t> sections = QuestionSections();
    if (const int i = NeighbourQuestion(sections, current_, 1, filter_); i >= 0)
        SelectQuestion(i);
}

void ToxSessionResultForm::SetShowRightAnswer(bool value)
{
    showRightAnswer_ = value;
    sbRightAnswer_->setChecked(value);
    sbUserAnswer_->setChecked(!value);
    ShowCurrentQuestion();
}

void ToxSessionResultForm::SetSectionFilter(int section)
{
    filter_ = section;
    if (cbxSections_->count() > section + 1)
        cbxSections_->setCurrentIndex(section + 1);
    if (section != -1 && current_ >= 0 &&
        result_->GetQuestionResults(current_).SectionIndex != section) {
        const std::vector<int32_t> sections = QuestionSections();
        int next = NeighbourQuestion(sections, current_, 1, section);
        if (next < 0)
            next = NeighbourQuestion(sections, current_, -1, section);
        if (next >= 0)
            SelectQuestion(next);
    }
    UpdateNavigation();
    pbxDiagram_->update();
}

void ToxSessionResultForm::PageChanged()
{
    if (pgcResults_->hasFocus())
        return;
    if (pgcResults_->currentWidget() == tsQuestions_ && Viewer())
        TrySetFocus(Viewer());
    else if (auto* close = findChild<QPushButton*>("btnClose"))
        TrySetFocus(close);
}

bool ToxSessionResultForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == lblSite_) {
        if (event->type() == QEvent::Enter)
            SetTextColor(*lblSite_, QPalette::Normal, QColor(0, 0, 255));
        else if (event->type() == QEvent::Leave)
            SetTextColor(*lblSite_, QPalette::Normal,
                         palette().color(QPalette::Disabled, QPalette::Text));
        else if (event->type() == QEvent::MouseButtonRelease)
            OpenWithShell(TProgramInfo::GetWebsiteUrl() + "redirect-from-player");
    }
    return TBasicForm::eventFilter(watched, event);
}

void ToxSessionResultForm::closeEvent(QCloseEvent* event)
{
    TBasicForm::closeEvent(event);
    if (event->isAccepted() && quitOnClose_)
        closeProgram_ = true;
}
