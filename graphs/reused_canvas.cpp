#include "graphs/reused_canvas.h"

#include <gd.h>

#include <cstring>

#include "graphs/geometry.h"

namespace {

// The thread's canvas and a copy of its structure as gdImageCreate left it.
// The copy holds the same row pointers, so putting it back leaves the
// canvas owning exactly the rows it was created with.
class ThreadCanvas {
public:
    ~ThreadCanvas() {
        if (im_) gdImageDestroy(im_);
    }

    // The canvas in its fresh state, or nullptr when it is lent already, is
    // of another size, or cannot be made.
    gdImageStruct* lend(int width, int height) {
        if (lent_ || width != WIDTH || height != HEIGHT) return nullptr;
        if (im_ && !reset()) {
            gdImageDestroy(im_);
            im_ = nullptr;
        }
        if (!im_) {
            im_ = gdImageCreate(WIDTH, HEIGHT);
            if (!im_) return nullptr;
            std::memcpy(static_cast<void*>(&fresh_), im_, sizeof fresh_);
        }
        lent_ = true;
        return im_;
    }

    void giveBack() { lent_ = false; }

private:
    static constexpr int WIDTH = IMAGE_WIDTH, HEIGHT = IMAGE_HEIGHT;

    // Back to the fresh state; false when the canvas changed its make-up
    // (a true-colour conversion, other rows) and is better made anew.
    bool reset() {
        if (im_->pixels != fresh_.pixels || im_->tpixels || im_->trueColor || im_->sx != WIDTH ||
            im_->sy != HEIGHT)
            return false;
        // What libgd allocates while drawing and frees with the canvas.
        if (im_->polyInts) gdFree(im_->polyInts);
        if (im_->style) gdFree(im_->style);
        std::memcpy(static_cast<void*>(im_), &fresh_, sizeof fresh_);
        unsigned char* const* const rows = fresh_.pixels;
        for (int y = 0; y < HEIGHT; ++y) std::memset(rows[y], 0, WIDTH);
        return true;
    }

    gdImageStruct* im_ = nullptr;
    gdImage fresh_;
    bool lent_ = false;
};

thread_local ThreadCanvas threadCanvas;

}  // namespace

CanvasLease::CanvasLease(int width, int height) {
    im_ = threadCanvas.lend(width, height);
    if (!im_) {
        im_ = gdImageCreate(width, height);
        own_ = true;
    }
}

CanvasLease::~CanvasLease() {
    if (own_) {
        if (im_) gdImageDestroy(im_);
    } else {
        threadCanvas.giveBack();
    }
}
