// The graph canvas, kept per thread: creating and destroying a 500 x 170
// libgd canvas for every image costs a calloc per row and as many frees,
// so each thread keeps one and hands it out again in exactly the state
// gdImageCreate gives (every byte of the gdImage structure as it was right
// after creation, every pixel 0).
//
// Ownership: a CanvasLease borrows the thread's canvas for one image and
// gives it back when it goes out of scope, whatever path the drawing takes;
// the canvas is reset when it is next lent, so an image that stopped half
// way leaves nothing behind. The thread's canvas is destroyed at thread
// exit. A lease of another size, or while the thread's canvas is lent,
// gets a canvas of its own from gdImageCreate, destroyed with the lease.
// Threads: one canvas per thread; nothing is shared.
// Failure: get() is nullptr when libgd cannot allocate the canvas.
#ifndef STATGRAPH_GRAPHS_REUSED_CANVAS_H
#define STATGRAPH_GRAPHS_REUSED_CANVAS_H

struct gdImageStruct;

class CanvasLease {
public:
    CanvasLease(int width, int height);
    ~CanvasLease();
    CanvasLease(const CanvasLease&) = delete;
    CanvasLease& operator=(const CanvasLease&) = delete;

    gdImageStruct* get() const { return im_; }

private:
    gdImageStruct* im_ = nullptr;
    bool own_ = false;   // a canvas of the lease's own, not the thread's
};

#endif
