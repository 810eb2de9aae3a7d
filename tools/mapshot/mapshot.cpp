// mapshot: renders a .vxl map with the game's own renderer, after every chunk is
// meshed and uploaded, from a given camera, and writes the picture as a PNG.
//
//   mapshot --map m.vxl --out shot.png --pos x y z --angles yaw pitch
//           [--size WxH] [--ao] [--displaylist] [--smooth-fog]
//
// yaw and pitch are the camera's rot_x and rot_y in radians (pitch from straight
// up). The window is invisible but otherwise opened as the game opens its own.
#include "camera.h"
#include "chunk.h"
#include "config.h"
#include "file.h"
#include "frame.h"
#include "log.h"
#include "main.h"
#include "map.h"
#include "render_list.h"
#include "texture.h"
#include "window.h"

#include <GL/glew.h>
#include <lodepng.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A 512 x 512 x 64 map needs far less; anything larger is not a map.
constexpr size_t MAP_FILE_MAX = 64U << 20;
// Caps both sides, so each of the two RGBA buffers in write_png holds at most 4096 * 4096 * 4
// bytes, which is 64 MiB.
constexpr int SIZE_MAX_SIDE = 4096;
constexpr double BUILD_TIMEOUT_SECONDS = 120;

// The preset position and angles never reach the camera: parse succeeds only once have_pos and
// have_angles are set. The size is truly optional.
struct Options {
    const char* map = nullptr;
    const char* out = nullptr;
    float pos[3] = {256, 60, 256};
    float angles[2] = {2.04F, 1.79F};
    int width = 320;
    int height = 240;
    bool ao = false;
    bool displaylist = false;
    bool smooth_fog = false;
    bool have_pos = false;
    bool have_angles = false;
};

void usage() {
    std::fprintf(stderr, "usage: mapshot --map m.vxl --out shot.png --pos x y z --angles yaw pitch\n"
                         "               [--size WxH] [--ao] [--displaylist] [--smooth-fog]\n");
}

// The whole text must be one number: strtof has to stop at the terminator, so "1.5x" and an empty
// text fail. The self-comparison is false only for NaN. On failure *out keeps its old value.
bool parse_float(const char* text, float* out) {
    char* end = nullptr;
    float value = std::strtof(text, &end);
    if (end == text || *end != '\0' || !(value == value))
        return false;
    *out = value;
    return true;
}

// Walks the arguments once, stepping i past each value it takes. A repeated option overwrites the
// earlier one. An unknown option, or one with too few values after it, falls through to the last
// branch and fails.
bool parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        // True when n values follow argument i: with argc 4 and i 2, need(1) holds and need(2)
        // does not.
        auto need = [&](int n) { return i + n < argc; };
        if (!std::strcmp(a, "--map") && need(1)) {
            o->map = argv[++i];
        } else if (!std::strcmp(a, "--out") && need(1)) {
            o->out = argv[++i];
        } else if (!std::strcmp(a, "--pos") && need(3)) {
            for (float& p : o->pos)
                if (!parse_float(argv[++i], &p))
                    return false;
            o->have_pos = true;
        } else if (!std::strcmp(a, "--angles") && need(2)) {
            for (float& p : o->angles)
                if (!parse_float(argv[++i], &p))
                    return false;
            o->have_angles = true;
        } else if (!std::strcmp(a, "--size") && need(1)) {
            int w = 0, h = 0;
            // Catches text after the height: "320x240" converts two fields and passes, "320x240a"
            // converts three and is refused.
            char tail = 0;
            if (std::sscanf(argv[++i], "%dx%d%c", &w, &h, &tail) != 2 || w < 1 || h < 1 || w > SIZE_MAX_SIDE ||
                h > SIZE_MAX_SIDE)
                return false;
            o->width = w;
            o->height = h;
        } else if (!std::strcmp(a, "--ao")) {
            o->ao = true;
        } else if (!std::strcmp(a, "--displaylist")) {
            o->displaylist = true;
        } else if (!std::strcmp(a, "--smooth-fog")) {
            o->smooth_fog = true;
        } else {
            return false;
        }
    }
    return o->map && o->out && o->have_pos && o->have_angles;
}

// Needs the GL context that drew the frame, with a framebuffer of at least this size.
bool write_png(const char* path, int width, int height) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    // Rows must arrive without padding, because the copy below steps by exactly width * 4 bytes.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    // OpenGL rows run bottom-up, PNG rows top-down; the picture is opaque.
    std::vector<uint8_t> image(pixels.size());
    size_t row = static_cast<size_t>(width) * 4;
    // Output row 0 takes input row height - 1, and so on down.
    for (int y = 0; y < height; y++)
        std::memcpy(image.data() + y * row, pixels.data() + (height - 1 - y) * row, row);
    for (size_t i = 3; i < image.size(); i += 4)
        image[i] = 255;
    unsigned error = lodepng_encode32_file(path, image.data(), width, height);
    if (error) {
        log_error("could not write '%s': %s", path, lodepng_error_text(error));
        return false;
    }
    return true;
}

} // namespace

// Exits with 2 for bad arguments, 1 for a failed run and 0 once the picture is written.
int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, &o)) {
        usage();
        return 2;
    }
    log_set_level(LOG_INFO);
    // Defaults come first, so that the command line's values below are not overwritten by them.
    config_defaults(&settings);
    settings.window_width = o.width;
    settings.window_height = o.height;
    settings.ambient_occlusion = o.ao ? 1 : 0;
    settings.force_displaylist = o.displaylist ? 1 : 0;
    settings.smooth_fog = o.smooth_fog ? 1 : 0;
    settings.multisamples = 0;

    // Read before the window opens, so a wrong path fails without creating a GL context.
    auto data = file_read(o.map, MAP_FILE_MAX);
    if (!data) {
        log_error("could not read map '%s' (missing or larger than %zu bytes)", o.map, MAP_FILE_MAX);
        return 1;
    }
    if (!display_init_offscreen("mapshot"))
        return 1;
    chunk_init();
    if (!map_vxl_load(reinterpret_cast<const uint8_t*>(data->data()), data->size()))
        log_warn("map '%s' is damaged; drawing what was read", o.map);
    chunk_rebuild_all();

    camera.mode = CAMERA_MODE_SPECTATOR;
    camera.x = o.pos[0];
    camera.y = o.pos[1];
    camera.z = o.pos[2];
    camera.rot_x = o.angles[0];
    camera.rot_y = o.angles[1];
    camera_overflow_adjust();

    // A timeout ends the run before anything is drawn, so a half-meshed map never becomes a
    // picture.
    if (!chunk_build_all(BUILD_TIMEOUT_SECONDS)) {
        log_error("chunks were not all built in time");
        return 1;
    }
    display_frame();
    // Waits until the GL has carried out the drawing before the pixels are read.
    glFinish();
    bool written = write_png(o.out, o.width, o.height);
    // Fails the run even though the PNG is already on disk, so a script sees the threading error
    // in the exit code.
    if (render_thread_violations() > 0) {
        log_error("%i OpenGL calls were attempted off the render thread", render_thread_violations());
        return 1;
    }
    window_deinit();
    // write_png has already logged the reason; only the exit code is left to set.
    if (!written)
        return 1;
    log_info("wrote %s (%ix%i)", o.out, o.width, o.height);
    return 0;
}
