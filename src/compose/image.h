#pragma once

#include <windows.h>

#include <cstdint>

// A top-down 32-bit DIB section with its own memory device context: the bitmap that
// UpdateLayeredWindow takes its premultiplied pixels from. The bitmap is not kept selected into
// hdc; the present selects it for its own length only.
struct Image {
    int width;
    int height;
    int pitch;
    HDC hdc;
    HBITMAP hBitmap;
    BITMAPINFO info;
    uint8_t* pPixels;
};

extern Image g_image;

bool ImageCreate(Image& image, int width, int height);
void ImageDestroy(Image& image);
void ImagePreMultAlpha(Image& image);
