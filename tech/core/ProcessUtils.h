#pragma once
// Module libraries and child programs.

#include <string>
#include <vector>

class TStream;

using TModuleHandle = void*;

// The function every module library exports to register its classes:
// extern "C" void OxModuleInit();
inline constexpr const char* kModuleInitFunction = "OxModuleInit";

// dlopen with the given flags; nullptr on failure (dlerror() tells why).
TModuleHandle LoadLibraryQuietly(const std::string& name, int flags);

// Loads a module library and runs its init function (when it exports one). A load failure
// or an exception from the init function (which unloads the library again) raises
// "Ошибка при загрузке модуля "%s": %s" with the name and the reason.
TModuleHandle SafeLoadPackage(const std::string& name);
void UnloadPackage(TModuleHandle module);

// True when this foundation library is a shared library rather than part of the program.
bool UsingPackages();

// Runs programName (searched in PATH when it has no "/") with the argument vector, never
// through a shell. Input, from its position to its end, is fed to the child's standard input
// while its standard output is copied into output (both pumped at once); standard error goes
// to /dev/null. Returns the exit code (128 + signal number when the child was killed by a
// signal); a program that cannot be started raises "CreateProcess failed.". After timeoutMs
// (negative: no limit) the child is killed and the call raises; a read error of input raises
// EReadError "Can't read the input for the program "%s".". On any failure the child is killed
// and reaped before the exception leaves.
int ExecuteWithPipes(const std::string& programName, const std::vector<std::string>& arguments,
                     TStream& input, TStream& output, int timeoutMs);
