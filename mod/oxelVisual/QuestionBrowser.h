#pragma once
// The question browser: a borderless modal list over a rectangle of the student's window with
// every question's number and text, the current one and the answered ones in colours of their
// own. A click on a question returns its index; Esc or "Закрыть" returns -1.

#include <QDialog>
#include <QRect>
#include <string>
#include <vector>

class QListWidget;

struct TBrowserQuestion {
    std::string Text;
    bool Answered = false;
};

// Runs the browser modally over rect (screen coordinates), scrolled to current; the index
// clicked, or -1.
int ShowQuestionBrowser(const QRect& rect, const std::vector<TBrowserQuestion>& questions,
                        int current);

// The text colours of a row (red, green, blue): under the mouse (also underlined), current,
// answered, other.
inline constexpr unsigned kBrowserHotRgb = 0x0000FF;
inline constexpr unsigned kBrowserCurrentRgb = 0x800000;
inline constexpr unsigned kBrowserAnsweredRgb = 0x808080;
inline constexpr unsigned kBrowserOtherRgb = 0x000000;
// The colour of a row under the given conditions.
unsigned BrowserRowColor(bool hot, bool current, bool answered);
// "12. " and the text, for the question at index 11.
std::string BrowserCaption(int index, const std::string& text);

class TQuestionBrowserForm : public QDialog {
    Q_OBJECT

public:
    explicit TQuestionBrowserForm(QWidget* parent = nullptr);

    void Fill(const std::vector<TBrowserQuestion>& questions, int current);
    int ChosenIndex() const { return chosen_; }
    int CurrentIndex() const { return current_; }
    QListWidget& Questions() const { return *lvQuestions_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ScrollToCurrent();

    QListWidget* lvQuestions_;
    int chosen_ = -1;
    int current_ = -1;
};
