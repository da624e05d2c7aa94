#pragma once
// The window in which a student takes a test: one question at a time in its viewer, the
// progress diagram, the time left, the running result, and Answer, Back (F2), Forward (F3),
// Browse and Finish (F4). It talks only to its session connector, which it owns.
//
// Opening: create, SetConnector, optionally the caption, Init (raises on failure: the opener
// then deletes the window, which frees the connector), show. The window deletes itself when
// closed. While the shown question has an answer not yet given (dirty), nothing that moves to
// another question or closes the window is enabled.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mod/quarShell/BasicForm.h"
#include "tech/bag/Versioned.h"
#include "tech/core/Streams.h"

class QAction;
class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class TGuardedTimer;
class TProgressDiagram;
class TQuestion;
class TQuestionForm;
class TQuestionViewHost;
class ToxTestSessionConnector;
class ToxTestStage;

class ToxTestStudentForm : public TBasicForm, private IOnNotify {
    Q_OBJECT

public:
    explicit ToxTestStudentForm(QWidget* parent = nullptr);
    ~ToxTestStudentForm() override;

    // Once: the window takes the connector.
    void SetConnector(std::unique_ptr<ToxTestSessionConnector> connector);
    // Reads the stage and the questions and shows the current question, full screen. "Question
    // information unavailable." for a stage without questions, "Question count mismatch
    // (expected %d, received %d)." when the questions disagree with the stage.
    void Init();

    // ---- the session as the window holds it
    ToxTestStage& Stage() const { return *stage_; }
    ToxTestSessionConnector& Connector() const { return *connector_; }
    int QuestionCount() const { return static_cast<int>(questions_.size()); }
    TQuestion& SessionQuestion(int index) const { return *questions_.at(index); }
    // The copy the viewer shows; null when none.
    TQuestion* CurrentQuestion() const { return current_.get(); }
    int CurrentIndex() const;
    // The student changed the shown answer since it was shown or last answered.
    bool QuestionDirty() const;
    TQuestionForm* Viewer() const;
    bool TimeOver() const { return timeOver_; }
    bool Finished() const { return finished_; }
    bool QuitApplication() const { return quitApplication_; }
    TProgressDiagram& Diagram() const { return *pbxDiagram_; }

    // ---- the commands
    void GotoQuestion(int index);
    void Answer();
    void GoBack();
    void GoForward();
    void Browse();
    // Runs every second; also after each confirmed answer that carries a new time left.
    void UpdateTime();
    // Hides and shows Answer three times, to say that the answer must be given first.
    void BlinkAnswerButton();
    // One step of the blinking; the blink timer calls it every 250 ms.
    void BlinkAnswerButtonHandler();
    bool Blinking() const;

    bool CloseQuery() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void OnNotify(TObject& root) override;
    void BuildPanels();
    void ShowViewer(bool readOnly);
    void SetViewerReadOnly();
    void FreeCurrent();
    void UpdateActions();
    void ShowPartRightTotal();
    void HighlightFinishButton();
    void ConnectorAnswerSet(int32_t index, float questionPartRight, float totalPartRight,
                            TDateTime timeLeft);
    void ConnectorError(const std::string& message);

    std::unique_ptr<ToxTestSessionConnector> connector_;
    std::unique_ptr<ToxTestStage> stage_;
    std::vector<std::unique_ptr<TQuestion>> questions_;
    std::unique_ptr<TQuestion> current_;
    uint64_t baseline_ = 0;  // the clone's version when shown or last answered
    uint32_t timeTick_ = 0;  // when the time left was last received
    bool finishHighlightPending_ = false;
    bool timeOver_ = false;
    bool finished_ = false;
    bool quitApplication_ = false;
    int blinkCounter_ = 0;

    QLabel* lblQuestionOrdinal_ = nullptr;
    QLabel* lblUserName_ = nullptr;
    TProgressDiagram* pbxDiagram_ = nullptr;
    QToolButton* btnBrowse_ = nullptr;
    TQuestionViewHost* host_ = nullptr;
    QLabel* lblNoViewerClass_ = nullptr;
    QPushButton* btnAnswer_ = nullptr;
    QToolButton* btnBack_ = nullptr;
    QToolButton* btnForward_ = nullptr;
    QProgressBar* pgbTime_ = nullptr;
    QLabel* lblTime_ = nullptr;
    QPushButton* btnFinish_ = nullptr;
    QLabel* lblPartRightTotal_ = nullptr;
    QLabel* lblError_ = nullptr;
    QAction* actBack_ = nullptr;
    QAction* actForward_ = nullptr;
    QAction* actAnswer_ = nullptr;
    QAction* actFinish_ = nullptr;
    QAction* actBrowse_ = nullptr;
    TGuardedTimer* timer_ = nullptr;
    TGuardedTimer* tmBlink_ = nullptr;
};
