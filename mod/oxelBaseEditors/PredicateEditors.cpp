/*
 * Small forms that each edit one question predicate in place. A constructor copies the predicate's
 * values into its widgets, and changes in those widgets are reported through Edited. IsValid
 * judges only what the widgets hold and leaves the predicate alone; Commit then writes the values
 * into it. Commit does not report bad input, so it should follow an IsValid that answered true.
 * Commit parses or normalizes the widgets' text anew, so both methods must read it the same way.
 */
#include "mod/oxelBaseEditors/PredicateEditors.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

#include "mod/oxelBase/LabelExpressions.h"
#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/Question.h"
#include "mod/oxelBase/QuestionPredicates.h"
#include "mod/oxelBaseEditors/TestEditorRules.h"
#include "tech/ClassReg/PriorityOrder.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/NumUtils.h"
#include "tech/core/Utf8.h"
#include "tech/ui/ListUtils.h"
#include "tech/ui/FormUtils.h"

OX_REGISTER_PREDICATE_EDITOR(TTextQuestionPredicateEditorForm);
OX_REGISTER_PREDICATE_EDITOR(TLabelQuestionPredicateEditorForm);
OX_REGISTER_PREDICATE_EDITOR(TPlainQuestionPredicateEditorForm);
OX_REGISTER_PREDICATE_EDITOR(TModifierQuestionPredicateEditorForm);
OX_REGISTER_PREDICATE_EDITOR(TWeightQuestionPredicateEditorForm);
OX_REGISTER_PREDICATE_EDITOR(TTypeQuestionPredicateEditorForm);
OX_REGISTER_PREDICATE_EDITOR(TTagQuestionPredicateEditorForm);

namespace {

QHBoxLayout* Row(QWidget& form)
{
    // Passing the form to the constructor installs the layout on it, so this is called once per
    // form. Widgets added to the layout become children of the form.
    auto* layout = new QHBoxLayout(&form);
    layout->setContentsMargins(6, 6, 6, 6);
    return layout;
}

QLabel* Caption(const char* text, QWidget* buddy)
{
    // The label starts without a parent and is owned by the form only once it is added to the
    // layout. The buddy must already exist, so the constructors create their fields first.
    auto* label = new QLabel(QString::fromUtf8(text));
    TieLabel(*label, *buddy);
    return label;
}

QLineEdit* Edit(TQuestionPredicateEditorForm& form, const char* name, int maxLength)
{
    auto* edit = new QLineEdit;
    edit->setObjectName(name);
    edit->setMaxLength(maxLength);
    // The signal textChanged also comes from setText, so filling in the first value already
    // reports an edit if it changes the text. The length limit likewise applies to text set by
    // code.
    QObject::connect(edit, &QLineEdit::textChanged, &form, &TQuestionPredicateEditorForm::Edited);
    return edit;
}

QComboBox* List(TQuestionPredicateEditorForm& form, const char* name)
{
    auto* list = new QComboBox;
    list->setObjectName(name);
    // Long titles must not widen the block past the dialog.
    list->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    list->setMinimumContentsLength(12);
    // Reports changes made by code too, including the one when the first entry goes into an empty
    // list. The constructors that fill such a list block its signals meanwhile.
    QObject::connect(list, &QComboBox::currentIndexChanged, &form,
                     &TQuestionPredicateEditorForm::Edited);
    return list;
}

template <class T>
T& As(TQuestionPredicateEditorForm& form)
{
    // Gives the predicate as its concrete class and writable, since Commit has to change it
    // through the form's const access.
    return const_cast<T&>(VerifiedAs<T>(form.Predicate()));
}

}  // namespace

// ---- text

TTextQuestionPredicateEditorForm::TTextQuestionPredicateEditorForm(TQuestionPredicate& predicate,
                                                                   ToxTest& test)
    : TQuestionPredicateEditorForm(predicate, test)
{
    edtText_ = Edit(*this, "edtText", 100);
    edtText_->setText(QString::fromStdString(As<TTextQuestionPredicate>(*this).GetText()));
    QHBoxLayout* layout = Row(*this);
    layout->addWidget(Caption("Содержит текст:", edtText_));
    layout->addWidget(edtText_, 1);
}

bool TTextQuestionPredicateEditorForm::IsValid() const
{
    // The test sees the text as typed, whereas Commit stores it normalized.
    return ContainsDisplayableCharacters(edtText_->text().toStdString());
}

void TTextQuestionPredicateEditorForm::Commit()
{
    // The base part is committed before the form's own value, an order the other Commit methods
    // here share.
    TQuestionPredicateEditorForm::Commit();
    As<TTextQuestionPredicate>(*this).SetText(NormalizeSentence(edtText_->text().toStdString()));
}

// ---- labels

TLabelQuestionPredicateEditorForm::TLabelQuestionPredicateEditorForm(TQuestionPredicate& predicate,
                                                                     ToxTest& test)
    : TQuestionPredicateEditorForm(predicate, test)
{
    edtExpression_ = Edit(*this, "edtExpression", TLabelExpression::GetMaxLength());
    edtExpression_->setText(
        QString::fromStdString(As<TLabelQuestionPredicate>(*this).GetExpression().GetText()));
    QHBoxLayout* layout = Row(*this);
    layout->addWidget(Caption("Содержит метки:", edtExpression_));
    layout->addWidget(edtExpression_, 1);
}

bool TLabelQuestionPredicateEditorForm::IsValid() const
{
    // A scratch expression is given the same normalized text that Commit will store. The verdict
    // thus fits the stored result, and the predicate keeps its old expression while the user is
    // still typing.
    TLabelExpression scratch;
    scratch.SetText(NormalizeSentence(edtExpression_->text().toStdString()));
    return scratch.GetValid();
}

void TLabelQuestionPredicateEditorForm::Commit()
{
    TQuestionPredicateEditorForm::Commit();
    As<TLabelQuestionPredicate>(*this).GetExpression().SetText(
        NormalizeSentence(edtExpression_->text().toStdString()));
}

// ---- plain

TPlainQuestionPredicateEditorForm::TPlainQuestionPredicateEditorForm(TQuestionPredicate& predicate,
                                                                     ToxTest& test)
    : TQuestionPredicateEditorForm(predicate, test)
{
    // This kind has nothing to set: the form shows the predicate's title and has no field that
    // could report an edit.
    auto* title = new QLabel(QString::fromStdString(predicate.GetTitle()));
    title->setObjectName("lblPredicateTitle");
    Row(*this)->addWidget(title, 1);
}

// ---- modifier

TModifierQuestionPredicateEditorForm::TModifierQuestionPredicateEditorForm(
    TQuestionPredicate& predicate, ToxTest& test)
    : TQuestionPredicateEditorForm(predicate, test)
{
    cbxModifierClasses_ = List(*this, "cbxModifierClasses");
    // Holds until the constructor ends, so neither filling the list nor choosing the entry counts
    // as an edit by the user.
    const QSignalBlocker quiet(cbxModifierClasses_);
    cbxModifierClasses_->addItem(QStringLiteral("<любой>"), QString());
    const std::string& chosen = As<TModifierQuestionPredicate>(*this).GetModifierClassName();
    // Starts at the entry for any modifier, which stays chosen when no registered class matches
    // the stored name.
    int current = 0;
    for (const TClassDescriptor* d : ClassesByPriority("catModifier")) {
        // The count before adding is the index the entry is about to get: the first class finds
        // one entry already there and becomes index 1.
        if (AnsiSameText(d->Name(), chosen))
            current = cbxModifierClasses_->count();
        cbxModifierClasses_->addItem(
            QString::fromStdString(d->FindCategory("catModifier").ValueOf("Title")),
            QString::fromStdString(d->Name()));
    }
    cbxModifierClasses_->setCurrentIndex(current);
    QHBoxLayout* layout = Row(*this);
    layout->addWidget(Caption("Содержит модификатор:", cbxModifierClasses_));
    layout->addWidget(cbxModifierClasses_, 1);
}

bool TModifierQuestionPredicateEditorForm::IsValid() const
{
    // Index 0 is accepted as well, because any modifier is a proper choice here.
    return cbxModifierClasses_->currentIndex() >= 0;
}

void TModifierQuestionPredicateEditorForm::Commit()
{
    TQuestionPredicateEditorForm::Commit();
    // The class name travels as the entry's data. The visible text is only a title and must not be
    // stored in its place.
    As<TModifierQuestionPredicate>(*this).SetModifierClassName(
        cbxModifierClasses_->currentData().toString().toStdString());
}

// ---- weight

TWeightQuestionPredicateEditorForm::TWeightQuestionPredicateEditorForm(
    TQuestionPredicate& predicate, ToxTest& test)
    : TQuestionPredicateEditorForm(predicate, test)
{
    // The fields take as many characters as the largest allowed weight has digits; a maximum of
    // 100 would give 3. A number such as 999 would still fit then, so Read has to check the range
    // as well.
    const int digits = static_cast<int>(std::to_string(TQuestion::GetMaxPoints()).size());
    edtMinWeight_ = Edit(*this, "edtMinWeight", digits);
    edtMaxWeight_ = Edit(*this, "edtMaxWeight", digits);
    const auto& p = As<TWeightQuestionPredicate>(*this);
    edtMinWeight_->setText(QString::number(p.GetMinWeight()));
    edtMaxWeight_->setText(QString::number(p.GetMaxWeight()));
    QHBoxLayout* layout = Row(*this);
    layout->addWidget(Caption("Вес: от", edtMinWeight_));
    layout->addWidget(edtMinWeight_);
    layout->addWidget(Caption("до", edtMaxWeight_));
    layout->addWidget(edtMaxWeight_);
    layout->addStretch(1);
}

bool TWeightQuestionPredicateEditorForm::Read(int32_t& min, int32_t& max) const
{
    // Both texts must be numbers with 1 <= min <= max <= the maximum points. Equal bounds such as
    // 3 and 3 pass, while 5 and 3 fail. The tests stop at the first failure, so max may not have
    // been read; the results count only when the answer is true.
    return TryStrToInt(edtMinWeight_->text().toStdString(), min) &&
           TryStrToInt(edtMaxWeight_->text().toStdString(), max) && min >= 1 && min <= max &&
           max <= TQuestion::GetMaxPoints();
}

bool TWeightQuestionPredicateEditorForm::IsValid() const
{
    int32_t min = 0;
    int32_t max = 0;
    return Read(min, max);
}

void TWeightQuestionPredicateEditorForm::Commit()
{
    TQuestionPredicateEditorForm::Commit();
    int32_t min = 0;
    int32_t max = 0;
    // Uses the same parsing as IsValid, so the stored bounds are the ones that were checked.
    Read(min, max);
    auto& p = As<TWeightQuestionPredicate>(*this);
    p.SetMinWeight(min);
    p.SetMaxWeight(max);
}

// ---- kind

TTypeQuestionPredicateEditorForm::TTypeQuestionPredicateEditorForm(TQuestionPredicate& predicate,
                                                                   ToxTest& test)
    : TQuestionPredicateEditorForm(predicate, test)
{
    cbxQuestionClasses_ = List(*this, "cbxQuestionClasses");
    cbxQuestionClasses_->setIconSize(QSize(16, 16));
    const QSignalBlocker quiet(cbxQuestionClasses_);
    const std::string& chosen = As<TTypeQuestionPredicate>(*this).GetQuestionClassName();
    // Unlike the modifier list, this one has no entry for any kind. A stored name that matches no
    // kind leaves nothing chosen, and the form is invalid until the user picks one.
    int current = -1;
    for (const TQuestionKind& kind : LoadQuestionKinds()) {
        if (AnsiSameText(kind.Name, chosen))
            current = cbxQuestionClasses_->count();
        cbxQuestionClasses_->addItem(TransparentBitmapIcon(kind.Icon),
                                     QString::fromStdString(kind.Title),
                                     QString::fromStdString(kind.Name));
    }
    // Needed even for -1: a combo box selects its first entry by itself when filled, and without
    // this call an unknown kind would appear as the first one in the list.
    cbxQuestionClasses_->setCurrentIndex(current);
    QHBoxLayout* layout = Row(*this);
    layout->addWidget(Caption("Тип:", cbxQuestionClasses_));
    layout->addWidget(cbxQuestionClasses_, 1);
}

bool TTypeQuestionPredicateEditorForm::IsValid() const
{
    return cbxQuestionClasses_->currentIndex() >= 0;
}

void TTypeQuestionPredicateEditorForm::Commit()
{
    TQuestionPredicateEditorForm::Commit();
    // Stores the kind's name from the entry's data, not the title shown.
    As<TTypeQuestionPredicate>(*this).SetQuestionClassName(
        cbxQuestionClasses_->currentData().toString().toStdString());
}

// ---- code

TTagQuestionPredicateEditorForm::TTagQuestionPredicateEditorForm(TQuestionPredicate& predicate,
                                                                 ToxTest& test)
    : TQuestionPredicateEditorForm(predicate, test)
{
    // 19 characters hold every positive int64_t, the largest being 9223372036854775807.
    edtTag_ = Edit(*this, "edtTag", 19);
    const int64_t tag = As<TTagQuestionPredicate>(*this).GetTag();
    // A zero tag leaves the field empty instead of showing a 0 that IsValid would refuse.
    if (tag != 0)
        edtTag_->setText(QString::number(tag));
    QHBoxLayout* layout = Row(*this);
    layout->addWidget(Caption("Код:", edtTag_));
    layout->addWidget(edtTag_, 1);
    auto* delimiter = new QLabel(QStringLiteral("-"));
    delimiter->setObjectName("lblDelimiter");
    // The test's number is shown for reading only. It is not connected to Edited, and Commit does
    // not use it.
    auto* testID = new QLineEdit(QString::number(test.ID));
    testID->setObjectName("edtTestID");
    testID->setReadOnly(true);
    testID->setAccessibleName(QStringLiteral("Код теста"));
    layout->addWidget(delimiter);
    layout->addWidget(testID, 1);
    // Visibility is set after the widgets joined the layout: showing them while they had no parent
    // would open them as separate windows. Without a positive test number both the dash and the
    // number are hidden.
    delimiter->setVisible(test.ID > 0);
    testID->setVisible(test.ID > 0);
}

bool TTagQuestionPredicateEditorForm::IsValid() const
{
    int64_t tag = 0;
    // Zero and negative numbers are refused even though they parse.
    return TryStrToInt64(edtTag_->text().toStdString(), tag) && tag > 0;
}

void TTagQuestionPredicateEditorForm::Commit()
{
    TQuestionPredicateEditorForm::Commit();
    int64_t tag = 0;
    // Reads the text again, as IsValid keeps no result.
    TryStrToInt64(edtTag_->text().toStdString(), tag);
    As<TTagQuestionPredicate>(*this).SetTag(tag);
}
