// The message wire decoder on arbitrary bytes: it must reject or decode,
// never read past the buffer, and a decoded message must encode back to the
// very bytes it came from, which decode to the same message.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vorn::message m;
    std::string error;
    if (!vorn::wire::decodeFrame(data, size, m, error)) return 0;
    std::string again;
    if (!vorn::wire::encode(m, again)) abort();
    // The form is canonical: a frame that decodes is the message's only
    // encoding.
    if (again != std::string(reinterpret_cast<const char*>(data), size)) abort();
    vorn::message back;
    if (!vorn::wire::decodeFrame(reinterpret_cast<const unsigned char*>(again.data()), again.size(), back, error))
        abort();
    if (back != m) abort();
    return 0;
}
