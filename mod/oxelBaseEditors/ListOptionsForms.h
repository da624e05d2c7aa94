#pragma once
// The options dialogs of the list question kinds: how many of the authored items a student is
// offered, "Все" (stored 0) or a typed number with up and down buttons. OK stays disabled while
// a chosen number is not an integer within its range; the question changes only on OK.

#include <QDialog>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

class QDialogButtonBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;
class TArrangeQuestion;
class TBindQuestion;
class TSequenceQuestion;

// The text is a decimal integer within minimum..maximum.
bool IsCountText(std::string_view text, int minimum, int maximum);

// An edit of at most 3 characters with its up-down buttons (the arrow keys step too).
class TCountEdit : public QWidget {
    Q_OBJECT

public:
    TCountEdit(QWidget* parent, const char* editName, const char* upDownName, int minimum,
               int maximum);

    QLineEdit* Edit() const { return edit_; }
    // Clamped into the range, shown in the edit.
    void SetPosition(int value);
    bool Valid() const;
    int Value() const;  // of a valid text
    void Step(int delta);

signals:
    void Changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* edit_;
    QToolButton* up_;
    QToolButton* down_;
    int minimum_;
    int maximum_;
    int position_;
};

// The frame the three dialogs share: their groups above, OK and "Отмена" below.
class TListOptionsForm : public QDialog {
    Q_OBJECT

public:
    QPushButton* OkButton() const { return btnOk_; }

protected:
    TListOptionsForm(const char* name, const char* caption);
    // A group of "Все" and "Указанное количество:" with its count, added to the form.
    struct TCountGroup {
        QGroupBox* Box = nullptr;
        QRadioButton* All = nullptr;
        QRadioButton* Limit = nullptr;
        TCountEdit* Count = nullptr;
    };
    TCountGroup AddCountGroup(const char* group, const char* caption, const char* all,
                              const char* limit, const char* edit, const char* upDown,
                              const char* allCaption, const char* limitCaption, int largest);
    // Selects "Все" for 0, else the number.
    static void LoadCount(const TCountGroup& group, int value);
    static int StoredCount(const TCountGroup& group);
    // The limit's radio button enables its counts and focuses the first.
    void Couple(QRadioButton* limit, std::initializer_list<QWidget*> controls);
    void FinishLayout();
    void UpdateOk();
    virtual bool Valid() const = 0;
    // The radio buttons' states decide what is enabled; called once everything is loaded.
    void SyncEnabled();

private:
    void OkClicked();

    QDialogButtonBox* buttons_;
    QPushButton* btnOk_;
    std::vector<std::pair<QRadioButton*, std::vector<QWidget*>>> couples_;
};

class TSequenceQuestionOptionsForm : public TListOptionsForm {
    Q_OBJECT

public:
    explicit TSequenceQuestionOptionsForm(int largest);
    // True when confirmed; the question takes the values then.
    static bool Execute(TSequenceQuestion& question, int largest);

    void Load(const TSequenceQuestion& question);
    void Store(TSequenceQuestion& question) const;

protected:
    bool Valid() const override;

private:
    TCountGroup sequence_;
    TCountGroup trash_;
};

class TBindQuestionOptionsForm : public TListOptionsForm {
    Q_OBJECT

public:
    explicit TBindQuestionOptionsForm(int largest);
    static bool Execute(TBindQuestion& question, int largest);

    void Load(const TBindQuestion& question);
    void Store(TBindQuestion& question) const;

protected:
    bool Valid() const override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TCountGroup left_;
    QRadioButton* rbRightAll_;
    QRadioButton* rbRightEqualsLeft_;
    QRadioButton* rbRightLimit_;
    TCountEdit* right_;
    QLabel* lblRightMore_;
};

class TArrangeQuestionOptionsForm : public TListOptionsForm {
    Q_OBJECT

public:
    explicit TArrangeQuestionOptionsForm(int largest);
    static bool Execute(TArrangeQuestion& question, int largest);

    void Load(const TArrangeQuestion& question);
    void Store(TArrangeQuestion& question) const;

protected:
    bool Valid() const override;

private:
    TCountGroup items_;
    TCountEdit* minPerCategory_;
    QLabel* lblMinPerCategory_;
};
