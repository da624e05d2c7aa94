#pragma once
// Module libraries and child programs.

#include <functional>
#include <string>
#include <utility>
#include <vector>

class TStream;

using TModuleHandle = void*;

// A module library's classes register from its init function, never from static
// initialisers: those run inside dlopen, where an exception ends the process. A library's
// static initialisers only record the steps of its init function (OX_REGISTER_CLASS and its
// kind), in loading order, so a library's steps follow those of the libraries it needs. A
// program runs the steps of the libraries it links at start (InitLinkedModules); the steps of
// a library loaded later run inside SafeLoadPackage.
void RecordModuleInitStep(std::function<void()> step);

// At namespace scope, through the registration macros: a step of the init function of the
// library (or program) it is compiled into.
struct TModuleInitStep {
    explicit TModuleInitStep(std::function<void()> step) { RecordModuleInitStep(std::move(step)); }
};

// Runs the recorded steps that have not run, in the order recorded. Every program calls it
// first thing in main. The first failure is raised; the steps after it are dropped.
void InitLinkedModules();

// dlopen with the given flags; nullptr on failure (dlerror() tells why). Runs no init steps.
TModuleHandle LoadLibraryQuietly(const std::string& name, int flags);

// Loads a module library with its global symbols and runs the init steps it recorded (and
// those of the libraries loaded with it). A load failure or an exception from a step raises
// "Ошибка при загрузке модуля "%s": %s" with the name and the reason. Once a step has run the
// library stays loaded, also on failure: classes it registered refer to its code.
TModuleHandle SafeLoadPackage(const std::string& name);
void UnloadPackage(TModuleHandle module);

// The path of the loaded library (not the program) whose file name, without its folder, is
// fileName without regard to letter case; empty when none is loaded.
std::string FindLoadedLibrary(const std::string& fileName);

// Whether the program runs on module libraries that it loads at run time (the workstation
// loader) rather than linking every module it needs (the main program). A program states it
// at start; false until then.
bool UsingPackages();
void SetUsingPackages(bool modular);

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
