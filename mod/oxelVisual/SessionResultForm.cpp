/*
 * Shows a finished test session in a window that works on its own copies of the result and the
 * questions. The constructor builds empty pages; Init then copies the data, works out which pages
 * the policy allows and fills or removes each one, so it has to run before the other actions mean
 * anything. After that the state is a current question, a section filter, an answer switch and a
 * sort order. User actions change one of these and redraw through ShowCurrentQuestion,
 * UpdateNavigation or FillSectionRows. Closing only raises a flag, and the destructor acts on it.
 */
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
#include "tech/ui/ReadableColour.h"

namespace {

// The columns of the section table: caption, tag and least width.
struct TSectionColumn {
    const char* Caption;
    // Identifies the value a column holds, whatever position it ends up in once the policy has
    // dropped others.
    int Tag;
    int Width;
};
// FillSections looks widths up with the tag as the array index, so each entry's tag must equal its
// position here.
constexpr TSectionColumn kSectionColumns[] = {{"Название раздела", 0, 200},
                                              {"Итог, %", 1, 70},
                                              {"Набрано баллов", 2, 115},
                                              {"Всего баллов", 3, 105},
                                              {"Всего вопросов", 4, 115}};

}  // namespace

// ---- the window

ToxSessionResultForm::ToxSessionResultForm(QWidget* parent)
    : TBasicForm(parent), result_(std::make_unique<ToxStudentSessionResult>())
{
    // Several child widgets are later found by object name rather than through a member, so
    // renaming one means changing the code that looks it up.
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
    lblAbout_ = MakeSessionLabel(central, "lblAbout", "Тест создан в среде");
    SetFixedTextColour(*lblAbout_, palette().color(QPalette::PlaceholderText));
    lblSite_ = MakeSessionLabel(central, "lblSite", "Оксел");
    QFont underlined = lblSite_->font();
    underlined.setUnderline(true);
    lblSite_->setFont(underlined);
    lblSite_->setCursor(Qt::PointingHandCursor);
    lblSite_->setToolTip(QString::fromStdString(TProgramInfo::GetWebsiteUrl()));
    SetFixedTextColour(*lblSite_, palette().color(QPalette::PlaceholderText));
    lblSite_->installEventFilter(this);
    // Both labels stay hidden until Init decides on them from madeWith.
    lblAbout_->hide();
    lblSite_->hide();
    bottom->addWidget(lblAbout_);
    bottom->addWidget(lblSite_);
    bottom->addStretch(1);
    auto* buttons = new QDialogButtonBox(central);
    auto* btnClose = buttons->addButton(QString::fromUtf8("Закрыть"), QDialogButtonBox::RejectRole);
    btnClose->setObjectName("btnClose");
    // Outside a dialog a push button leaves Enter to its window: this one takes it.
    btnClose->setAutoDefault(true);
    connect(btnClose, &QPushButton::clicked, this, [this] { close(); });
    // A plain window has no Escape handling of its own as a dialog has, so an action added to the
    // window supplies it.
    auto* actClose = new QAction(this);
    actClose->setObjectName("actClose");
    actClose->setShortcut(Qt::Key_Escape);
    connect(actClose, &QAction::triggered, this, [this] { close(); });
    addAction(actClose);
    bottom->addWidget(buttons);
    layout->addLayout(bottom);
    setCentralWidget(central);
    // Connected only after the tabs exist, because adding the first tab already emits
    // currentChanged and PageChanged relies on finished pages.
    connect(pgcResults_, &QTabWidget::currentChanged, this, [this] { PageChanged(); });
    SetMinimumClientSize(*this, {664, 422});
    SetFullScreen(true);
}

ToxSessionResultForm::~ToxSessionResultForm()
{
    // The viewer must let go of its question here: questions_ is destroyed right after this body,
    // while the child widgets live on until the base class destructor runs.
    host_->SetQuestion(nullptr);
    if (!closeProgram_)
        return;
    // Nothing is posted when the main window is already closing everything. Otherwise its close
    // goes through TCommandGuard::Post instead of being called in the middle of this destructor.
    if (TMainForm* main = MainForm(); main && !main->ClosingAll())
        TCommandGuard::Post(main, [main] { main->close(); });
}

// The order matters: the result is copied first, pages_ is derived from it, and the three Fill
// methods read both. The questions, combo items and column tags are appended to what is there, so
// a second call would double them.
void ToxSessionResultForm::Init(uint64_t taskServiceID, const ToxStudentSessionResult& result,
                                const std::vector<std::unique_ptr<TQuestion>>& questions,
                                bool quitOnClose, bool madeWith)
{
    OX_ASSERT(result.GetPolicy().ResultsAvailable);
    taskServiceID_ = taskServiceID;
    quitOnClose_ = quitOnClose;
    result_->Assign(result);
    const ToxStudentResultPolicy& policy = result_->GetPolicy();
    // The questions are cloned because ShowCurrentQuestion overwrites their state with stored
    // answers, and the caller's objects must not change. The assert keeps one clone per question
    // result, so the same index addresses both lists.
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
    // The first page's focus as a switch to it would give it.
    PageChanged();
}

// Walks the main window's open windows and returns the first match; the cast skips windows of
// other kinds. Sessions without a server share the id 0, so 0 does not single one out.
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

// Fields are located by the object names given in BuildSummaryPage and used without a null check,
// so the names in both places must agree. Texts are set even for pairs that are then hidden;
// visibility alone follows the policy.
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
    edit("edtUserName")->setText(QString::fromStdString(userName));
    // A name or group with nothing displayable in it hides the label together with its field.
    showPair("lblUserName", "edtUserName", ContainsDisplayableCharacters(userName));
    edit("edtGroupName")->setText(QString::fromStdString(r.GroupName));
    showPair("lblGroupName", "edtGroupName", ContainsDisplayableCharacters(r.GroupName));
    edit("edtTestName")->setText(QString::fromStdString(r.TestName));
    edit("edtRegDate")->setText(QString::fromStdString(LongRussianDate(r.RegDate)));

    const bool partRight = policy.TotalPartRightAvailable;
    if (partRight)
        edit("edtPartRight")
            ->setText(QString::fromStdString(
                Format("%lld%%", static_cast<long long>(PartRightPercent(r.PartRight)))));
    showPair("lblPartRight", "edtPartRight", partRight);
    pbxChart_->setVisible(partRight);
    pbxChart_->SetPartRight(r.PartRight);
    const std::string mark(TrimBlanks(r.Mark));
    // A mark of blanks only counts as no mark, even where the policy allows marks.
    const bool markShown = policy.TotalMarkAvailable && !mark.empty();
    edit("edtMark")->setText(QString::fromStdString(mark));
    showPair("lblMark", "edtMark", markShown);
    // The line separates the outcome from the counts below it, so it goes when neither the
    // percentage nor the mark is shown.
    tsSummary_->findChild<QFrame*>("Bevel2")->setVisible(partRight || markShown);

    edit("edtQuestionCount")->setText(QString::number(r.QuestionCount));
    edit("edtWeightRight")
        ->setText(QString::fromStdString(WeightRightText(r.WeightRight, r.WeightTotal)));
    showPair("lblWeightRight", "edtWeightRight", policy.TotalWeightRightAvailable);
}

// Needs pages_ and the copied result. When the page is not allowed it returns early, leaving
// current_ at -1 and the host without a question.
void ToxSessionResultForm::FillQuestions()
{
    if (!pages_.Questions) {
        // removeTab takes the page out of the tabs but does not delete it, so the pointers to its
        // widgets stay valid; it is hidden explicitly.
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
    // Item 0 stands for all sections and section i sits at item i + 1. The other methods convert
    // with this offset, so filter -1 maps to item 0.
    if (pages_.SectionFilter) {
        cbxSections_->addItem(QString::fromUtf8("(Все)"));
        for (int i = 0; i < result_->GetSectionResultCount(); ++i)
            cbxSections_->addItem(QString::fromStdString(result_->GetSectionResults(i).Name));
    }
    sbUserAnswer_->setVisible(pages_.RightAnswer);
    sbRightAnswer_->setVisible(pages_.RightAnswer);

    // Each detail is a pair of labels, the title being named after the value with "Title" added;
    // both are shown or hidden together.
    auto show = [this](const char* name, bool visible) {
        tsQuestions_->findChild<QLabel*>(QString(name) + "Title")->setVisible(visible);
        tsQuestions_->findChild<QLabel*>(name)->setVisible(visible);
    };
    const bool weight = policy.QuestionWeightAvailable;
    const bool part = policy.QuestionPartRightAvailable;
    show("lblQuestionWeight", weight);
    show("lblQuestionSection", pages_.SectionFilter);
    show("lblQuestionPartRight", part);
    // The points earned are the product of weight and part right, so they appear only when the
    // policy shows both factors.
    show("lblQuestionWeightRight", weight && part);
    tsQuestions_->findChild<QFrame*>("bvControl")
        ->setVisible(weight || part || pages_.SectionFilter);
    SelectQuestion(0);
}

// Keeps the allowed columns and records their tags in columnTags_. Without the weight columns but
// with the rest, for example, it becomes {0, 1, 4}, so displayed column 2 holds tag 4. The name
// column has no condition and is kept whenever the page is.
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
    // Starts at 1 so that the name column keeps its left alignment while the numbers line up on
    // the right.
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
        // Returns the rounded percentage, so sorting agrees with what is displayed: parts of 0.657
        // and 0.664 both give 66 and count as equal, leaving the rows in their original order.
        return static_cast<double>(PartRightPercent(s.PartRight));
    case 2:
        return s.WeightRight;
    case 3:
        return s.WeightTotal;
    case 4:
        return s.QuestionCount;
    default:
        // Tag 0 yields the section's own index, which makes sorting by name follow the order of
        // the result rather than the alphabet.
        return section;
    }
}

// Translates the displayed sort column to its tag before collecting the values. With no columns
// recorded, as when the page was removed, it falls back to tag 0.
std::vector<int> ToxSessionResultForm::SectionOrder() const
{
    std::vector<double> values;
    const int tag =
        sortColumn_ < static_cast<int>(columnTags_.size()) ? columnTags_[sortColumn_] : 0;
    for (int i = 0; i < result_->GetSectionResultCount(); ++i)
        values.push_back(SectionValue(i, tag));
    return SortSectionRows(values, tag == 0, sortAscending_);
}

// Rebuilds the whole table in the current order instead of moving rows; callers set sortColumn_
// and sortAscending_ first.
void ToxSessionResultForm::FillSectionRows()
{
    lvSections_->clear();
    for (int section : SectionOrder()) {
        auto* item = new QTreeWidgetItem(lvSections_);
        // The section index travels with the row, since after sorting the row's position no longer
        // tells which section it is.
        item->setData(0, Qt::UserRole, section);
        item->setText(0, QString::fromStdString(result_->GetSectionResults(section).Name));
        for (size_t c = 1; c < columnTags_.size(); ++c) {
            const double v = SectionValue(section, columnTags_[c]);
            // Only the points earned can be fractional and get two decimals; the other columns are
            // shown as whole numbers.
            item->setText(static_cast<int>(c), columnTags_[c] == 2
                                                   ? QString::number(v, 'f', 2)
                                                   : QString::number(std::lround(v)));
            item->setTextAlignment(static_cast<int>(c), Qt::AlignRight | Qt::AlignVCenter);
        }
    }
    // This only places the arrow: the tree's own sorting is not enabled, so the rows stay as
    // SectionOrder gave them.
    lvSections_->header()->setSortIndicator(sortColumn_, sortAscending_ ? Qt::AscendingOrder
                                                                        : Qt::DescendingOrder);
}

// A second click on the same column reverses it. A new column starts ascending for names and
// descending for numbers, so the highest values come first.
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

// Does nothing unless the policy links sections to questions and the filter exists. The filter is
// applied before the page is switched, so that PageChanged gives the focus to the viewer of the
// question finally chosen.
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

// The index is not checked here; for one out of range ShowCurrentQuestion leaves the viewer empty.
void ToxSessionResultForm::SelectQuestion(int index)
{
    current_ = index;
    ShowCurrentQuestion();
}

// Redraws everything that depends on current_ and showRightAnswer_. Painting is held back while
// the viewer is replaced, so the intermediate states do not flicker.
void ToxSessionResultForm::ShowCurrentQuestion()
{
    setUpdatesEnabled(false);
    // The old viewer is detached first because the same question may be shown again with another
    // answer, and its state is about to be overwritten under it.
    host_->SetQuestion(nullptr);
    std::string error;
    if (current_ >= 0 && current_ < result_->GetQuestionResultCount()) {
        const ToxStudentQuestionResult& r = result_->GetQuestionResults(current_);
        lblQuestionOrdinal_->setText(QString::fromStdString(
            Format("Вопрос %d из %d", current_ + 1, result_->GetQuestionResultCount())));
        // An unanswered question counts as 0 and a negative part is raised to 0. With weight 4 and
        // part 0.75 the labels read "75%" and "3.00".
        const double part = r.UserAnswer ? std::max(0.0f, r.PartRight) : 0.0;
        auto set = [this](const char* name, const QString& text) {
            tsQuestions_->findChild<QLabel*>(name)->setText(text);
        };
        set("lblQuestionWeight", QString::number(r.Weight));
        set("lblQuestionSection",
            r.SectionIndex >= 0 && r.SectionIndex < result_->GetSectionResultCount()
                ? QString::fromStdString(result_->GetSectionResults(r.SectionIndex).Name)
                : QString());
        set("lblQuestionPartRight", QString::fromStdString(Format(
                                        "%lld%%", static_cast<long long>(PartRightPercent(part)))));
        set("lblQuestionWeightRight", QString::number(r.Weight * part, 'f', 2));
        TQuestion& question = *questions_.at(current_);
        try {
            const TQuestionState* state = nullptr;
            if (showRightAnswer_) {
                OX_ASSERT(r.RightAnswer != nullptr);
                state = r.RightAnswer.get();
            } else {
                // A question the student skipped is shown with its stored empty answer, so the
                // viewer still has a state to display.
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
            // A failure while assigning or displaying is turned into a message in place of the
            // viewer, so the student can still move on to other questions.
            host_->SetQuestion(nullptr);
            error = e.what();
        }
    }
    lblError_->setText(QString::fromStdString(error));
    lblError_->setVisible(!error.empty());
    host_->setVisible(error.empty());
    setUpdatesEnabled(true);
    if (Viewer() && Viewer()->focusPolicy() != Qt::NoFocus)
        TrySetFocus(Viewer());
    pbxDiagram_->SetCurrent(current_);
    UpdateNavigation();
}

// Element i is the section of question i, the form in which NeighbourQuestion takes the sections.
std::vector<int32_t> ToxSessionResultForm::QuestionSections() const
{
    std::vector<int32_t> sections;
    for (int i = 0; i < result_->GetQuestionResultCount(); ++i)
        sections.push_back(result_->GetQuestionResults(i).SectionIndex);
    return sections;
}

// Asks the same search as GoBack and GoForward, so a button is enabled exactly when a move would
// succeed. Disabling the action also turns off its shortcut key.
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

// Skips questions outside the filter: with sections {0, 1, 0}, filter 0 and question 0 current, it
// goes to question 2. Without a target nothing changes.
void ToxSessionResultForm::GoForward()
{
    const std::vector<int32_t> sections = QuestionSections();
    if (const int i = NeighbourQuestion(sections, current_, 1, filter_); i >= 0)
        SelectQuestion(i);
}

void ToxSessionResultForm::SetShowRightAnswer(bool value)
{
    showRightAnswer_ = value;
    // The buttons form an exclusive group, which refuses to uncheck its checked button directly;
    // checking the other one does it, so both calls together work for either value. Neither emits
    // clicked, so this method is not called again.
    sbRightAnswer_->setChecked(value);
    sbUserAnswer_->setChecked(!value);
    ShowCurrentQuestion();
}

void ToxSessionResultForm::SetSectionFilter(int section)
{
    filter_ = section;
    // Setting the index in code does not emit activated, so there is no recursion. The count test
    // skips a combo that was never filled.
    if (cbxSections_->count() > section + 1)
        cbxSections_->setCurrentIndex(section + 1);
    // When the current question lies outside the section, the nearest one after it is taken,
    // otherwise the nearest before. With sections {0, 0, 1, 0, 1} and question 4 current, filter 0
    // finds nothing ahead and goes back to 3. A section without questions leaves the current one
    // in place.
    if (section != -1 && current_ >= 0 &&
        result_->GetQuestionResults(current_).SectionIndex != section) {
        const std::vector<int32_t> sections = QuestionSections();
        int next = NeighbourQuestion(sections, current_, 1, section);
        if (next < 0)
            next = NeighbourQuestion(sections, current_, -1, section);
        if (next >= 0)
            SelectQuestion(next);
    }
    // Needed even when the question stays the same, because the filter changes which neighbours
    // exist and how the diagram's segments are coloured.
    UpdateNavigation();
    pbxDiagram_->update();
}

void ToxSessionResultForm::PageChanged()
{
    // A student moving through the tabs with the keyboard keeps the focus there; hasFocus also
    // covers the tab bar as the widget's focus proxy.
    if (pgcResults_->hasFocus())
        return;
    if (pgcResults_->currentWidget() == tsQuestions_ && Viewer())
        TrySetFocus(Viewer());
    else if (auto* close = findChild<QPushButton*>("btnClose"))
        TrySetFocus(close);
}

// Makes the label act like a link: blue under the mouse, opened when the button is released. The
// event is still passed on to the base class.
bool ToxSessionResultForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == lblSite_) {
        if (event->type() == QEvent::Enter)
            SetFixedTextColour(*lblSite_, QColor(0, 0, 255));
        else if (event->type() == QEvent::Leave)
            SetFixedTextColour(*lblSite_, palette().color(QPalette::PlaceholderText));
        else if (event->type() == QEvent::MouseButtonRelease)
            OpenWithShell(TProgramInfo::GetWebsiteUrl() + "redirect-from-player");
    }
    return TBasicForm::eventFilter(watched, event);
}

// The base class may refuse to close, so the flag is set only for an accepted event. A window
// destroyed without being closed therefore does not take the program with it.
void ToxSessionResultForm::closeEvent(QCloseEvent* event)
{
    TBasicForm::closeEvent(event);
    if (event->isAccepted() && quitOnClose_)
        closeProgram_ = true;
}
