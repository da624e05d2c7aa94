#pragma once
// How the program's start takes its local database into its engine's hold, and when it reads the
// file first for the record versions a killed engine may have left (tech/db/DBKilledVersions.h).
//
// The start serves without reading only on proof that no engine but this program's has opened
// the file since this program's engine last let go of it, at a clean end or once a removal was
// done. Up to the header check, the proof is the file's stamp kept then (its header's transaction
// and attachment numbers, its identity, size and change time), as the check reads it with no
// engine on the file. From the check on, the engine tells: once it holds the file no other engine
// can open it (it runs in Super mode whatever the machine's configuration says, and the start
// proves that its lock keeps others out, else ends), and every attachment it numbered past the
// number the check read must be one of its own still open (an engine that opened the file in
// between wrote a higher number before any row). Anything else (an unclean end, an unfinished
// removal, no stamp or another, a killed engine's marks, an attachment not its own) and the file is
// read and the rows taken out with no engine on it, and the proof sought again from what the
// removal left. A file the check cannot read whole (in further files, locked for a backup,
// encrypted) or that another program holds never passes: the start ends with the cause and what to
// do. At a clean end the stamp is kept only where the engine still held the file alone and the
// header names the last attachment it made.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tech/db/DBHeaderCheck.h"

class TDatabaseHold;
class TDatabaseSweep;
class TLog;

// Stays from the start that found a killed engine's transactions in the database until their
// record versions are out.
inline constexpr char kKilledVersionsIndicatorFileName[] = ".killed-versions";
// The database file's path and its stamp (TDatabaseStamp) as this program's engine last let go of
// it at a clean end.
inline constexpr char kCleanEndFileName[] = ".clean-end";

class TDatabaseStart {
public:
    using TNote = std::function<void(const std::string&)>;

    // database: the local file; folder: the data folder, where the stamp and the indicator stay;
    // params: the [Database] lines.
    TDatabaseStart(std::string database, std::string folder, std::vector<std::string> params);
    // LetGo(false).
    ~TDatabaseStart();
    TDatabaseStart(const TDatabaseStart&) = delete;
    TDatabaseStart& operator=(const TDatabaseStart&) = delete;

    // Takes the file into this process's engine's hold as the head of this file says, after an
    // unclean end of the program when unclean. note gets each line for the log as it comes.
    // Raises why the start cannot go on and what to do, or the engine's error where it cannot
    // open the file.
    void TakeHold(bool unclean, const TNote& note);
    bool Held() const { return hold_ != nullptr; }
    // Where this start took out a killed engine's rows, the engine's sweep in the background:
    // once done, the file marks those transactions as nothing a reader looks at any more, and a
    // start after another engine's open does not read the file for them again. Its outcome goes
    // to log, which outlives it (StopSweep).
    void StartSweep(TLog& log);
    void StopSweep();
    // The sweep stopped and the engine's hold released; clean: the stamp kept on the proof, else
    // none. Nothing when the file is not held.
    void LetGo(bool clean);

    // For tests: called with each step's name as the start and its end come to it ("checked",
    // "read", "removed", "held", "let go", and "swept" from the sweep's thread); null: none.
    static void SetStepHook(std::function<void(const std::string& step)> hook);

private:
    // Why the file must be read before it is served, "" on the stamp's proof.
    std::string WhyRead(const THeaderCheck& check, bool unclean,
                        const std::optional<TDatabaseStamp>& left) const;
    // The removal; the file as it left it, none where another engine opened it meanwhile.
    std::optional<TDatabaseStamp> Remove(const std::string& cause, const TNote& note);
    // lookingFor: the start looks for the rows a killed engine may have left, and says so.
    [[noreturn]] void Refuse(const std::string& why, TFileRemedy remedy, bool lookingFor) const;
    // Whether an earlier start did not finish taking a killed engine's rows out.
    bool Unfinished() const;

    std::string database_;
    std::string folder_;
    std::vector<std::string> params_;
    std::unique_ptr<TDatabaseHold> hold_;
    std::unique_ptr<TDatabaseSweep> sweep_;
    bool sweepWanted_ = false;
};
