// The graph canvases and GIF coders, lent from one pool per process:
// creating and destroying a 500 x 170 libgd canvas for every image costs a
// calloc per row and as many frees, and a coder holds about 150 KiB of
// tables. A thread needs either only while it draws, and most answers come
// from the image memo without drawing, so the pool keeps one of each, not
// one per thread that ever drew nor as many as were in use at once: with a
// worker per CPU, that is what keeps the web host's memory from growing
// with the CPUs and with bursts of images drawn side by side (those drawn
// beside the first make and free their own).
//
// Ownership: a CanvasLease borrows a canvas for one image and gives it back
// when it goes out of scope, whatever path the drawing takes; a canvas is
// lent in exactly the state gdImageCreate gives (every byte of the gdImage
// structure as it was right after creation, every pixel 0), so an image
// that stopped half way leaves nothing behind. A lease of another size gets
// a canvas of its own from gdImageCreate, destroyed with the lease. A
// CoderLease borrows a coder's room and makes a GIFContext on the given
// stream in it, for one image. What the pool keeps is freed when the
// library is unloaded.
// Threads: any thread may lease at once; one short lock guards each pool's
// list, and nothing lent is shared.
// Failure: get() is nullptr when there is no memory for a canvas or coder.
#ifndef STATGRAPH_GRAPHS_REUSED_CANVAS_H
#define STATGRAPH_GRAPHS_REUSED_CANVAS_H

#include <cstddef>
#include <ostream>

struct gdImageStruct;
class GIFContext;
struct PooledCanvas;

class CanvasLease {
public:
    CanvasLease(int width, int height);
    ~CanvasLease();
    CanvasLease(const CanvasLease&) = delete;
    CanvasLease& operator=(const CanvasLease&) = delete;

    gdImageStruct* get() const { return im_; }

private:
    PooledCanvas* pooled_ = nullptr;  // from the pool, or null for a canvas of the lease's own
    gdImageStruct* im_ = nullptr;
};

class CoderLease {
public:
    explicit CoderLease(std::ostream& out);
    ~CoderLease();
    CoderLease(const CoderLease&) = delete;
    CoderLease& operator=(const CoderLease&) = delete;

    GIFContext* get() const { return gif_; }

private:
    void* room_ = nullptr;
    GIFContext* gif_ = nullptr;
};

// What the pools hold, lent or not (for the tests and benchmarks).
struct DrawingPoolFigures {
    size_t canvases, coders;
};
DrawingPoolFigures drawingPoolFigures();

// With false, the pools keep nothing: what they hold is freed, and every
// lease makes its own canvas and coder and frees them after (how the
// benchmarks draw an image without anything kept from the one before).
// True, the default, brings the pools back.
void setDrawingPoolsKeep(bool keep);

#endif
