/*
 * Feeds GIF bytes from memory to giflib and copies the screen size, global palette and first image
 * into a plain struct. The result is ok only if that image is not interlaced and covers the whole
 * screen; otherwise error says why.
 */
#include "gif_decode.h"

#include <gif_lib.h>

#include <cstring>

namespace {
struct Source {
    const std::string* bytes;
    size_t pos;
};
// giflib calls this for more input and takes the count returned. Near the end it gets fewer bytes
// than it asked for, which it treats as a read error.
int readBytes(GifFileType* gif, GifByteType* to, int n) {
    Source* s = static_cast<Source*>(gif->UserData);
    size_t left = s->bytes->size() - s->pos;
    size_t take = std::min(left, size_t(n));
    memcpy(to, s->bytes->data() + s->pos, take);
    s->pos += take;
    return int(take);
}
}  // namespace

DecodedGif decodeGif(const std::string& bytes) {
    DecodedGif d;
    if (bytes.size() >= 6) d.version = bytes.substr(0, 6);
    Source src{&bytes, 0};
    int err = 0;
    GifFileType* gif = DGifOpen(&src, readBytes, &err);
    if (!gif) {
        d.error = GifErrorString(err);
        return d;
    }
    if (DGifSlurp(gif) != GIF_OK) {
        d.error = GifErrorString(gif->Error);
        DGifCloseFile(gif, &err);
        return d;
    }
    d.width = gif->SWidth;
    d.height = gif->SHeight;
    if (gif->SColorMap)
        for (int i = 0; i < gif->SColorMap->ColorCount; ++i) {
            const GifColorType& c = gif->SColorMap->Colors[i];
            d.palette.push_back({c.Red, c.Green, c.Blue});
        }
    if (gif->ImageCount < 1) {
        d.error = "no image";
    } else {
        const SavedImage& img = gif->SavedImages[0];
        if (img.ImageDesc.Left != 0 || img.ImageDesc.Top != 0 || img.ImageDesc.Width != d.width ||
            img.ImageDesc.Height != d.height || img.ImageDesc.Interlace) {
            d.error = "image does not cover the screen";
        } else {
            // The size check above makes this length equal to the raster's, at one byte per pixel.
            d.pixels.assign(img.RasterBits, img.RasterBits + size_t(d.width) * size_t(d.height));
            d.ok = true;
        }
    }
    DGifCloseFile(gif, &err);
    return d;
}
