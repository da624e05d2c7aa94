#pragma once
// The overwrite question of a batch of files ("Заменить", "Пропустить", "Заменить все",
// "Пропустить все", "Отмена") and the tracker that remembers an "all" answer for the rest of
// its batch. Enter means "Пропустить": replacing is always a deliberate choice.

#include <QDialog>
#include <cstdint>
#include <string>

class QLabel;
class QPushButton;

// Stored values: kept as numbers.
enum TOverwriteDecision : int32_t { odOverwrite = 0, odSkip = 1, odAbort = 2 };

class TOverwriteFileForm : public QDialog {
    Q_OBJECT

public:
    enum class TAnswer { Overwrite, OverwriteAll, Skip, SkipAll, Cancel };

    explicit TOverwriteFileForm(QWidget* parent = nullptr);

    // The question; the file name is shortened in its middle to fit the label.
    void SetQuestion(const std::string& questionFormat, const std::string& fileName);
    std::string QuestionText() const;
    TAnswer Answer() const { return answer_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Decide(TAnswer answer);

    QLabel* lblMain_;
    QPushButton* skip_ = nullptr;
    TAnswer answer_ = TAnswer::Cancel;
};

class TOverwriteFileTracker {
public:
    static constexpr char kDefaultQuestion[] = "Заменить существующий файл \"%s\"?";

    // questionFormat: the question with "%s" where the name goes.
    explicit TOverwriteFileTracker(QWidget* parent = nullptr,
                                   std::string questionFormat = kDefaultQuestion);

    // Asks about the file unless an "all" answer was given; closing the dialog aborts.
    TOverwriteDecision Decide(const std::string& fileName);

    bool OverwriteAll() const { return overwriteAll_; }
    bool SkipAll() const { return skipAll_; }
    // True also clears SkipAll.
    void SetOverwriteAll(bool value);
    // True also clears OverwriteAll.
    void SetSkipAll(bool value);
    const std::string& QuestionFormat() const { return question_; }
    void SetQuestionFormat(std::string questionFormat) { question_ = std::move(questionFormat); }

private:
    QWidget* parent_;
    bool overwriteAll_ = false;
    bool skipAll_ = false;
    std::string question_;
};
