/*
 * Fills a small dialog once, in its constructor, from a question and its test, and never refreshes
 * it. The code and the size come from helper functions, while the type name and the picture are
 * looked up in the class registry by the question's class. Execute builds the form on the stack,
 * positions it and runs it modally, so the question and the test are needed only for the length of
 * that call.
 */
#include "mod/oxelBaseEditors/QuestionPropertiesForm.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/Question.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/bag/Bag.h"
#include "tech/ui/FormUtils.h"
#include "tech/ui/ListUtils.h"

namespace {

// Builds a field that cannot be edited but whose text can still be selected and copied. Painting
// its base in the button colour sets it apart from an input field. The parent owns the result.
QLineEdit* ReadOnlyEdit(QWidget* parent, const char* name, const std::string& text)
{
    auto* edit = new QLineEdit(QString::fromStdString(text), parent);
    edit->setObjectName(name);
    edit->setReadOnly(true);
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Button));
    edit->setPalette(palette);
    return edit;
}

}  // namespace

TQuestionPropertiesForm::TQuestionPropertiesForm(const TQuestion& question, const ToxTest& test,
                                                 QWidget* parent)
    : QDialog(parent)
{
    setObjectName("QuestionPropertiesForm");
    setWindowTitle(QStringLiteral("Свойства вопроса"));
    std::string title;
    QPixmap icon;
    // A class that is not registered, or has no "catQuestion" category, leaves the title and the
    // picture empty. The dialog still opens and shows the code and the size.
    if (const TClassDescriptor* d = ClassRegistry().GetClass(NiceClassName(question.ClassType())))
        if (const TCategoryDescriptor* category = d->LookupCategory("catQuestion")) {
            title = category->ValueOf("Title");
            if (const std::string bytes = category->ValueOf("Icon"); !bytes.empty())
                icon = TransparentBitmapIcon(bytes).pixmap(QSize(16, 16));
        }

    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(this);
    group->setObjectName("GroupBox1");
    auto* row = new QHBoxLayout(group);
    imgQuestionClass_ = new QLabel(group);
    imgQuestionClass_->setObjectName("imgQuestionClass");
    imgQuestionClass_->setPixmap(icon);
    imgQuestionClass_->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    imgQuestionClass_->setMinimumWidth(32);
    row->addWidget(imgQuestionClass_);
    auto* fields = new QFormLayout;
    fields->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    edtCode_ = ReadOnlyEdit(group, "edtCode", FormatQuestionCode(question.GetTag(), test.ID));
    edtType_ = ReadOnlyEdit(group, "edtType", title);
    edtSize_ = ReadOnlyEdit(group, "edtSize", std::to_string(GetStorableObjectSize(question)));
    edtType_->setMinimumWidth(220);
    // Given a text label, addRow makes the field the label's buddy, so the letter after each
    // ampersand moves the focus to that field.
    fields->addRow(QStringLiteral("&Код:"), edtCode_);
    fields->addRow(QStringLiteral("&Тип:"), edtType_);
    fields->addRow(QStringLiteral("&Размер в байтах:"), edtSize_);
    row->addLayout(fields, 1);
    layout->addWidget(group);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* close =
        buttons->addButton(QStringLiteral("Закрыть"), QDialogButtonBox::RejectRole);
    close->setObjectName("btnClose");
    close->setDefault(true);
    // The single button rejects, so the dialog has no accepting path, and Execute ignores the
    // modal result.
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Ties the window to the layout's size hint: the user cannot resize it, and it grows by itself
    // when a longer text or larger font needs room.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    close->setFocus();
}

void TQuestionPropertiesForm::Execute(QWidget* parent, const TQuestion& question,
                                      const ToxTest& test)
{
    TQuestionPropertiesForm form(question, test, parent);
    // Centring comes first, so a position restored by the next call replaces it.
    CenterOverParent(form);
    RestoreFormPosition(form);
    ShowModalForm(form);
}
