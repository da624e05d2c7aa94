/*
 * Keeps a combo box, a read-only description and an index in step with a private copy of a profile
 * collection. A new collection rebuilds the list and selects its first row, a user's choice moves
 * selected_ and refreshes the text, and an edit works on a copy that goes back as the last
 * profile. selected_ is at once the row in the list and the position in the collection, so the two
 * have to grow together. The free function fetches a test's stored collection after offering to
 * save open edits to it.
 */
#include "mod/oxelProfilesUi/TestProfileSelectorForm.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>

#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelShell/EditorForm.h"
#include "mod/oxelVisual/TestProfileEditorForm.h"
#include "mod/oxelWorkspace/StorageFacility.h"
#include "tech/core/MiscUtils.h"
#include "tech/ui/FormUtils.h"

ToxTestProfileSelectorForm::ToxTestProfileSelectorForm(QWidget* parent)
    : QWidget(parent), collection_(std::make_unique<ToxTestProfileCollection>())
{
    setObjectName("oxTestProfileSelectorForm");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(QString::fromUtf8("&Профиль тестирования:"), this);
    cbxProfile_ = new QComboBox(this);
    cbxProfile_->setObjectName("cbxProfile");
    cbxProfile_->setMaxVisibleItems(20);
    TieLabel(*label, *cbxProfile_);
    memProfile_ = new QPlainTextEdit(this);
    memProfile_->setObjectName("memProfile");
    memProfile_->setReadOnly(true);
    memProfile_->setFocusPolicy(Qt::NoFocus);
    memProfile_->setAccessibleName(QString::fromUtf8("Описание профиля"));
    memProfile_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QPalette palette = memProfile_->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Window));
    memProfile_->setPalette(palette);
    btnEditProfile_ = new QPushButton(this);
    btnEditProfile_->setObjectName("btnEditProfile");
    btnEditProfile_->setAutoDefault(false);
    layout->addWidget(label);
    layout->addWidget(cbxProfile_);
    layout->addWidget(memProfile_, 1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(btnEditProfile_);
    layout->addLayout(row);

    // QComboBox emits activated for a user's choice but not for setCurrentIndex, so code that
    // moves the index itself also has to set selected_ and refresh the description.
    connect(cbxProfile_, &QComboBox::activated, this, &ToxTestProfileSelectorForm::ProfileChosen);
    connect(btnEditProfile_, &QPushButton::clicked, this, &ToxTestProfileSelectorForm::EditProfile);
    // Comes after the widgets exist, since it fills them, and gives index 0 a profile before
    // anyone can ask for the selected one.
    CollectionChanged();
    SetReadOnly(false);
}

ToxTestProfileSelectorForm::~ToxTestProfileSelectorForm() = default;

void ToxTestProfileSelectorForm::SetProfileCollection(const ToxTestProfileCollection& collection)
{
    // Replaces the whole earlier copy, so a custom profile made before is dropped with it;
    // CollectionChanged resets custom_ to match.
    collection_ = CastObject<ToxTestProfileCollection>(collection.Clone());
    CollectionChanged();
}

std::unique_ptr<ToxTestProfile> ToxTestProfileSelectorForm::GetSelectedProfile() const
{
    return collection_->GetProfile(selected_);
}

void ToxTestProfileSelectorForm::SetReadOnly(bool value)
{
    readOnly_ = value;
    btnEditProfile_->setText(QString::fromUtf8(value ? "Просмотр..." : "Изменить..."));
}

void ToxTestProfileSelectorForm::CollectionChanged()
{
    // GetSelectedProfile is dereferenced below, so the collection may not stay empty; the default
    // profile goes into the private copy only.
    if (collection_->GetProfileCount() == 0) {
        ToxTestProfile standard;
        standard.InitializeWithDefaults();
        collection_->AddProfile(standard);
    }
    {
        // Clearing and refilling move the combo's current index; the blocker keeps those passing
        // states from listeners.
        const QSignalBlocker block(cbxProfile_);
        cbxProfile_->clear();
        for (int i = 0; i < collection_->GetProfileCount(); ++i)
            cbxProfile_->addItem(QString::fromStdString(collection_->GetProfileFriendlyTitle(i)));
        cbxProfile_->setCurrentIndex(0);
    }
    selected_ = 0;
    custom_ = false;
    UpdateProfileDescription();
    // A single profile leaves nothing to choose. EditProfile enables the list again when it adds a
    // second one.
    cbxProfile_->setEnabled(collection_->GetProfileCount() > 1);
}

void ToxTestProfileSelectorForm::ProfileChosen(int index)
{
    if (index < 0 || index >= collection_->GetProfileCount())
        return;
    selected_ = index;
    UpdateProfileDescription();
}

void ToxTestProfileSelectorForm::UpdateProfileDescription()
{
    std::vector<std::string> lines;
    GetSelectedProfile()->GetDescription(lines);
    memProfile_->setPlainText(QString::fromStdString(JoinStrings(lines, "\n")));
    memProfile_->moveCursor(QTextCursor::Start);
}

void ToxTestProfileSelectorForm::EditProfile()
{
    // The dialog changes this copy, so cancelling it leaves the collection as it was.
    std::unique_ptr<ToxTestProfile> copy = GetSelectedProfile();
    const bool editable = !readOnly_;
    if (!ToxTestProfileEditorForm::OpenModal(*copy, false, editable, editable, editable, "", "") ||
        readOnly_)
        return;
    copy->SetTitle(ToxTestProfile::GetCustomTitle());
    const int last = collection_->GetProfileCount() - 1;
    // The custom profile stays last, because profiles are added only here once the list is built.
    // With three profiles the first edit appends at index 3; a later edit, even one started from
    // profile 0, finds last = 3 and overwrites that entry.
    if (custom_) {
        collection_->SetProfile(last, *copy);
    } else {
        collection_->AddProfile(*copy);
        cbxProfile_->addItem(
            QString::fromStdString(collection_->GetProfileFriendlyTitle(last + 1)));
        cbxProfile_->setEnabled(true);
        custom_ = true;
    }
    selected_ = collection_->GetProfileCount() - 1;
    {
        const QSignalBlocker block(cbxProfile_);
        cbxProfile_->setCurrentIndex(selected_);
    }
    UpdateProfileDescription();
}

std::unique_ptr<ToxTestProfileCollection> GetSavedProfileCollection(TID testID)
{
    const TID id = StorageFacility().IDByName(testID, ToxTestProfileCollection::GetStandardName());
    // The collection is a stored object inside the test under a fixed name; an ID of 0 means that
    // the test has no such object.
    if (id == 0)
        return std::make_unique<ToxTestProfileCollection>();
    if (!ToxEditorForm::SaveAllWithConfirmationForID(id, false))
        return nullptr;
    return StorageFacility().FindTypedObject<ToxTestProfileCollection>(id);
}
