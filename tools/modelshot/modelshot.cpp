// modelshot: renders a KV6 file with the game's model code to a PNG, seen from the
// front left and a little above, lit as in the open, on the sky colour.
//
//   modelshot <file.kv6> --out <png> [--form 0|1] [--size WxH] [--team 0|1|2] [--yaw degrees]
//
// --form picks the cubes (0) or the points (1) of voxlap_models; --team the colour
// variant (black voxels in the first team's blue, the second's green, or black).
#include "camera.h"
#include "config.h"
#include "file.h"
#include "frame.h"
#include "log.h"
#include "matrix.h"
#include "model.h"
#include "network.h"
#include "render_list.h"
#include "window.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int SIZE_MAX_SIDE = 4096;
// Both view angles are in degrees and are converted to radians where the camera is placed.
constexpr float VIEW_FOV = 40.0F;
constexpr float VIEW_PITCH = 20.0F;

// Only file and out have no usable default, and parse fails while either is still null.
struct Options {
    const char* file = nullptr;
    const char* out = nullptr;
    int form = 0;
    int width = 320;
    int height = 320;
    int team = 0;
    float yaw = 35.0F;
};

void usage() {
    std::fprintf(stderr, "usage: modelshot <file.kv6> --out <png> [--form 0|1] [--size WxH] [--team 0|1|2]"
                         " [--yaw degrees]\n");
}

// Accepts a whole decimal number within low and high, both included. The range is checked on the
// long before it is narrowed; a number too big for strtol comes back as the limit of long and
// fails that check. *out changes only on success.
bool parse_int(const char* text, int low, int high, int* out) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end || v < low || v > high)
        return false;
    *out = static_cast<int>(v);
    return true;
}

bool parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        // Each option here takes exactly one value, so one look ahead is enough. An option at the
        // very end fails in the last branch.
        bool more = i + 1 < argc;
        if (!std::strcmp(a, "--out") && more) {
            o->out = argv[++i];
        } else if (!std::strcmp(a, "--form") && more) {
            if (!parse_int(argv[++i], 0, 1, &o->form))
                return false;
        } else if (!std::strcmp(a, "--team") && more) {
            if (!parse_int(argv[++i], 0, 2, &o->team))
                return false;
        } else if (!std::strcmp(a, "--yaw") && more) {
            char* end = nullptr;
            o->yaw = std::strtof(argv[++i], &end);
            // strtof also accepts "nan" and "inf", which would spoil the camera position, so they
            // are refused here.
            if (*end || !std::isfinite(o->yaw))
                return false;
        } else if (!std::strcmp(a, "--size") && more) {
            int w = 0, h = 0;
            // Takes a character left after the height, which raises the count to three and makes
            // the size invalid.
            char tail = 0;
            if (std::sscanf(argv[++i], "%dx%d%c", &w, &h, &tail) != 2 || w < 1 || h < 1 || w > SIZE_MAX_SIDE ||
                h > SIZE_MAX_SIDE)
                return false;
            o->width = w;
            o->height = h;
        } else if (a[0] != '-' && !o->file) {
            // The first argument without a dash is the model. A second one finds file already set
            // and is refused.
            o->file = a;
        } else {
            return false;
        }
    }
    return o->file && o->out;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, &o)) {
        usage();
        return 2;
    }
    log_set_level(LOG_INFO);
    config_defaults(&settings);
    settings.window_width = o.width;
    settings.window_height = o.height;
    settings.voxlap_models = o.form;
    settings.multisamples = 0;
    // No server supplies teams here, so fixed colours are set for the team variants.
    gamestate.teams[0] = {"Blue", 20, 60, 220};
    gamestate.teams[1] = {"Green", 40, 180, 20};

    auto data = file_read(o.file, KV6_FILE_MAX);
    if (!data) {
        log_error("could not read '%s' (missing or larger than %zu bytes)", o.file, KV6_FILE_MAX);
        return 1;
    }
    KV6Model model {};
    model.scale = 1.0F;
    // Loaded before the window opens, so a damaged file ends the run without a GL context.
    if (!kv6_load(&model, reinterpret_cast<const uint8_t*>(data->data()), data->size()))
        return 1;
    if (!window_init_offscreen(o.width, o.height, "modelshot"))
        return 1;
    // Comes after the window, since GL set-up needs a current context.
    display_init();

    // Fit the model's box: the camera looks at its centre from far enough away.
    AABB box = kv6_corner_box(&model);
    float centre[3] = {(box.min_x + box.max_x) / 2, (box.min_y + box.max_y) / 2, (box.min_z + box.max_z) / 2};
    // Half the box's space diagonal, the radius of a sphere around it that fits from every yaw. A
    // box of 8 x 8 x 4 has a diagonal of 12 and a radius of 6.
    float radius = 0.5F * std::sqrt((box.max_x - box.min_x) * (box.max_x - box.min_x) +
                                    (box.max_y - box.min_y) * (box.max_y - box.min_y) +
                                    (box.max_z - box.min_z) * (box.max_z - box.min_z));
    // A box with no extent would give distance 0 and put the camera on its own target, leaving no
    // view direction.
    radius = std::max(radius, 0.5F);
    // A sphere of radius r just touches a cone of half angle a at distance r / sin(a); the last
    // factor adds a 5% margin. Radius 6 with a half angle of 20 degrees gives about 17.5, then
    // 18.4.
    float distance = radius / std::sin(VIEW_FOV * 0.5F * static_cast<float>(M_PI) / 180.0F) * 1.05F;
    float yaw = o.yaw * static_cast<float>(M_PI) / 180.0F;
    float pitch = VIEW_PITCH * static_cast<float>(M_PI) / 180.0F;
    camera.fov = VIEW_FOV;
    camera.mode = CAMERA_MODE_SPECTATOR;
    // Yaw 0 puts the camera on the +z side of the centre and yaw 90 on the +x side. The pitch
    // lifts it by sin(20 degrees), about a third of the distance.
    camera.x = centre[0] + distance * std::cos(pitch) * std::sin(yaw);
    camera.y = centre[1] + distance * std::sin(pitch);
    camera.z = centre[2] + distance * std::cos(pitch) * std::cos(yaw);

    glClearColor(fog_color[0], fog_color[1], fog_color[2], 1.0F);
    glEnable(GL_DEPTH_TEST);
    matrix_select(matrix_projection);
    matrix_identity();
    // The far plane scales with the distance, so large models are not cut off behind.
    matrix_perspective(camera_fov(), static_cast<float>(o.width) / o.height, 0.05F, distance * 4.0F);
    matrix_upload_p();
    matrix_select(matrix_view);
    matrix_identity();
    matrix_lookAt(camera.x, camera.y, camera.z, centre[0], centre[1], centre[2], 0, 1, 0);
    matrix_select(matrix_model);
    matrix_identity();
    matrix_upload();
    const float light[4] = {0.0F, -1.0F, 1.0F, 0.0F};
    // The GL transforms a light position by the modelview matrix current at this call, so it
    // follows the matrix upload. The fourth component of 0 makes it a direction, not a point.
    glLightfv(GL_LIGHT0, GL_POSITION, light);
    kv6_set_light(-1, -1, -1);

    // The cube form draws from the second call on; both forms draw here.
    for (int pass = 0; pass < 2; pass++) {
        // Each pass starts from a cleared picture and depth buffer, so only the last one shows.
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        kv6_render(&model, static_cast<uint8_t>(o.team));
    }
    glFinish();
    // Must come before window_deinit, as the pixels are still in the window's framebuffer.
    int written = window_save_png(o.out, o.width, o.height);
    window_deinit();
    if (!written)
        return 1;
    log_info("wrote %s (%ix%i, %i voxels)", o.out, o.width, o.height, model.voxel_count);
    return 0;
}
