#pragma once
// Progress of a network command, as a transmitter that waits for the network on the main
// thread reports it: the phase and the completed fraction, handed to the progress handler
// that a visual library registers (the transfer progress window). Nothing is shown during
// the first 400 ms of a command, and updates come at most every 250 ms unless forced.

#include <cstdint>
#include <string>

class TTransmitter;

// Numbers as the transmitter keeps them.
enum TNetTransmitterPhase : int32_t { ntpSend = 0, ntpWait = 1, ntpReceive = 2 };

class TAbstractStormProgressHandler {
public:
    virtual ~TAbstractStormProgressHandler() = default;
    // Shows the window when missing and updates it; may raise to abort the command (the user
    // pressed Esc).
    virtual void UpdateProgress(const std::string& caption, bool connecting,
                                TNetTransmitterPhase phase, float fraction) = 0;
    virtual void CloseProgress() = 0;
    virtual bool IsProgressShown() = 0;
};

// The handler, registered once when its library initialises (not owned); a second
// registration is a programming error. Null until then.
void RegisterProgressHandler(TAbstractStormProgressHandler* handler);
TAbstractStormProgressHandler* RegisteredProgressHandler();

class TNetProgress {
public:
    static constexpr uint32_t kShowDelayMs = 400;
    static constexpr uint32_t kUpdatePeriodMs = 250;

    // handler: not owned; by default the registered one (null: no progress shown).
    explicit TNetProgress(const TTransmitter& transmitter,
                          TAbstractStormProgressHandler* handler = RegisteredProgressHandler());

    TNetTransmitterPhase Phase() const { return phase_; }
    float Progress() const { return progress_; }

    // A new phase starts at 0 and is shown at once (once the delay has passed).
    void BeginPhase(TNetTransmitterPhase phase);
    void SetProgress(float fraction) { progress_ = fraction; }
    // Hands the state to the handler unless the transmitter is silent, there is no handler,
    // or the command started less than 400 ms ago; when not forced and the window is shown,
    // only 250 ms after the last update.
    void Update(bool force);
    // Closes the window (when not silent).
    void Close();
    // Whether Update may show anything: not silent, and a handler to show it.
    bool Reporting() const;

private:
    const TTransmitter& transmitter_;
    TAbstractStormProgressHandler* handler_;
    TNetTransmitterPhase phase_ = ntpSend;
    float progress_ = 0;
    uint32_t lastProgressTick_ = 0;
};
