// Arbitrary bytes through the KV6 loader. A model that loads must have every voxel
// inside its size, and its meshes of both forms must have the counts the voxels say.
#include "log.h"
#include "model.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    log_set_quiet(1); // every refused input would log a line
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    KV6Model model {};
    model.scale = 0.1F;
    if (!kv6_load(&model, data, size))
        return model.voxel_count == 0 ? 0 : (std::abort(), 0);
    int faces = 0;
    for (const KV6Voxel& v : model.voxels) {
        if (v.x >= model.xsiz || v.y >= model.ysiz || v.z >= model.zsiz)
            std::abort();
        faces += __builtin_popcount(v.visfaces & 63);
    }
    if (kv6_mesh(&model, 0, 0).count != faces * 4 || kv6_mesh(&model, 2, 1).count != model.voxel_count)
        std::abort();
    return 0;
}
