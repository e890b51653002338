#include "graphs/reused_canvas.h"

#include <gd.h>

#include <cstring>
#include <mutex>
#include <new>

#include "graphs/geometry.h"
#include "graphs/gif_writer.h"

namespace {

constexpr int WIDTH = IMAGE_WIDTH, HEIGHT = IMAGE_HEIGHT;

// The item not lent (at most one), so that giving one back never
// allocates. Item has `Item* next` and a static destroy().
template <typename Item>
class Pool {
public:
    ~Pool() { setKeep(false); }

    // An item not lent, or null when there is none.
    Item* take() {
        std::lock_guard<std::mutex> hold(lock_);
        Item* item = idle_;
        if (item) idle_ = item->next;
        return item;
    }

    // Kept for the next lease while none is idle; a second idle one (a
    // burst of images drawn side by side is over) is freed.
    void giveBack(Item* item) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (keep_ && !idle_) {
                item->next = nullptr;
                idle_ = item;
                return;
            }
        }
        destroyed(item);
    }

    void setKeep(bool keep) {
        Item* gone;
        {
            std::lock_guard<std::mutex> hold(lock_);
            keep_ = keep;
            gone = keep ? nullptr : idle_;
            if (!keep) idle_ = nullptr;
        }
        while (gone) {
            Item* item = gone;
            gone = item->next;
            destroyed(item);
        }
    }

    void made() {
        std::lock_guard<std::mutex> hold(lock_);
        ++count_;
    }
    void destroyed(Item* item) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            --count_;
        }
        Item::destroy(item);
    }
    size_t count() {
        std::lock_guard<std::mutex> hold(lock_);
        return count_;
    }

private:
    std::mutex lock_;
    bool keep_ = true;
    Item* idle_ = nullptr;
    size_t count_ = 0;  // lent or not
};

// The room of one GIFContext.
struct CoderRoom {
    CoderRoom* next;
    alignas(GIFContext) unsigned char bytes[sizeof(GIFContext)];

    static void destroy(CoderRoom* room) { delete room; }
};

Pool<CoderRoom>& coders() {
    static Pool<CoderRoom> pool;
    return pool;
}

}  // namespace

// A pooled canvas and a copy of its structure as gdImageCreate left it. The copy
// holds the same row pointers, so putting it back leaves the canvas owning
// exactly the rows it was created with.
struct PooledCanvas {
    PooledCanvas* next = nullptr;
    gdImageStruct* im = nullptr;
    gdImage fresh;

    static PooledCanvas* make() {
        PooledCanvas* p = new (std::nothrow) PooledCanvas;
        if (!p) return nullptr;
        p->im = gdImageCreate(WIDTH, HEIGHT);
        if (!p->im) {
            delete p;
            return nullptr;
        }
        std::memcpy(static_cast<void*>(&p->fresh), p->im, sizeof p->fresh);
        return p;
    }

    static void destroy(PooledCanvas* p) {
        gdImageDestroy(p->im);
        delete p;
    }

    // Back to the fresh state; false when the canvas changed its make-up
    // (a true-colour conversion, other rows) and is better made anew.
    bool reset() {
        if (im->pixels != fresh.pixels || im->tpixels || im->trueColor || im->sx != WIDTH || im->sy != HEIGHT)
            return false;
        // What libgd allocates while drawing and frees with the canvas.
        if (im->polyInts) gdFree(im->polyInts);
        if (im->style) gdFree(im->style);
        std::memcpy(static_cast<void*>(im), &fresh, sizeof fresh);
        unsigned char* const* const rows = fresh.pixels;
        for (int y = 0; y < HEIGHT; ++y) std::memset(rows[y], 0, WIDTH);
        return true;
    }
};

namespace {

Pool<PooledCanvas>& canvases() {
    static Pool<PooledCanvas> pool;
    return pool;
}

}  // namespace

CanvasLease::CanvasLease(int width, int height) {
    if (width == WIDTH && height == HEIGHT) {
        Pool<PooledCanvas>& pool = canvases();
        pooled_ = pool.take();
        if (pooled_ && !pooled_->reset()) {
            pool.destroyed(pooled_);
            pooled_ = nullptr;
        }
        if (!pooled_ && (pooled_ = PooledCanvas::make())) pool.made();
        if (pooled_) {
            im_ = pooled_->im;
            return;
        }
    }
    im_ = gdImageCreate(width, height);
}

CanvasLease::~CanvasLease() {
    if (pooled_)
        canvases().giveBack(pooled_);
    else if (im_)
        gdImageDestroy(im_);
}

CoderLease::CoderLease(std::ostream& out) {
    Pool<CoderRoom>& pool = coders();
    CoderRoom* room = pool.take();
    if (!room && (room = new (std::nothrow) CoderRoom)) pool.made();
    if (!room) return;
    room_ = room;
    gif_ = new (room->bytes) GIFContext(out);
}

CoderLease::~CoderLease() {
    if (!room_) return;
    gif_->~GIFContext();
    coders().giveBack(static_cast<CoderRoom*>(room_));
}

DrawingPoolFigures drawingPoolFigures() { return DrawingPoolFigures{canvases().count(), coders().count()}; }

void setDrawingPoolsKeep(bool keep) {
    canvases().setKeep(keep);
    coders().setKeep(keep);
}
