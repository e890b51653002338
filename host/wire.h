// Wire form of a vorn::message, for the statistics service's Unix socket.
//
// Frame: a 4-byte little-endian body length L, then L bytes of body. The body
// is a 4-byte field count, then that many fields. A field is its 4-byte raw
// key, then a payload whose shape the key's tag gives:
//
//   u32            4 bytes
//   u64            8 bytes
//   string         4-byte length, then the bytes
//   u32 array      4-byte count, then count x 4 bytes
//   u64 array      4-byte count, then count x 8 bytes
//   string array   4-byte count, then count strings as above
//
// All numbers are little-endian. The decoder checks every length against the
// bytes that are there before it reads or allocates, caps the frame at
// MAX_FRAME_BYTES and the field count at MAX_FIELDS, rejects unknown tags,
// repeated keys and trailing bytes, and reports the first fault in `error`.
// It never reads past the buffer it is given. Encoding then decoding gives
// the same message back, fields in the same order.
#ifndef STATGRAPH_HOST_WIRE_H
#define STATGRAPH_HOST_WIRE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/message.h"

namespace vorn::wire {

constexpr size_t MAX_FRAME_BYTES = 16u * 1024u * 1024u;
constexpr unsigned int MAX_FIELDS = 4096;
constexpr size_t HEADER_BYTES = 4;

// Appends the frame of `msg` (header included) to `out`. False, with nothing
// appended, when the body would exceed MAX_FRAME_BYTES or MAX_FIELDS.
bool encode(const message& msg, std::string& out);

// Body length announced by a frame header (4 bytes at `data`).
uint32_t frameLength(const unsigned char* data);

// Decodes one frame body of `size` bytes (without the header). On failure
// returns false, leaves `out` empty and says why in `error`.
bool decodeBody(const unsigned char* data, size_t size, message& out, std::string& error);

// Decodes a whole frame, header included; `size` must be exactly the frame.
bool decodeFrame(const unsigned char* data, size_t size, message& out, std::string& error);

// Blocking helpers on a file descriptor (stream socket). readFrame returns
// false on end of stream, a read error, an oversized header or a bad body,
// with the reason in `error` ("" for a clean end of stream before a header).
bool writeFrame(int fd, const message& msg, std::string& error);
// Writes all n bytes to fd, resuming after EINTR and short writes; false on
// a write error (errno says which).
bool writeAll(int fd, const char* p, size_t n);
bool readFrame(int fd, message& out, std::string& error);

}  // namespace vorn::wire

#endif
