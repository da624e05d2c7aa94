#pragma once
// The session behind the student's test window: the window knows neither the network session
// nor the one that runs without a server, only this interface. Every call and every event
// happens on the main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tech/core/Streams.h"

class TQuestion;
class TQuestionState;
class ToxTestStage;

class ToxTestSessionConnector {
public:
    virtual ~ToxTestSessionConnector() = default;

    // An answer was confirmed: its question's part right and the running total (-1: not to be
    // shown) and the time left (days; below -1: unchanged).
    std::function<void(ToxTestSessionConnector& sender, int32_t questionIndex,
                       float questionPartRight, float totalPartRight, TDateTime timeLeft)>
        OnAnswerSet;
    // An answer could not be sent; the connector keeps it and tries again.
    std::function<void(ToxTestSessionConnector& sender, const std::string& message)> OnError;

    // Fills stage: flags, times, the current question, one record per question.
    virtual void GetStage(ToxTestStage& stage) = 0;
    // Appends the session's questions, in the order and number of the stage's records.
    virtual void GetQuestions(std::vector<std::unique_ptr<TQuestion>>& questions) = 0;
    // Ends the session; may open the result window. Sets quitApplication when the program is
    // to close after the window. May raise the silent abort to keep the window open.
    virtual void FinishWork(bool showResults,
                            const std::vector<std::unique_ptr<TQuestion>>& questions,
                            bool& quitApplication) = 0;
    // Submits an answer (the state stays the caller's); the outcome comes through OnAnswerSet
    // or OnError, at once or later.
    virtual void SetAnswer(int32_t questionIndex, const TQuestionState& state) = 0;
    // Answers given and not yet confirmed.
    virtual int32_t GetUnsentAnswerCount() = 0;
    virtual bool IsAnswerUnsent(int32_t questionIndex) = 0;
    virtual std::string GetRespondentName() = 0;
    // The window itself stops answering once the time left reaches zero.
    virtual bool EnforcesTimeLimit() = 0;
};
