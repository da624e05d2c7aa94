#pragma once
// The profile choice of the run, assignment and export dialogs: the profiles of a test's
// collection in a list, a description of the chosen one, and a copy of it adjusted on the spot
// ("<особый>"), of which there is at most one. The selector keeps its own copy of the
// collection; the caller's never changes through it. Also the loading of the collection
// stored with a test.

#include <QWidget>
#include <memory>

#include "mod/oxelSystem/Identifiers.h"

class QComboBox;
class QPlainTextEdit;
class QPushButton;
class ToxTestProfile;
class ToxTestProfileCollection;

class ToxTestProfileSelectorForm : public QWidget {
    Q_OBJECT

public:
    explicit ToxTestProfileSelectorForm(QWidget* parent = nullptr);
    ~ToxTestProfileSelectorForm() override;

    // Copies the collection (the caller keeps its own); an empty one shows the default profile.
    void SetProfileCollection(const ToxTestProfileCollection& collection);
    // A copy of the chosen profile for the caller.
    std::unique_ptr<ToxTestProfile> GetSelectedProfile() const;
    // The edit button then opens a viewer and reads "Просмотр...".
    void SetReadOnly(bool value);

    const ToxTestProfileCollection& Collection() const { return *collection_; }
    int SelectedIndex() const { return selected_; }
    bool Custom() const { return custom_; }
    // The edit button's work: the chosen profile edited in a copy that becomes the custom one.
    void EditProfile();

private:
    void CollectionChanged();
    void ProfileChosen(int index);
    void UpdateProfileDescription();

    std::unique_ptr<ToxTestProfileCollection> collection_;
    int selected_ = 0;
    bool readOnly_ = false;
    bool custom_ = false;
    QComboBox* cbxProfile_;
    QPlainTextEdit* memProfile_;
    QPushButton* btnEditProfile_;
};

// The profile collection stored with the test: empty when the test has none; null when an
// open editor of it was asked to save first and the user cancelled, so the caller stops.
// Storage errors reach the caller.
std::unique_ptr<ToxTestProfileCollection> GetSavedProfileCollection(TID testID);
