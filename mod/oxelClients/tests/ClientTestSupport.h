#pragma once
// Helpers shared by the clients' tests here and those against a running kernel in server/.

#include <cstdint>
#include <string>

#include "tech/core/Streams.h"
#include "lib/zlib/ZlibStreams.h"

// The text deflated as the file system sends a compressed file.
inline std::string Compressed(const std::string& text)
{
    TFastMemoryStream out;
    {
        TCompressionStream deflate(clDefault, out, false, false);
        deflate.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
        deflate.Finish();
    }
    return out.ToString();
}
