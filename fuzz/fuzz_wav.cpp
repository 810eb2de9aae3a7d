// Arbitrary bytes through the WAV decoder: it must refuse or decode without
// reading past the bytes, and what it decodes is mono at a rate it accepts.
#include "log.h"
#include "sound.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        log_set_quiet(1);
        return true;
    }();
    (void)quiet;
    // An exact-size copy, so that the sanitizer sees any read past the end.
    std::vector<uint8_t> bytes(data, data + size);
    std::optional<SoundSamples> decoded = sound_decode_wav(bytes, "fuzz.wav");
    if (decoded && (decoded->samples.empty() || decoded->rate < 1000 || decoded->rate > 192000))
        std::abort();
    return 0;
}
