#include "serverUi/InstanceChannel.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <climits>
#include <cstdlib>
#include <sys/un.h>
#include <unistd.h>

#include "tech/core/Exceptions.h"
#include "tech/core/FileUtils.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/PrivateFolder.h"
#include "tech/crypt/SecUtils.h"
#include "tech/ui/CommandGuard.h"

namespace {

// What a second start says; anything else is ignored.
constexpr char kHandOverToken[] = "oxelMaster:show\n";
constexpr qint64 kTokenSize = sizeof kHandOverToken - 1;
constexpr int kReadTimeoutMs = 2000;

// A socket's name: this many digits of the data folder's digest name it well enough.
constexpr size_t kNameDigits = 32;
// The longest socket folder: sun_path holds the path with its terminating zero.
constexpr size_t kLongestFolder = sizeof(sockaddr_un::sun_path) - 1 - 1 - kNameDigits;

// For a runtime or cache folder too long to hold a socket: a folder of the user's under the
// temporary folder. Anyone could take that name first, so it is the last resort.
std::string TemporarySocketFolder()
{
    const unsigned user = static_cast<unsigned>(::geteuid());
    const char* tmp = std::getenv("TMPDIR");
    if (tmp && *tmp == '/') {
        const std::string folder = Format("%s/oxel-%u", tmp, user);
        if (folder.size() <= kLongestFolder)
            return folder;
    }
    return Format("/tmp/oxel-%u", user);
}

// Without a runtime folder the sockets go to the user's cache folder: a name in the shared
// temporary folder could be taken first by anyone, and the program would refuse to start.
std::string SocketFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const bool hasRuntime = runtime && *runtime == '/';
    std::string folder = hasRuntime ? std::string(runtime) + "/" + kProductFolderName
                                    : GetAppCacheFolder() + "/sockets";
    if (folder.size() > kLongestFolder)
        folder = TemporarySocketFolder();
    else if (!hasRuntime)
        ForceDirectories(GetAppCacheFolder(), 0700);
    std::string problem;
    if (!ForcePrivateFolder(folder, "folder of the program's sockets", problem))
        throw Exception(problem);
    return folder;
}

}  // namespace

std::string InstanceSocketName(const std::string& dataFolder)
{
    char resolved[PATH_MAX];
    const std::string canonical =
        ::realpath(dataFolder.c_str(), resolved) ? std::string(resolved) : dataFolder;
    return SocketFolder() + "/" +
           StrToHex(DigestString(haRipeMD160, canonical)).substr(0, kNameDigits);
}

bool HandOverToFirstInstance(const std::string& dataFolder, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(InstanceSocketName(dataFolder)));
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(kHandOverToken, kTokenSize);
    const bool written = socket.waitForBytesWritten(timeoutMs);
    socket.disconnectFromServer();
    return written;
}

TInstanceChannel::TInstanceChannel(const std::string& dataFolder, std::function<void()> onHandOver)
    : server_(new QLocalServer(this)), onHandOver_(std::move(onHandOver))
{
    const QString name = QString::fromStdString(InstanceSocketName(dataFolder));
    QLocalServer::removeServer(name);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(name))
        throw Exception(Format("Can't listen on \"%s\": %s", name.toStdString().c_str(),
                               server_->errorString().toStdString().c_str()));
    connect(server_, &QLocalServer::newConnection, this, &TInstanceChannel::Accept);
}

TInstanceChannel::~TInstanceChannel()
{
    server_->close();
}

void TInstanceChannel::Accept()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A peer that says nothing is let go after a while.
        TGuardedTimer::SingleShot(kReadTimeoutMs, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->bytesAvailable() < kTokenSize)
                return;
            const QByteArray token = socket->read(kTokenSize);
            socket->disconnectFromServer();
            if (token == QByteArray(kHandOverToken, kTokenSize) && onHandOver_)
                onHandOver_();
        });
    }
}
