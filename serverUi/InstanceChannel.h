#pragma once
// One program with windows per data folder: the first one listens on a local socket named from
// a digest of the data folder, in a folder of the user's own; a second start on the folder
// hands it a fixed token and ends, and the first brings its window forward.

#include <QObject>
#include <functional>
#include <string>

class QLocalServer;

// The socket's path: "$XDG_RUNTIME_DIR/oxel/<digest>", without that variable in the user's
// cache folder ("$XDG_CACHE_HOME/oxel/sockets"). The folder is made private; a folder that
// others may reach raises. Where the path would be too long for a socket, the folder is named
// by a descriptor of this process ("/proc/self/fd/<n>/<digest>"), so the path serves this
// process only.
std::string InstanceSocketName(const std::string& dataFolder);

// A second start: hands the token to the program listening for the data folder. False when
// nobody took it within timeoutMs.
bool HandOverToFirstInstance(const std::string& dataFolder, int timeoutMs);

class TInstanceChannel : public QObject {
    Q_OBJECT

public:
    // Listens for the data folder, whose lock the caller holds: a socket left there by a
    // program that ended without removing it is stale and removed. onHandOver runs on the main
    // thread for each token received. Raises when it cannot listen.
    TInstanceChannel(const std::string& dataFolder, std::function<void()> onHandOver);
    // Stops listening and removes the socket.
    ~TInstanceChannel() override;

private:
    void Accept();

    QLocalServer* server_;
    std::function<void()> onHandOver_;
};
