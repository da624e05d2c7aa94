/*
 * Edits the reference answers of a free-answer question directly in the question object, with no
 * separate apply step. Rows mirror the patterns by position: a row's handlers capture its index
 * and look the pattern up again on each edit, so a deletion or a move rebuilds the rows from the
 * patterns. Deleting and moving act on the row that holds the keyboard focus, and the same focus
 * decides whether their actions are enabled. Adding takes the kind last chosen in the menu,
 * appends a pattern, builds its row and moves the focus there.
 */
#include "mod/oxelBaseEditors/SimpleQuestionEditor.h"

#include <QAction>
#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "mod/oxelBase/QuestionMarkers.h"
#include "mod/oxelBase/SimpleQuestion.h"
#include "mod/oxelBaseEditors/EditorRows.h"
#include "mod/oxelBaseEditors/SimpleQuestionOptions.h"
#include "tech/core/Exceptions.h"
#include "tech/ui/CommandIcons.h"
#include "tech/ui/KeyRoutes.h"

OX_REGISTER_QUESTION_EDITOR(TSimpleQuestionEditorForm);

namespace {

const char kQualityHint[] = "Степень корректности";

QIcon KindIcon(int kind)
{
    // Kind 0 is the text pattern and any other value the regular expression, as in the order of
    // PatternKinds. AddAnswer relies on the same numbering, so a new kind has to be handled in
    // both places.
    return CommandIcon(kind == 0 ? TCommandIcon::TextPattern : TCommandIcon::RegExp);
}

// Quality is a fraction: 0.75 is shown as 75 in the row. The two classes are probed one after the
// other, and a pattern of neither class counts as 0.
float QualityOf(const TTextPattern& pattern)
{
    if (auto* text = dynamic_cast<const TBasicTextPattern*>(&pattern))
        return text->GetQuality();
    if (auto* regExp = dynamic_cast<const TRegExpTextPattern*>(&pattern))
        return regExp->GetQuality();
    return 0;
}

// Counterpart of QualityOf; a pattern of neither class is left unchanged.
void SetQualityOf(TTextPattern& pattern, float quality)
{
    if (auto* text = dynamic_cast<TBasicTextPattern*>(&pattern))
        text->SetQuality(quality);
    else if (auto* regExp = dynamic_cast<TRegExpTextPattern*>(&pattern))
        regExp->SetQuality(quality);
}

// The new pattern takes the last one's quality, and its options when both are of one kind.
void FollowLast(TTextPattern& added, const TTextPattern& last)
{
    SetQualityOf(added, QualityOf(last));
    // When the two patterns differ in kind, one cast of each pair gives null, so neither block
    // runs and only the quality is carried over.
    auto* text = dynamic_cast<TBasicTextPattern*>(&added);
    auto* lastText = dynamic_cast<const TBasicTextPattern*>(&last);
    if (text && lastText) {
        text->SetAreWildcardsSupported(lastText->GetAreWildcardsSupported());
        text->SetIsNumberAware(lastText->GetIsNumberAware());
        text->SetPrecision(lastText->GetPrecision());
        text->SetIsCaseSensitive(lastText->GetIsCaseSensitive());
        text->SetAreSpacesConsidered(lastText->GetAreSpacesConsidered());
    }
    auto* regExp = dynamic_cast<TRegExpTextPattern*>(&added);
    auto* lastRegExp = dynamic_cast<const TRegExpTextPattern*>(&last);
    if (regExp && lastRegExp) {
        regExp->SetIsCaseSensitive(lastRegExp->GetIsCaseSensitive());
        regExp->SetPreprocessSpaces(lastRegExp->GetPreprocessSpaces());
        regExp->SetNormalizeSentence(lastRegExp->GetNormalizeSentence());
    }
}

}  // namespace

const std::vector<TPatternClassInfo>& PatternKinds()
{
    // The position in this list is the kind number used throughout: the menu items,
    // currentPatternKind_ and the result of PatternKindOf all index it. Being static, it can be
    // returned by reference.
    static const std::vector<TPatternClassInfo> kinds = {
        {TBasicTextPattern::StaticClass(), "Текстовый эталон"},
        {TRegExpTextPattern::StaticClass(), "Регулярное выражение"},
    };
    return kinds;
}

// Compares the exact class by the address of its class object. An object of a class derived from
// one of the two kinds therefore gives -1, although a dynamic_cast to that kind would succeed.
int PatternKindOf(const TTextPattern& pattern)
{
    const auto& kinds = PatternKinds();
    for (size_t i = 0; i < kinds.size(); ++i)
        if (&pattern.ClassType() == &kinds[i].Class)
            return static_cast<int>(i);
    return -1;
}

TSimpleQuestionEditorForm::TSimpleQuestionEditorForm(TQuestion& question)
    : TPaperQuestionEditorForm(question, false, 233)
{
    // Checked once here, so that SimpleQuestion() can use a static_cast.
    OX_ASSERT(dynamic_cast<TSimpleQuestion*>(&question) != nullptr);
    setObjectName("SimpleQuestionEditorForm");
    actAddAnswer_ = new QAction(this);
    actAddAnswer_->setObjectName("actAddAnswer");
    pmTextPatterns_ = new QMenu(this);
    pmTextPatterns_->setObjectName("pmTextPatterns");
    for (size_t i = 0; i < PatternKinds().size(); ++i) {
        const int kind = static_cast<int>(i);
        QAction* item = pmTextPatterns_->addAction(KindIcon(kind), PatternKinds()[i].Caption);
        item->setObjectName(QString("miPatternKind%1").arg(kind));
        item->setCheckable(true);
        // Choosing a kind also adds a pattern of it. Going through the action means that nothing
        // is added while it is disabled, though the chosen kind stays selected for the next time.
        connect(item, &QAction::triggered, this, [this, kind] {
            ChoosePatternKind(kind);
            actAddAnswer_->trigger();
        });
    }
    tbAddAnswer_ = new QToolButton(&ToolBar());
    tbAddAnswer_->setObjectName("tbAddAnswer");
    tbAddAnswer_->setDefaultAction(actAddAnswer_);
    tbAddAnswer_->setMenu(pmTextPatterns_);
    // The button itself adds a pattern of the current kind, and its arrow opens the list of kinds.
    tbAddAnswer_->setPopupMode(QToolButton::MenuButtonPopup);
    // A click must not take the focus out of a row, because the focus is what marks the current
    // pattern.
    tbAddAnswer_->setFocusPolicy(Qt::NoFocus);
    // The editor takes F5; the other commands are in the menus of the patterns' fields.
    SetKeyRoute(*tbAddAnswer_, QKeySequence(Qt::Key_F5));
    ToolBar().addWidget(tbAddAnswer_);
    actDeleteAnswer_ = AddToolAction("actDeleteAnswer", "Удалить выбранный эталон",
                                     CommandIcon(TCommandIcon::Delete));
    ToolBar().addSeparator();
    actMoveUp_ = AddToolAction("actMoveUp", "Переместить выбранный эталон выше",
                               CommandIcon(TCommandIcon::MoveUp));
    actMoveDown_ = AddToolAction("actMoveDown", "Переместить выбранный эталон ниже",
                                 CommandIcon(TCommandIcon::MoveDown));
    connect(actAddAnswer_, &QAction::triggered, this, &TSimpleQuestionEditorForm::AddAnswer);
    connect(actDeleteAnswer_, &QAction::triggered, this, &TSimpleQuestionEditorForm::DeleteAnswer);
    connect(actMoveUp_, &QAction::triggered, this, [this] { MoveAnswer(-1); });
    connect(actMoveDown_, &QAction::triggered, this, [this] { MoveAnswer(1); });

    sbxAnswers_ = new TEditorRowList(&Body());
    KindArea().addWidget(sbxAnswers_, 1);
    // The current pattern is the focused row, so each focus change can switch the delete and move
    // actions.
    appSignals_.OnFocusChanged([this](QWidget*, QWidget*) { UpdateActions(); });
    // Comes last because it ends in UpdateActions, which needs the four actions and the row list
    // to exist.
    ChoosePatternKind(0);
}

TSimpleQuestion& TSimpleQuestionEditorForm::SimpleQuestion() const
{
    return static_cast<TSimpleQuestion&>(Question());
}

void TSimpleQuestionEditorForm::Shown()
{
    // The rows are made here and not in the constructor, so they reflect the patterns as they are
    // when the form is shown.
    RebuildRows();
}

void TSimpleQuestionEditorForm::ChoosePatternKind(int kind)
{
    OX_ASSERT(kind >= 0 && kind < static_cast<int>(PatternKinds().size()));
    // The items belong to no exclusive group, and a click toggles the clicked item's own mark.
    // Clearing them all and then marking one leaves exactly one checked, even when the same kind
    // is chosen twice.
    for (QAction* item : pmTextPatterns_->actions())
        item->setChecked(false);
    currentPatternKind_ = kind;
    const QString caption = QString::fromUtf8(PatternKinds()[static_cast<size_t>(kind)].Caption);
    // For kind 0 the text becomes "Добавить текстовый эталон (F5)".
    actAddAnswer_->setText(QString("Добавить %1 (F5)").arg(caption.toLower()));
    actAddAnswer_->setToolTip(caption);
    actAddAnswer_->setStatusTip(caption);
    actAddAnswer_->setIcon(KindIcon(kind));
    // Indexing works because the menu holds nothing but the kind items, added in the order of
    // PatternKinds.
    QAction* item = pmTextPatterns_->actions()[kind];
    item->setChecked(true);
    pmTextPatterns_->setDefaultAction(item);
    UpdateActions();
}

int TSimpleQuestionEditorForm::CurrentPattern() const
{
    return sbxAnswers_->FocusedRow();
}

void TSimpleQuestionEditorForm::UpdateActions()
{
    // With three patterns, row 0 can only move down, row 2 only up, and row 1 both ways. With no
    // focused row, current is -1, and deleting and moving are both off.
    const int count = SimpleQuestion().GetRightAnswer().GetPatternCount();
    const int current = CurrentPattern();
    actAddAnswer_->setEnabled(count < kMaxPatterns && currentPatternKind_ >= 0);
    actDeleteAnswer_->setEnabled(current >= 0);
    actMoveUp_->setEnabled(current > 0);
    actMoveDown_->setEnabled(current >= 0 && current < count - 1);
}

// ---- rows

void TSimpleQuestionEditorForm::AddRowFor(int index)
{
    // Rows are only ever appended, so the new row's number equals the pattern's index. The
    // handlers below keep that index for the life of the row.
    OX_ASSERT(index == sbxAnswers_->RowCount());
    TTextPattern& pattern = SimpleQuestion().GetRightAnswer().GetPatterns(index);
    TEditorRow& row = sbxAnswers_->AddRow();
    auto* box = new QGroupBox(&row);
    box->setObjectName(QString("gbxAnswer%1").arg(index));
    box->setFlat(true);
    box->setMinimumHeight(49);
    row.Content().addWidget(box, 1);
    const int kind = PatternKindOf(pattern);
    // A pattern of an unknown class still gets an empty box, which keeps row numbers and pattern
    // indexes equal. Such a row has no fields, so code that searches it for one must expect null.
    if (kind < 0)
        return;
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(8, 8, 8, 4);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(2);

    auto* kindPicture = new QLabel(box);
    kindPicture->setObjectName("pbxPatternClass");
    kindPicture->setPixmap(KindIcon(kind).pixmap(16, 16));
    kindPicture->setToolTip(PatternKinds()[static_cast<size_t>(kind)].Caption);
    grid->addWidget(kindPicture, 0, 0, Qt::AlignTop);

    auto* edit = new QLineEdit(QString::fromStdString(pattern.GetText()), box);
    edit->setObjectName("edtPattern");
    edit->setAccessibleName(QString("Эталон %1").arg(index + 1));
    edit->setMaxLength(TSimpleQuestion::GetMaxAnswerLength());
    QFont mono("Courier New", 10);
    mono.setStyleHint(QFont::Monospace);
    edit->setFont(mono);
    grid->addWidget(edit, 0, 1, Qt::AlignTop);
    grid->setColumnStretch(1, 1);
    // Each keystroke goes straight into the pattern. The connection is made after the text and its
    // maximum length are set, so building a row writes nothing back.
    connect(edit, &QLineEdit::textChanged, this, [this, index](const QString& text) {
        TTextPattern& p = SimpleQuestion().GetRightAnswer().GetPatterns(index);
        if (auto* t = dynamic_cast<TBasicTextPattern*>(&p))
            t->SetCriterionText(text.toStdString());
        else if (auto* r = dynamic_cast<TRegExpTextPattern*>(&p))
            r->SetRegExp(text.toStdString());
    });

    auto* quality = new QLineEdit(box);
    quality->setObjectName("edtQuality");
    quality->setAccessibleName(kQualityHint);
    quality->setToolTip(kQualityHint);
    // Three characters are enough for "100"; larger numbers such as "999" can still be typed and
    // are rejected in QualityEdited.
    quality->setMaxLength(3);
    quality->setMinimumWidth(41);
    quality->setMaximumWidth(quality->fontMetrics().horizontalAdvance("0000") + 16);
    // Lets eventFilter see the field lose the focus, when a rejected entry is replaced.
    quality->installEventFilter(this);
    auto* percent = new QLabel("%", box);
    percent->setObjectName("lblPercent");
    percent->setToolTip(kQualityHint);
    auto* bar = new QProgressBar(box);
    bar->setObjectName("pbQuality");
    bar->setToolTip(kQualityHint);
    bar->setRange(0, 100);
    bar->setTextVisible(false);
    bar->setMinimumSize(48, 8);
    bar->setMaximumHeight(8);
    grid->addWidget(quality, 0, 2, Qt::AlignTop);
    grid->addWidget(percent, 0, 3, Qt::AlignTop);
    grid->addWidget(bar, 1, 2, 1, 2, Qt::AlignTop);
    // Filled before it is connected: showing a quality never rounds the stored one.
    const long shown = std::lround(QualityOf(pattern) * 100);
    // A stored 0.333 shows as 33 and stays 0.333 until the user edits the field.
    quality->setText(QString::number(shown));
    bar->setValue(static_cast<int>(shown));
    connect(quality, &QLineEdit::textChanged, this,
            [this, index](const QString& text) { QualityEdited(index, text); });
    for (QLineEdit* field : {edit, quality})
        AddCommandsToFieldMenu(*field, {actDeleteAnswer_, actMoveUp_, actMoveDown_});

    auto* options = new QToolButton(box);
    options->setObjectName("sbOptions");
    options->setAutoRaise(true);
    options->setToolTip("Настройка");
    options->setAccessibleName(options->toolTip());
    // In the pattern's row rather than on a tool bar: Tab reaches it after the quality.
    options->setFocusPolicy(Qt::TabFocus);
    grid->addWidget(options, 0, 4, Qt::AlignTop);
    connect(options, &QToolButton::clicked, this, [this, index] { EditOptions(index); });
    // Finds the button by its object name through the row list, so it has to follow the button's
    // creation.
    ShowOptionsState(index);
}

void TSimpleQuestionEditorForm::RebuildRows()
{
    // Painting is held back while the rows are torn down and made again, so the half-built list is
    // not drawn.
    sbxAnswers_->setUpdatesEnabled(false);
    sbxAnswers_->Clear();
    for (int i = 0; i < SimpleQuestion().GetRightAnswer().GetPatternCount(); ++i)
        AddRowFor(i);
    sbxAnswers_->setUpdatesEnabled(true);
    UpdateActions();
}

void TSimpleQuestionEditorForm::FocusPattern(int index)
{
    // Covers the -1 that DeleteAnswer passes once the last remaining pattern is gone: there is
    // nothing to focus, but the actions still have to be refreshed.
    if (index < 0 || index >= sbxAnswers_->RowCount()) {
        UpdateActions();
        return;
    }
    auto* edit = sbxAnswers_->Row(index).findChild<QLineEdit*>("edtPattern");
    if (!edit)
        return;
    edit->setFocus();
    // Scrolling to the field depends on its position, so the rows are laid out first; a row that
    // was just added would otherwise have no proper place yet.
    sbxAnswers_->LayOut();
    sbxAnswers_->ensureWidgetVisible(edit, 0, 10);
    UpdateActions();
}

// Runs on each change of the field. "75" stores 0.75 and sets the bar to 75; "150", "-5" or an
// empty field stores 1.0 and hides the bar. The hidden bar doubles as the mark of a rejected
// entry, which eventFilter reads.
void TSimpleQuestionEditorForm::QualityEdited(int index, const QString& text)
{
    bool ok = false;
    const int percent = text.toInt(&ok);
    const bool valid = ok && percent >= 0 && percent <= 100;
    SetQualityOf(SimpleQuestion().GetRightAnswer().GetPatterns(index),
                 valid ? static_cast<float>(percent) / 100.0F : 1.0F);
    auto* bar = sbxAnswers_->Row(index).findChild<QProgressBar*>("pbQuality");
    if (valid)
        bar->setValue(percent);
    bar->setVisible(valid);
}

void TSimpleQuestionEditorForm::ShowOptionsState(int index)
{
    const TTextPattern& pattern = SimpleQuestion().GetRightAnswer().GetPatterns(index);
    auto* button = sbxAnswers_->Row(index).findChild<QToolButton*>("sbOptions");
    const bool defaults = pattern.HasDefaultOptions();
    button->setIcon(
        CommandIcon(defaults ? TCommandIcon::Properties : TCommandIcon::ChangedOptions));
    // The same state as the icon shows, readable from outside as a property.
    button->setProperty("oxDefaultOptions", defaults);
}

void TSimpleQuestionEditorForm::EditOptions(int index)
{
    TTextPattern& pattern = SimpleQuestion().GetRightAnswer().GetPatterns(index);
    bool confirmed = false;
    // The dialog writes into the pattern itself, so after a confirmation only the button's icon is
    // left to bring up to date.
    if (auto* text = dynamic_cast<TBasicTextPattern*>(&pattern))
        confirmed = TSimpleQuestionOptionsForm::Execute(*text, this);
    else if (auto* regExp = dynamic_cast<TRegExpTextPattern*>(&pattern))
        confirmed = TSimpleQuestionRegExpOptionsForm::Execute(*regExp, this);
    if (confirmed)
        ShowOptionsState(index);
}

// ---- operations

void TSimpleQuestionEditorForm::AddAnswer()
{
    TCompositeTextPattern& patterns = SimpleQuestion().GetRightAnswer();
    // Repeats the test of UpdateActions, because this method is public and can be called without
    // the action.
    if (patterns.GetPatternCount() >= kMaxPatterns || currentPatternKind_ < 0)
        return;
    std::unique_ptr<TTextPattern> pattern;
    if (currentPatternKind_ == 0)
        pattern = std::make_unique<TBasicTextPattern>();
    else
        pattern = std::make_unique<TRegExpTextPattern>();
    // Defaults come first, then FollowLast overwrites part of them. It has to run before Add,
    // while the last pattern in the list is still the earlier one.
    pattern->SetDefaults();
    if (patterns.GetPatternCount() > 0)
        FollowLast(*pattern, patterns.GetPatterns(patterns.GetPatternCount() - 1));
    // The list takes the pattern over and the local pointer is empty from here on, so the new
    // index is read from the list's count.
    patterns.Add(std::move(pattern));
    AddRowFor(patterns.GetPatternCount() - 1);
    FocusPattern(patterns.GetPatternCount() - 1);
}

void TSimpleQuestionEditorForm::DeleteAnswer()
{
    const int current = CurrentPattern();
    if (current < 0)
        return;
    // The rows go while their indexes still match the patterns, so a handler that fires during
    // their removal, such as on loss of focus, cannot reach a wrong or missing pattern.
    sbxAnswers_->Clear();
    SimpleQuestion().GetRightAnswer().Delete(current);
    RebuildRows();
    // The focus goes to the pattern that took the deleted one's place, or to the new last one:
    // deleting index 2 of three gives min(2, 1) = 1. Deleting the only pattern gives -1.
    FocusPattern(std::min(current, SimpleQuestion().GetRightAnswer().GetPatternCount() - 1));
}

void TSimpleQuestionEditorForm::MoveAnswer(int delta)
{
    const int current = CurrentPattern();
    const int target = current + delta;
    // The test of current is needed on its own: with no focused row and a delta of 1, target would
    // be 0 and pass the range check.
    if (current < 0 || target < 0 || target >= SimpleQuestion().GetRightAnswer().GetPatternCount())
        return;
    // Cleared before the patterns change places, for the same reason as in DeleteAnswer.
    sbxAnswers_->Clear();
    SimpleQuestion().GetRightAnswer().Move(current, target);
    RebuildRows();
    FocusPattern(target);
}

bool TSimpleQuestionEditorForm::eventFilter(QObject* watched, QEvent* event)
{
    // Only observes the event, which then continues to the base class. Setting the text fires
    // QualityEdited, which accepts "100" and shows the bar again. isHidden reports the bar's own
    // state, unlike isVisible, which is also false while a parent is hidden.
    if (event->type() == QEvent::FocusOut && watched->objectName() == "edtQuality") {
        auto* quality = static_cast<QLineEdit*>(watched);
        const int index = sbxAnswers_->RowOf(quality);
        auto* bar =
            index >= 0 ? sbxAnswers_->Row(index).findChild<QProgressBar*>("pbQuality") : nullptr;
        // A rejected entry counted as 100 %: the field says so once it is left.
        if (bar && bar->isHidden())
            quality->setText(QString::number(std::lround(
                QualityOf(SimpleQuestion().GetRightAnswer().GetPatterns(index)) * 100)));
    }
    return TPaperQuestionEditorForm::eventFilter(watched, event);
}

void TSimpleQuestionEditorForm::keyPressEvent(QKeyEvent* event)
{
    if (IsPlainKey(*event, Qt::Key_F5)) {
        // The enabled state is refreshed before it is consulted. The key is accepted even when
        // nothing can be added, so it does not travel on to a parent widget.
        UpdateActions();
        if (actAddAnswer_->isEnabled())
            AddAnswer();
        event->accept();
        return;
    }
    TPaperQuestionEditorForm::keyPressEvent(event);
}

bool TSimpleQuestionEditorForm::ShowMarker(const TQuestionMarker& marker)
{
    // The base class gets the first chance at the marker. False is returned for a marker of
    // another type or for an index without a row.
    if (TPaperQuestionEditorForm::ShowMarker(marker))
        return true;
    const auto* pattern = dynamic_cast<const TSimpleQuestionAnswerMarker*>(&marker);
    if (!pattern || pattern->GetPatternIndex() < 0 ||
        pattern->GetPatternIndex() >= sbxAnswers_->RowCount())
        return false;
    FocusPattern(pattern->GetPatternIndex());
    auto* edit = sbxAnswers_->Row(pattern->GetPatternIndex()).findChild<QLineEdit*>("edtPattern");
    // A marker with no length only moves the focus to the field.
    if (edit && pattern->GetSpotLength() > 0)
        edit->setSelection(pattern->GetSpotStart(), pattern->GetSpotLength());
    return true;
}
