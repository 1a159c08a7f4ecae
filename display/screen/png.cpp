// Palette indices as a PNG in the EGA colours, through libpng: the kitty
// terminal's pictures and the thumbnails.
#include "display/screen/png.h"

#include <png.h>

#include <cstring>

#include "display/screen/screen.h"

bool encode_png(const uint8_t* pixels, int width, int height, std::string* out)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB_COLORMAP;
    image.colormap_entries = 16;
    uint8_t colours[16 * 3];
    for (int i = 0; i < 16; ++i) {
        colours[i * 3] = static_cast<uint8_t>(ega_palette[i] >> 16);
        colours[i * 3 + 1] = static_cast<uint8_t>(ega_palette[i] >> 8);
        colours[i * 3 + 2] = static_cast<uint8_t>(ega_palette[i]);
    }
    // The indices must be within the map: the screen's are 0 to 15. One
    // compression into room for the largest PNG there can be, not one to
    // learn the size and another to write.
    png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
    const size_t start = out->size();
    out->resize(start + size);
    if (png_image_write_to_memory(&image, &(*out)[start], &size, 0, pixels, width, colours) == 0) {
        png_image_free(&image);
        out->resize(start);
        return false;
    }
    out->resize(start + size);
    return true;
}
