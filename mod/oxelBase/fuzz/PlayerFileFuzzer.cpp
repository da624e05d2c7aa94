// libFuzzer target of the player's reader of its own file: the input is the file's tail after
// a small program, with a digest made right (the first input byte says whether) so the
// fuzzer reaches the unpacking and the bags. Every input is read or refused with
// EPlayerDamaged; nothing else may escape.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/PlayerExecutable.h"
#include "mod/oxelBase/TestProfiles.h"
#include "tech/core/ProcessUtils.h"
#include "tech/core/Streams.h"
#include "tech/crypt/SecUtils.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    InitLinkedModules();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::string file(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1)
        file += DigestString(haRipeMD160, file);
    TFastStringStream stream(file);
    try {
        // A small cap, so that bombs are refused quickly.
        TPlayerPayload payload = ReadPlayerFile(stream, 1 << 20);
        if (!payload.Test || !payload.Profile)
            std::abort();
    } catch (const EPlayerDamaged&) {
        return 0;
    }
    return 0;
}
