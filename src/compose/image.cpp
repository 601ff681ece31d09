#include "compose/image.h"

#include <cstring>

#include "common/frame.h"
#include "compose/pixels.h"

Image g_image = {};

// Makes the image's memory device context and its top-down 32-bit DIB section. Both failures
// are silent: the caller ends the program.
bool ImageCreate(Image& image, int width, int height)
{
    image.width = width;
    image.height = height;
    image.pitch = width * BGRA_BYTES;
    image.pPixels = nullptr;

    image.hdc = CreateCompatibleDC(nullptr);
    if (!image.hdc)
        return false;

    memset(&image.info, 0, sizeof(image.info));
    BITMAPINFOHEADER& header = image.info.bmiHeader;
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = width;
    header.biHeight = -height; // negative: row 0 is the top row and comes first in memory
    header.biPlanes = 1;
    header.biBitCount = 32;
    header.biCompression = BI_RGB;

    void* pBits = nullptr;
    image.hBitmap = CreateDIBSection(image.hdc, &image.info, DIB_RGB_COLORS, &pBits, nullptr, 0);
    if (!image.hBitmap) {
        ImageDestroy(image);
        return false;
    }
    image.pPixels = static_cast<uint8_t*>(pBits);

    // The program writes the pixels directly: GDI must have finished with the new bitmap first.
    GdiFlush();
    return true;
}

// Releases what is held, bitmap before device context, and returns the record to all zeros.
void ImageDestroy(Image& image)
{
    image.width = 0;
    image.height = 0;
    image.pitch = 0;
    if (image.hBitmap) {
        DeleteObject(image.hBitmap);
        image.hBitmap = nullptr;
    }
    if (image.hdc) {
        DeleteDC(image.hdc);
        image.hdc = nullptr;
    }
    memset(&image.info, 0, sizeof(image.info));
    image.pPixels = nullptr;
}

// Premultiplies the whole image in place, as one run when its rows are packed.
void ImagePreMultAlpha(Image& image)
{
    if (image.pitch == image.width * BGRA_BYTES) {
        PreMultiplyPixels(image.pPixels,
                          static_cast<size_t>(image.width) * static_cast<size_t>(image.height));
        return;
    }
    for (int y = 0; y < image.height; ++y)
        PreMultiplyPixels(image.pPixels + static_cast<ptrdiff_t>(y) * image.pitch,
                          static_cast<size_t>(image.width));
}
