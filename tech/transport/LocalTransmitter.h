#pragma once
// The client end of the in-process bus: the transmitter for the server address "*".

#include "mod/oxelSystem/Transmitter.h"

class TLocalTransmitter : public TTransmitter {
    OX_CLASS(TLocalTransmitter, TTransmitter);

public:
    TLocalTransmitter(const std::string& serverAddress, const std::vector<std::string>& params,
                      const std::string& logonName, const std::string& password, bool silent);
    // Closes the connection.
    ~TLocalTransmitter() override;

    // True only for "*".
    static bool SupportsServerAddress(const std::string& address);

    void AbortConnection() override;
    void Disconnect() override;
    // Nothing lies between the caller and the server.
    bool AuthenticatesServer() const override { return true; }

    // The bus handle of the open connection, 0 while not connected.
    int64_t ConnectionID() const { return connectionID_; }

protected:
    std::unique_ptr<TInputStream> TransmitRawMessage(TStream& message) override;
    bool InitiateConnect() override;

private:
    int64_t connectionID_ = 0;
};
