#pragma once
// A private Firebird server for the database tests of one test program, and the backends the
// database suites run over. The server gets a root folder of its own (its firebird.conf, a
// security database built for it, its lock folder) and listens on a free port of 127.0.0.1
// only; the machine's own Firebird configuration is never read or changed. The program's
// database user is created with a random password before the server starts. The server is
// started on first use and stopped, its folder removed, when the test program ends.
// Only for test programs that link tech_db.

#include "tech/core/Exceptions.h"
#include "tech/db/DBDatabase.h"
#include "tech/db/DBError.h"
#include "tech/db/DBScript.h"
#include "testing/FreePort.h"
#include "testing/TempDir.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Where a database suite keeps its databases: a file opened by the engine in this process,
// or a database of the private server reached as "host/port:path".
enum class TDBBackend { Embedded, Server };

inline std::string DBBackendName(TDBBackend backend)
{
    return backend == TDBBackend::Embedded ? "Embedded" : "Server";
}

// How test names and failures show a backend.
inline void PrintTo(TDBBackend backend, std::ostream* os)
{
    *os << DBBackendName(backend);
}

class TFirebirdServer {
public:
    static constexpr const char* kUserName = "OXEL";

    // The test program's server, started on the first call. Null when this machine has no
    // Firebird server installed (UnavailableReason() says what is missing); a server that is
    // installed but does not start raises.
    static TFirebirdServer* Instance()
    {
        static std::unique_ptr<TFirebirdServer> server = [] {
            std::unique_ptr<TFirebirdServer> s;
            if (UnavailableReason().empty()) {
                s.reset(new TFirebirdServer);
                s->Prepare();
                s->Start();
            }
            return s;
        }();
        return server.get();
    }

    // Empty when the server can run here, else why the server-backed tests are skipped.
    static const std::string& UnavailableReason()
    {
        static const std::string reason = [] {
            if (::access(ServerProgram().c_str(), X_OK) != 0)
                return "no Firebird server program " + ServerProgram() +
                       " (install firebird3.0-server: scripts/install-deps.sh)";
            if (::access(kSecurityScript, R_OK) != 0)
                return std::string("no security database script ") + kSecurityScript +
                       " (install firebird3.0-server: scripts/install-deps.sh)";
            if (FirebirdFolder().empty())
                return std::string("no Firebird library folder with firebird.msg");
            return std::string();
        }();
        return reason;
    }

    ~TFirebirdServer() { Stop(); }
    TFirebirdServer(const TFirebirdServer&) = delete;
    TFirebirdServer& operator=(const TFirebirdServer&) = delete;

    // "127.0.0.1/<port>": what goes before the colon of a database name.
    std::string Address() const { return "127.0.0.1/" + std::to_string(port_); }
    int Port() const { return port_; }
    // The one folder whose databases the server may open.
    const std::string& DataFolder() const { return data_; }
    const std::string& Password() const { return password_; }
    // The name through the server of a file in DataFolder().
    std::string DatabaseName(const std::string& file) const { return Address() + ":" + file; }
    bool Running() const { return pid_ > 0; }

    // Starts the server (again, on the same port after a Stop) and waits until it lets the
    // program's user in: as long as the server lives, up to kStartWaitSeconds, since a machine
    // that other work keeps busy may take its time to run it.
    void Start()
    {
        if (Running())
            return;
        const bool choosePort = port_ == 0;
        std::string lastError;
        for (int attempt = 0; attempt < (choosePort ? 5 : 1); ++attempt) {
            if (choosePort)
                // Outside the range of outgoing connections: a restart on the same port finds it
                // free.
                port_ = PickFreePort();
            WriteConfig();
            Spawn();
            lastError = WaitUntilServing();
            if (lastError.empty())
                return;
            Stop();
            if (choosePort)
                port_ = 0;
        }
        throw Exception("The private Firebird server did not start: " + lastError);
    }

    // Stops the server: asks it to shut down, and kills it when it takes too long.
    void Stop()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        bool ended = false;
        for (int i = 0; i < 500 && !ended; ++i) {  // up to 10 s
            int status = 0;
            ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
            if (!ended)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!ended) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }

private:
    // Debian's server program; OX_FIREBIRD_SERVER names another one (or none, to see the
    // server-backed cases skip).
    static std::string ServerProgram()
    {
        const char* given = std::getenv("OX_FIREBIRD_SERVER");
        return given && *given ? given : "/usr/sbin/firebird";
    }
    static constexpr const char* kSecurityScript = "/usr/share/firebird/3.0/security.sql";
    static constexpr int64_t kIoError = 335544344;  // isc_io_error

    TFirebirdServer() = default;

    // The package's folder of messages, plugins and character sets.
    static std::string FirebirdFolder()
    {
        namespace fs = std::filesystem;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/usr/lib", ec)) {
            const fs::path candidate = entry.path() / "firebird/3.0";
            if (fs::exists(candidate / "firebird.msg", ec))
                return candidate.string();
        }
        return {};
    }

    static std::string RandomPassword()
    {
        static const char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
        std::random_device device;
        std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 2);
        std::string password;
        for (int i = 0; i < 20; ++i)
            password += kAlphabet[pick(device)];
        return password;
    }

    static void WriteFile(const std::string& name, const std::string& text)
    {
        std::ofstream out(name, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush())
            throw Exception("Can't write \"" + name + "\".");
    }

    // The root folder, the security database with the program's user, before any start.
    void Prepare()
    {
        namespace fs = std::filesystem;
        root_ = fs::canonical(dir_.Path()).string();
        data_ = root_ + "/data";
        fs::create_directory(data_);
        fs::create_directory(root_ + "/lock");
        fs::create_directory(root_ + "/tmp");
        fs::permissions(root_, fs::perms::owner_all, fs::perm_options::replace);
        // Messages, plugins and character sets of the package; the configuration is ours.
        const std::string package = FirebirdFolder();
        for (const auto& entry : fs::directory_iterator(package)) {
            const std::string name = entry.path().filename().string();
            if (name != "firebird.conf" && name != "databases.conf")
                fs::create_symlink(entry.path(), root_ + "/" + name);
        }
        WriteFile(root_ + "/databases.conf", "");
        password_ = RandomPassword();
        security_ = root_ + "/security3.fdb";

        std::ifstream in(kSecurityScript, std::ios::binary);
        std::ostringstream script;
        script << in.rdbuf();
        const std::string config = "SecurityDatabase = " + security_ + "\n";
        {
            TDBDatabase db;
            db.SetDatabaseName(security_);
            db.SetUserName("SYSDBA");
            db.SetEngineConfig(config);
            TDBCreateOptions options;
            options.forcedWrites = false;
            db.CreateDatabase(options);
            ExecuteSqlScript(db, script.str());
            // The engine in this process must not keep the file open once done with it.
            ExecuteSqlScript(db, "ALTER DATABASE DROP LINGER;");
        }
        {
            TDBDatabase db;
            db.SetDatabaseName(security_);
            db.SetUserName("SYSDBA");
            db.SetEngineConfig(config);
            db.Connect();
            // A literal: user management takes no parameters. The password's alphabet needs
            // no quoting.
            ExecuteSqlScript(db, std::string("CREATE USER ") + kUserName + " PASSWORD '" +
                                     password_ + "' USING PLUGIN Srp;\n" +
                                     "GRANT CREATE DATABASE TO USER " + kUserName + ";");
        }
    }

    void WriteConfig() const
    {
        WriteFile(root_ + "/firebird.conf", "RemoteServicePort = " + std::to_string(port_) +
                                                "\n"
                                                "RemoteBindAddress = 127.0.0.1\n"
                                                "SecurityDatabase = " +
                                                security_ +
                                                "\n"
                                                "DatabaseAccess = Restrict " +
                                                data_ +
                                                "\n"
                                                "ExternalFileAccess = None\n"
                                                "UdfAccess = None\n"
                                                "AuthServer = Srp\n"
                                                "UserManager = Srp\n"
                                                "ServerMode = Super\n");
    }

    void Spawn()
    {
        const std::string port = std::to_string(port_);
        std::vector<std::string> env{"FIREBIRD=" + root_, "FIREBIRD_LOCK=" + root_ + "/lock",
                                     "FIREBIRD_TMP=" + root_ + "/tmp", "LANG=C",
                                     "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = ServerProgram();
        std::string portSwitch = "-p";
        std::string portText = port;
        char* argv[] = {program.data(), portSwitch.data(), portText.data(), nullptr};
        const std::string output = root_ + "/server.out";
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (out < 0)
            throw Exception("Can't create \"" + output + "\".");
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Only async-signal-safe calls from here on. The server goes when we go.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(127);
            ::dup2(out, 1);
            ::dup2(out, 2);
            const int null = ::open("/dev/null", O_RDONLY);
            if (null >= 0)
                ::dup2(null, 0);
            ::execve(program.c_str(), argv, envp.data());
            ::_exit(127);
        }
        ::close(out);
        if (pid < 0)
            throw Exception("fork() failed.");
        pid_ = pid;
    }

    // How long a starting server may take to let the program's user in while it runs.
    static constexpr int kStartWaitSeconds = 300;

    // Empty once the program's user gets in; else why not, with the server's own output.
    std::string WaitUntilServing()
    {
        const std::string probe = DatabaseName(data_ + "/no-such-database.fdb");
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::seconds(kStartWaitSeconds);
        std::string last = "no answer";
        for (;;) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return "the server ended (" + EndText(status) + ") before it let the user in; " +
                       "its last answer: " + last + OutputText();
            }
            TDBDatabase db;
            db.SetDatabaseName(probe);
            db.SetUserName(kUserName);
            db.SetPassword(password_);
            try {
                db.Connect();
                return {};
            } catch (const EDatabaseError& e) {
                // A missing file means that our user got in: the server is ours and serving.
                if (e.HasCode(kIoError))
                    return {};
                last = e.Message();
                // Anything but a closed port is final (someone else's server refuses our user).
                if (!e.HasCode(kDBNetworkError))
                    return last + OutputText();
            }
            if (std::chrono::steady_clock::now() >= end)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const auto waited = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::steady_clock::now() - start);
        return "no answer in " + std::to_string(waited.count()) + " s while the server ran; " +
               "its last answer: " + last + OutputText();
    }

    static std::string EndText(int status)
    {
        if (WIFEXITED(status))
            return "exit code " + std::to_string(WEXITSTATUS(status));
        if (WIFSIGNALED(status))
            return "signal " + std::to_string(WTERMSIG(status));
        return "status " + std::to_string(status);
    }

    // The end of what the server wrote (its standard output and error), for a failure's text.
    std::string OutputText() const
    {
        constexpr std::streamoff kShown = 4000;
        const std::string name = root_ + "/server.out";
        std::ifstream in(name, std::ios::binary | std::ios::ate);
        if (!in)
            return "\nNo output of the server in " + name + ".";
        const std::streamoff size = in.tellg();
        in.seekg(std::max<std::streamoff>(size - kShown, 0));
        std::ostringstream text;
        text << in.rdbuf();
        if (text.str().empty())
            return "\nThe server wrote nothing (" + name + ").";
        return "\nThe server's output (" + name + (size > kShown ? ", its end" : "") + "):\n" +
               text.str();
    }

    TTempDir dir_;
    std::string root_;
    std::string data_;
    std::string security_;
    std::string password_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// The databases of one test over one backend: files in a throw-away folder of the test, opened
// by the engine in this process or through the private server.
class TDBTestPlace {
public:
    explicit TDBTestPlace(TDBBackend backend) : backend_(backend)
    {
        if (backend == TDBBackend::Embedded) {
            dir_ = std::make_unique<TTempDir>();
        } else if ((server_ = TFirebirdServer::Instance()) != nullptr) {
            dir_ = std::make_unique<TTempDir>(server_->DataFolder());
        }
    }

    // Empty when the test can run, else why it is skipped.
    std::string SkipReason() const
    {
        return dir_ ? std::string()
                    : "the private Firebird server cannot run here: " +
                          TFirebirdServer::UnavailableReason();
    }

    TDBBackend Backend() const { return backend_; }
    // Null for the embedded backend.
    TFirebirdServer* Server() const { return server_; }
    const std::string& Folder() const { return dir_->Path(); }
    // The file of that name in the test's folder.
    std::string File(const std::string& name) const { return dir_->File(name); }
    // What the program is given for that file: its path, or "127.0.0.1/<port>:<path>".
    std::string Name(const std::string& name) const
    {
        return server_ ? server_->DatabaseName(File(name)) : File(name);
    }
    std::string UserName() const { return TFirebirdServer::kUserName; }
    std::string Password() const { return server_ ? server_->Password() : std::string(); }

    // A database object for the file, not connected.
    void Configure(TDBDatabase& db, const std::string& name) const
    {
        db.SetDatabaseName(Name(name));
        db.SetUserName(UserName());
        db.SetPassword(Password());
    }

private:
    TDBBackend backend_;
    TFirebirdServer* server_ = nullptr;
    std::unique_ptr<TTempDir> dir_;
};

// Both backends, for INSTANTIATE_TEST_SUITE_P.
inline auto AllDBBackends()
{
    return std::vector<TDBBackend>{TDBBackend::Embedded, TDBBackend::Server};
}

// The backend's name as the suffix of a parameterised test's name.
struct TDBBackendTestName {
    template <class Info>
    std::string operator()(const Info& info) const
    {
        return DBBackendName(info.param);
    }
};
