// The message wire decoder on arbitrary bytes: it must reject or decode,
// never read past the buffer, and a decoded message must encode back to a
// frame that decodes to the same message.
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
    vorn::message back;
    if (!vorn::wire::decodeFrame(reinterpret_cast<const unsigned char*>(again.data()), again.size(), back, error))
        abort();
    if (back != m) abort();
    return 0;
}
