#include "serverUi/InstanceChannel.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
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

// A private folder too long for a socket's path is reached through its descriptor instead:
// "/proc/self/fd/<n>" stands for the folder itself, so the socket still lies in it and a
// second start finds it the same way. The descriptor stays open while the process lives, since
// a listening socket is removed through the same path; one is kept for each folder met.
std::string ShortPathOf(const std::string& folder)
{
    const auto refusal = [&](const std::string& why) {
        return Exception(
            Format("The folder of the program's sockets \"%s\" %s.", folder.c_str(), why.c_str()));
    };
    static std::mutex mutex;
    static std::map<std::string, int> opened;
    const std::lock_guard lock(mutex);
    struct stat now {};
    if (::stat(folder.c_str(), &now) != 0)
        throw refusal(Format("cannot be opened: %s", std::strerror(errno)));
    struct stat held {};
    auto it = opened.find(folder);
    if (it == opened.end() || ::fstat(it->second, &held) != 0 || held.st_dev != now.st_dev ||
        held.st_ino != now.st_ino) {
        // A folder made anew under the same name gets a descriptor of its own; the old one may
        // still serve a socket, so it is not closed.
        const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            throw refusal(Format("cannot be opened: %s", std::strerror(errno)));
        // What was checked by name must be what the descriptor holds.
        if (::fstat(fd, &held) != 0 || !S_ISDIR(held.st_mode) || held.st_uid != ::geteuid() ||
            (held.st_mode & 077) != 0) {
            ::close(fd);
            throw refusal("is not a private folder of this user");
        }
        it = opened.insert_or_assign(folder, fd).first;
    }
    const std::string path = Format("/proc/self/fd/%d", it->second);
    struct stat through {};
    if (::stat(path.c_str(), &through) != 0 || through.st_dev != held.st_dev ||
        through.st_ino != held.st_ino)
        throw refusal("is too long for a socket's path");
    return path;
}

// Without a runtime folder the sockets go to the user's cache folder: a name in the shared
// temporary folder could be taken first by anyone, and the program would refuse to start.
std::string SocketFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const bool hasRuntime = runtime && *runtime == '/';
    const std::string folder = hasRuntime ? std::string(runtime) + "/" + kProductFolderName
                                          : GetAppCacheFolder() + "/sockets";
    if (!hasRuntime)
        ForceDirectories(GetAppCacheFolder(), 0700);
    std::string problem;
    if (!ForcePrivateFolder(folder, "folder of the program's sockets", problem))
        throw Exception(problem);
    return folder.size() > kLongestFolder ? ShortPathOf(folder) : folder;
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
