// assetgen: writes the game's models, images and sounds into a run folder, or draws
// the contact sheet of all of them.
//   assetgen [--flags DIR] RUN_FOLDER
//   assetgen [--flags DIR] --sheet OUT.png
//   assetgen --icons FOLDER      (the desktop icon in every size)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "flags.h"
#include "icon.h"
#include "images.h"
#include "log.h"
#include "models.h"
#include "output.h"
#include "sheet.h"
#include "sounds.h"

namespace {

// Parses the command line into one of three modes and turns the outcome into an exit code: 0 for
// success, 1 for failed output, 2 for wrong usage. Icon mode finishes early. The other two build
// models, images, flags and sounds in parallel, then either write them to the run folder or
// combine them in memory into one sheet.
constexpr const char* DEFAULT_FLAGS = "/usr/share/flags/countries/16x11";

int usage() {
    std::fprintf(stderr, "usage: assetgen [--flags DIR] RUN_FOLDER\n       assetgen [--flags DIR] --sheet OUT.png\n"
                 "       assetgen --icons FOLDER\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string flags_dir = DEFAULT_FLAGS, sheet, root, icons;
    for (int i = 1; i < argc; i++) {
        // An option given last, without its value, fails the i + 1 test and ends in the '-' branch
        // as wrong usage, as does a second folder.
        if (!std::strcmp(argv[i], "--flags") && i + 1 < argc)
            flags_dir = argv[++i];
        else if (!std::strcmp(argv[i], "--sheet") && i + 1 < argc)
            sheet = argv[++i];
        else if (!std::strcmp(argv[i], "--icons") && i + 1 < argc)
            icons = argv[++i];
        else if (argv[i][0] == '-' || !root.empty())
            return usage();
        else
            root = argv[i];
    }
    log_set_level(LOG_INFO);
    if (!icons.empty()) {
        if (!sheet.empty() || !root.empty()) return usage();
        constexpr int count = sizeof ICON_SIZES / sizeof ICON_SIZES[0];
        return icon_write_all(icons) == count ? 0 : 1;
    }
    // Equal means both or neither were given; exactly one of sheet and run folder must be set.
    if (sheet.empty() == root.empty()) return usage();

    auto start = std::chrono::steady_clock::now();
    // The four kinds are independent: build (and write) them side by side.
    std::vector<VoxelModel> models;
    std::vector<NamedImage> images;
    std::vector<Sound> sounds;
    Image flags;
    int missing = 0;
    bool write = sheet.empty();
    // The folders must exist before the jobs start, since each job writes its own files into them.
    if (write && !output_make_folders(root)) {
        log_error("could not create the asset folders in %s", root.c_str());
        return 1;
    }
    // The one variable that several jobs update, hence atomic; every other result belongs to a
    // single job.
    std::atomic<int> written{0};
    output_parallel(4, [&](size_t job) {
        switch (job) {
            case 0:
                models = models_build();
                if (write) written += models_write(models, root.c_str());
                break;
            case 1:
                images = images_build();
                if (write) written += images_write(images, root.c_str());
                break;
            case 2:
                flags = flags_build(flags_dir, &missing);
                // The bool adds 1 for a saved atlas and 0 for a failed one.
                if (write) written += image_save_png(flags, root + "/png/ui/flags.png");
                break;
            default:
                sounds = sounds_build();
                if (write) written += sounds_write(sounds, root.c_str());
                break;
        }
    });
    if (missing) log_warn("%d flags drawn as the unknown-country flag", missing);
    if (!write) {
        Image picture = sheet_build(models, images, flags, sounds);
        return image_save_png(picture, sheet) ? 0 : 1;
    }
    // The extra 1 is the flag atlas: 10 models, 20 images and 5 sounds would expect 36 files.
    // Flags that fell back do not lower the count.
    int expected = static_cast<int>(models.size() + images.size() + 1 + sounds.size());
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (written != expected) {
        log_error("wrote %d of %d asset files", written.load(), expected);
        return 1;
    }
    log_info("wrote %d asset files to %s in %.0f ms", written.load(), root.c_str(), ms);
    return 0;
}
