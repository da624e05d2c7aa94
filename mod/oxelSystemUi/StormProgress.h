#pragma once
// The transfer progress window of network commands: a small borderless window naming the
// operation, showing whether the program connects, sends, waits or receives, with a progress
// bar. Esc aborts the command ("Операция прервана."). While it is shown the transmitter waits
// on the main thread, so the window lets no click or key reach the program's other windows:
// nothing can start a second command while one runs. It processes events to stay painted and
// to see Esc; timers and posted work wait for the command through TCommandGuard.

#include <QWidget>
#include <memory>

#include "mod/oxelSystem/NetProgress.h"

class QLabel;
class QProgressBar;

class TStormProgressForm : public QWidget {
    Q_OBJECT

public:
    TStormProgressForm();

    // Shows the state: the connect picture and an empty bar while connecting, else the
    // picture of the phase and the fraction.
    void ShowState(const std::string& caption, bool connecting, TNetTransmitterPhase phase,
                   float fraction);

private:
    QLabel* lblMain_;
    QLabel* imgConnect_;
    QLabel* imgSend_;
    QLabel* imgWait_;
    QLabel* imgReceive_;
    QProgressBar* progressBar_;
};

// The handler the transmitter reports to; one window at most, on the main thread only.
class TStormProgressHandler : public TAbstractStormProgressHandler {
public:
    TStormProgressHandler();
    ~TStormProgressHandler() override;

    // The handler registered when the library loads.
    static TStormProgressHandler& Instance();

    void UpdateProgress(const std::string& caption, bool connecting, TNetTransmitterPhase phase,
                        float fraction) override;
    void CloseProgress() override;
    bool IsProgressShown() override;

    // The window while it is shown, else null.
    TStormProgressForm* Form() const { return form_.get(); }

private:
    class TInputBlocker;

    std::unique_ptr<TStormProgressForm> form_;
    std::unique_ptr<TInputBlocker> blocker_;
};
