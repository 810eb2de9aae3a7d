#include "flags.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "file.h"
#include "texture.h"
#include "output.h"

#include "log.h"

namespace {


// Codes the package has no picture for but whose flag is another code's.
struct Alias {
    const char* code;
    const char* file;
};
constexpr Alias ALIASES[] = {{"FX", "fr"}, {"BL", "fr"}, {"MF", "fr"}, {"TP", "tl"}, {"YU", "cs"}};

constexpr Rgba WHITE = {255, 255, 255, 255}, RED = {206, 17, 38, 255};

// Flags drawn here for codes with neither a picture nor an alias.
bool draw_own(Image& flag, const std::string& code) {
    if (code == "JE") {  // red saltire on white
        image_rect(flag, 0, 0, 15, 10, WHITE);
        image_line(flag, 0, 0, 16, 11, 1.6f, RED);
        image_line(flag, 16, 0, 0, 11, 1.6f, RED);
        return true;
    }
    if (code == "GG") {  // red cross with a gold cross inside, on white
        image_rect(flag, 0, 0, 15, 10, WHITE);
        image_rect(flag, 0, 4, 15, 6, RED);
        image_rect(flag, 6, 0, 9, 10, RED);
        image_rect(flag, 1, 5, 14, 5, {250, 210, 40, 255});
        image_rect(flag, 7, 1, 8, 9, {250, 210, 40, 255});
        return true;
    }
    if (code == "AQ") {  // white land on blue
        image_rect(flag, 0, 0, 15, 10, {40, 90, 180, 255});
        image_disc(flag, 8, 5.5f, 3.2f, WHITE);
        image_disc(flag, 6, 4.5f, 2.0f, WHITE);
        return true;
    }
    return false;
}

// Local network: a small screen with a cable, on dark grey.
Image lan_flag() {
    Image flag = image_make(16, 11, {52, 58, 66, 255});
    image_frame(flag, 0, 0, 15, 10, {120, 128, 140, 255});
    image_rect(flag, 4, 2, 11, 6, {150, 210, 255, 255});
    image_rect(flag, 7, 7, 8, 7, {200, 200, 200, 255});
    image_rect(flag, 3, 8, 12, 8, {200, 200, 200, 255});
    image_rect(flag, 3, 8, 3, 9, {200, 200, 200, 255});
    image_rect(flag, 12, 8, 12, 9, {200, 200, 200, 255});
    return flag;
}

// Unknown country: a grey flag with a question mark.
Image fallback_flag() {
    Image flag = image_make(16, 11, {150, 150, 150, 255});
    image_frame(flag, 0, 0, 15, 10, {96, 96, 96, 255});
    image_rect(flag, 6, 2, 9, 2, WHITE);
    image_rect(flag, 9, 3, 9, 4, WHITE);
    image_rect(flag, 7, 5, 8, 5, WHITE);
    image_rect(flag, 7, 6, 7, 6, WHITE);
    image_rect(flag, 7, 8, 7, 8, WHITE);
    return flag;
}

std::string lower(const std::string& s) {
    std::string out = s;
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Loads a flag of at most 16 x 12 pixels (a few of the package's are narrower or one
// row taller); anything larger is refused so that it cannot spill into the next cells.
bool load_flag(Image& flag, const std::string& path) {
    Image loaded;
    if (!image_load_png(loaded, path)) return false;
    if (loaded.width > 16 || loaded.height > FLAG_CELL_H) {
        log_warn("flag %s is %dx%d, larger than 16x12", path.c_str(), loaded.width, loaded.height);
        return false;
    }
    flag = loaded;
    return true;
}

// Flags sit centred with a transparent column on each side and, when they leave room,
// a transparent top row, so that linear filtering at the cell edges never picks up
// the next flag.
void place(Image& atlas, const Image& flag, int x, int y) {
    image_blit(atlas, flag, x + (FLAG_CELL_W - flag.width) / 2, y + (flag.height < FLAG_CELL_H ? 1 : 0));
}

}  // namespace

std::span<const char* const, FLAG_COUNT> flags_codes() {
    // The game's own table, so that the atlas and its lookup never disagree.
    static_assert(FLAG_COUNT == TEXTURE_FLAG_COUNT);
    return std::span<const char* const, FLAG_COUNT>(texture_flag_codes, FLAG_COUNT);
}

Image flags_build(const std::string& flag_dir, int* missing) {
    Image atlas = image_make(FLAG_ATLAS_SIZE, FLAG_ATLAS_SIZE);
    Image fallback = fallback_flag();
    std::vector<Image> cells(FLAG_COUNT);
    std::vector<uint8_t> fell_back(FLAG_COUNT, 0);
    output_parallel(FLAG_COUNT, [&](size_t k) {
        std::string code = flags_codes()[k];
        std::string file = lower(code);
        for (const Alias& a : ALIASES)
            if (code == a.code) file = a.file;
        Image& flag = cells[k];
        flag = image_make(16, 11);
        if (code == "LAN") {
            flag = lan_flag();
        } else if (code == "XT") {
            flag = fallback;  // a placeholder code with no country behind it
        } else if (!draw_own(flag, code)) {
            std::string path = flag_dir + "/" + file + ".png";
            if (!file_exists(path.c_str()) || !load_flag(flag, path)) {
                flag = fallback;
                fell_back[k] = 1;
            }
        }
    });
    for (int k = 0; k < FLAG_COUNT; k++)
        place(atlas, cells[k], (k % FLAG_COLUMNS) * FLAG_CELL_W, (k / FLAG_COLUMNS) * FLAG_CELL_H);
    place(atlas, fallback, FLAG_FALLBACK_X, FLAG_FALLBACK_Y);
    if (missing) *missing = static_cast<int>(std::count(fell_back.begin(), fell_back.end(), 1));
    return atlas;
}
