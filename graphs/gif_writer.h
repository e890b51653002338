// The GIF writer: MyBuf stages bytes for an output stream, GIFContext turns
// a finished libgd palette canvas into a GIF file through it.
//
// File layout (numbers little-endian), for a canvas of W x H with N colours
// and b the smallest of 1..8 bits with N <= 2^b:
//   "GIF87a" ("GIF89a" and a graphic control extension only for a canvas
//   with a transparent index) | W H, packed 0x80|(b-1)<<4|(b-1), background
//   0, aspect 0 | colour table of 2^b entries, unused ones black |
//   2C 0 0 W H 00 | minimum code size max(b, 2) | LZW data in sub-blocks of
//   at most 255 bytes | 00 3B.
// The pixels are coded row by row, never interlaced. A pixel index beyond
// the coded alphabet (2^minimum code size) is coded modulo it; the drawing
// code only sets allocated indices, so that never happens to our images.
//
// Ownership: the caller makes one GIFContext per image on the response's
// stream, calls gdImageGif once, and ends it. It holds the whole coding
// table, about 150 KiB, so it is not made on a stack: the drawing code
// borrows its room from a pool (CoderLease, reused_canvas.h), others make
// it with new. Its tables need no clearing: room that coded an image before
// codes the next one alike. The canvas stays the caller's.
// Threads: all coding state lives in the object; any number of images may
// be coded at once on different threads.
// Failure: stream errors are not examined after write; nothing throws.
#ifndef STATGRAPH_GRAPHS_GIF_WRITER_H
#define STATGRAPH_GRAPHS_GIF_WRITER_H

#include <cstddef>
#include <cstdint>
#include <ostream>

struct gdImageStruct;

// Staging buffer: at most 4095 bytes (of the 4096) are staged before they go
// to the stream in one ostream::write.
class MyBuf {
public:
    explicit MyBuf(std::ostream& stream);
    MyBuf(const MyBuf&) = delete;
    MyBuf& operator=(const MyBuf&) = delete;

    // One byte; flushes first when the buffer is full.
    void push(unsigned char byte);
    // A 16-bit value, low byte first; flushes first when fewer than two
    // bytes are free.
    void pushWord(unsigned int word);
    // n bytes (0 <= n <= 4095); flushes first when fewer than n are free.
    void pushBuff(const void* bytes, int n);
    // Writes the staged bytes to the stream and empties the buffer.
    void processWriting();

private:
    unsigned char data_[4096];
    std::ostream& stream_;
    unsigned char* position_;
    unsigned char* const start_;
    unsigned char* const limit_;  // start_ + 4095
};

class GIFContext {
public:
    explicit GIFContext(std::ostream& stream);
    GIFContext(const GIFContext&) = delete;
    GIFContext& operator=(const GIFContext&) = delete;

    // Writes the whole GIF file of the canvas and flushes, so every byte has
    // reached the stream on return.
    void gdImageGif(gdImageStruct* im);

private:
    // Largest code of the 12-bit code stream; the direct-indexed table
    // holds 4096 prefixes x 8 pixel values (palettes of up to 8 colours, all
    // our graphs); larger palettes use the hashed table instead.
    static constexpr int MAX_CODES = 4096;
    static constexpr int DIRECT_BITS = 3;
    static constexpr int HASH_SIZE = 8192;
    // Room for the run chains (see codeDirect). A chain starts with room for
    // four codes and moves to twice as much each time it is full; one that
    // ends with n codes took 4 when n <= 4, else 4 + 8 + ... + 2^k < 2^(k+1)
    // < 4n entries, and all chains together hold at most 4096 codes.
    static constexpr int CHAIN_ROOM = 4 * MAX_CODES;
    // Packed code bytes are staged here and leave in sub-blocks of 255.
    static constexpr size_t PACKED_SIZE = 16 * 255;
    // Rows are cut into runs of equal pixels this many pixels at a time.
    static constexpr int RUN_CHUNK = 512;

    // The code stream: codes packed least significant bit first into
    // `bits` (`count` of them in use), whole 32-bit words staged in packed_
    // at `out`; the code width grows as a decoder's does, by the table
    // counter `next`. In the object rather than in registers: the coders'
    // loops need those for their own state.
    struct CodeStream {
        unsigned char* out;
        int minBits;
        unsigned int clear;
        unsigned int next;
        int codeBits;
        unsigned int limit;  // 1 << codeBits
        std::uint64_t bits;
        int count;
    };

    // Starts the stream with a clear code.
    void startCodes(int minCodeSize);
    void put(unsigned int code);
    // After a code was sent: takes the next table entry, widening codes
    // when it no longer fits. False when the table is full.
    bool grow();
    // Sends a clear code and starts the table afresh.
    void restart();
    // The end code and the last bits. A decoder counts a table entry for
    // the last code as for every other one and may widen its codes before
    // it reads the end code, so the count goes on here too.
    void finish(bool sentCodes);

    void writeHead(gdImageStruct* im, int bits);
    template <int MinCodeSize>
    void codeDirect(gdImageStruct* im);
    // The direct table and the chains after a clear code: the roots' rows
    // emptied, each root its own one-entry chain.
    template <int MinCodeSize>
    void resetDirect();
    // Makes `code` a chain of one entry, itself.
    void newChain(unsigned int code);
    // Moves the chain of h, which is full, to new room in chain_ (four
    // entries, or twice its length); false when chain_ lacks the room.
    bool moveChain(unsigned int h);
    void codeHashed(gdImageStruct* im);
    // Hands the complete 255-byte sub-blocks of the first `length` packed
    // bytes to the buffer (with `all`, the short last one too), keeps the
    // rest at the start, and returns its length.
    size_t writeBlocks(size_t length, bool all);

    int width_ = 0;
    int height_ = 0;
    int minCodeSize_ = 0;
    CodeStream codes_ = {};
    unsigned char packed_[PACKED_SIZE + 16];
    // Coding tables; only the entries in use are ever initialised.
    union {
        std::uint16_t direct[MAX_CODES << DIRECT_BITS];
        struct {
            std::uint32_t key[HASH_SIZE];  // (prefix << 8 | pixel) + 1; 0 = free
            std::uint16_t code[HASH_SIZE];
        } hashed;
    } table_;
    // Run chains, by the code h that heads one (a root, or a code whose
    // string ends in one pixel p after another one): h, h + p, h + pp, ...
    // at chainBase_[h], chainLength_[h] of them, room for chainRoom_[h].
    // chainUsed_ entries of chain_ are handed out.
    const std::uint16_t* chainBase_[MAX_CODES];
    std::uint16_t chainLength_[MAX_CODES];
    std::uint16_t chainRoom_[MAX_CODES];
    std::uint16_t chain_[CHAIN_ROOM];
    unsigned int chainUsed_ = 0;
    // The pixels being coded (see codeDirect).
    unsigned char line_[RUN_CHUNK + 32];
    MyBuf buf_;
};

#endif
