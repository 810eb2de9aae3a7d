#pragma once
// Test helper: the game's sounds on OpenAL Soft's null output, loaded once per
// process from the run folder; and what the channels are playing.
#include "config.h"
#include "sound.h"

#include <AL/al.h>

#include <cstdlib>
#include <unistd.h>
#include <vector>

inline bool null_sound_start() {
    static const bool started = [] {
        setenv("ALSOFT_DRIVERS", "null", 1);
        if (chdir(BRICKFRONT_RUN_DIR) != 0)
            return false;
        config_defaults(&settings);
        sound_init();
        return sound_enabled == 1;
    }();
    return started;
}

// The buffers of every used channel, in channel order.
inline std::vector<ALuint> playing_buffers() {
    std::vector<ALuint> out;
    for (int i = 0; i < SOUND_CHANNELS; i++) {
        const SoundSource* s = sound_channel(i);
        if (!s->active)
            continue;
        ALint buffer = 0;
        alGetSourcei(s->openal_handle, AL_BUFFER, &buffer);
        out.push_back(static_cast<ALuint>(buffer));
    }
    return out;
}

inline int count_playing(const Sound& sound) {
    int n = 0;
    for (ALuint b : playing_buffers())
        n += b == sound.openal_buffer;
    return n;
}
