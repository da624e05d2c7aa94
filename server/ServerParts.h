#pragma once
// The threads the server starts besides the kernel. Each is created running; the server
// waits for its initialisation.

#include <memory>
#include <string>

class THub;
class TLog;
class TInitializableThread;

std::unique_ptr<TInitializableThread> CreateLogonProxy(const std::string& configFileName, TLog* log,
                                                       THub& hub);
std::unique_ptr<TInitializableThread> CreateNodeServer(const std::string& configFileName, TLog* log,
                                                       THub& hub);
