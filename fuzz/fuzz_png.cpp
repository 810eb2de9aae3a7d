// Arbitrary bytes through the PNG path of the interface textures: the size check
// and the decoder. A decoded image must have the size it reports within the cap.
#include "texture.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t* pixels = nullptr;
    unsigned width = 0, height = 0;
    unsigned error = texture_decode_png(data, size, &pixels, &width, &height);
    if (error) {
        if (pixels)
            std::abort();
        return 0;
    }
    if (!pixels || width == 0 || height == 0 || width > TEXTURE_MAX_SIDE || height > TEXTURE_MAX_SIDE)
        std::abort();
    // Touch the last pixel: the buffer must hold width x height RGBA.
    volatile uint8_t last = pixels[(static_cast<size_t>(width) * height - 1) * 4 + 3];
    (void)last;
    std::free(pixels);
    return 0;
}
