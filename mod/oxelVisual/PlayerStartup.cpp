/*
 * Runs a test player from start to exit code: it creates the application and main window, reads
 * the payload from the program's own file, opens the session and enters the event loop. Each
 * exception caught on the way goes through Refuse, which turns it into an exit code.
 */
#include "mod/oxelVisual/PlayerStartup.h"

#include <QGuiApplication>
#include <cstdio>

#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/PlayerExecutable.h"
#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelVisual/LocalTestSession.h"
#include "mod/quarShell/MainForm.h"
#include "tech/core/FileUtils.h"
#include "tech/core/Streams.h"
#include "tech/ui/DialogSeams.h"
#include "tech/ui/SystemUi.h"

namespace {

// Standard error gets the text in either mode; the code is handed back so that a catch block can
// report and return in one statement.
int Refuse(const std::exception& e, bool showMessages, int code)
{
    std::fprintf(stderr, "%s\n", e.what());
    if (showMessages)
        ShowException(e);
    return code;
}

}  // namespace

int StartTestPlayer(const std::string& programFile, bool showMessages)
{
    // Declared outside the first try because the second one moves the test and profile out of it.
    TPlayerPayload payload;
    try {
        TFileStream file(programFile, TFileStream::fmOpenRead);
        payload = ReadPlayerFile(file);
    } catch (const EPlayerDamaged& e) {
        return Refuse(e, showMessages, kPlayerExitDamaged);
    } catch (const EStreamError& e) {
        return Refuse(e, showMessages, kPlayerExitDamaged);
    }
    try {
        // The title must be set before the move below, which gives the test away.
        payload.Test->Name = payload.Title;
        ToxLocalTestSession::Open(std::move(payload.Test), std::move(payload.Profile), true, {},
                                  false);
    } catch (const std::exception& e) {
        return Refuse(e, showMessages, kPlayerExitCannotRun);
    }
    return 0;
}

int RunTestPlayer(int argc, char** argv)
{
    TApplication app(argc, argv);
    PrepareApplicationUi();
    // Nobody could answer a message on a screen that is not shown.
    const bool showMessages = QGuiApplication::platformName() != "offscreen";
    // Held until the function returns, so the window outlives the event loop and is destroyed
    // before app.
    auto main = std::make_unique<TMainForm>();
    if (!main->Initialized())
        return kPlayerExitCannotRun;
    if (const int refused = StartTestPlayer(GetProgramFileName(), showMessages))
        return refused;
    app.exec();
    return ToxLocalTestSession::FinishedExitCode();
}
