/*
 * Loads WAV files into OpenAL buffers and plays them on a fixed set of channels, each holding at
 * most one OpenAL source. Loading runs from file bytes through a RIFF check and libsndfile to mono
 * 16-bit samples, which sound_load uploads. Playing takes a free channel, makes a source for it
 * and starts it; sound_update later moves sources attached to players and frees channels that have
 * stopped. The channel array and its free flags are shared by these steps and must change
 * together. sound_init has to succeed first: until then loading gives 0 and playing gives the
 * dummy source.
 */
#include "sound.h"

#include "camera.h"
#include "config.h"
#include "file.h"
#include "log.h"
#include "player.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <sndfile.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

// Set to 1 by sound_init once a context is current; the functions that load, play, update or set
// the volume check it before calling OpenAL.
int sound_enabled = 0;

Sound sound_footstep1, sound_footstep2, sound_footstep3, sound_footstep4;
Sound sound_wade1, sound_wade2, sound_wade3, sound_wade4;
Sound sound_jump, sound_land, sound_jump_water, sound_land_water;
Sound sound_explode, sound_explode_water, sound_grenade_bounce, sound_grenade_pin;
Sound sound_hurt_fall, sound_pickup, sound_horn;
Sound sound_rifle_shoot, sound_rifle_reload, sound_smg_shoot, sound_smg_reload;
Sound sound_shotgun_shoot, sound_shotgun_reload, sound_shotgun_cock;
Sound sound_hitground, sound_hitplayer, sound_build, sound_spade_woosh, sound_spade_whack;
Sound sound_death, sound_beep1, sound_beep2, sound_switch, sound_empty, sound_intro;
Sound sound_debris, sound_bounce, sound_impact, sound_hitmark;

namespace {

// OpenAL hears the world at this scale, distances included.
constexpr float SCALE = 0.6F;
constexpr float MIN_RANGE = 0.1F;
constexpr float LOCAL_MAX_DISTANCE = 2048.0F;
// Audio channels inside one WAV file, unrelated to SOUND_CHANNELS, the number of sounds that can
// play at once.
constexpr int MAX_CHANNELS = 16;
constexpr int MIN_RATE = 1000;
constexpr int MAX_RATE = 192000;
constexpr int MAX_SECONDS = 60;

// One row of the load table. The path is also the key that sound_find compares, so changing it
// changes both the file read and the name callers must pass.
struct SoundFile {
    Sound* sound;
    const char* path;
    float max_range;
};

// Loaded in this order.
const SoundFile SOUND_FILES[] = {
    {&sound_footstep1, "wav/footstep1.wav", 32},    {&sound_footstep2, "wav/footstep2.wav", 32},
    {&sound_footstep3, "wav/footstep3.wav", 32},    {&sound_footstep4, "wav/footstep4.wav", 32},
    {&sound_wade1, "wav/wade1.wav", 32},            {&sound_wade2, "wav/wade2.wav", 32},
    {&sound_wade3, "wav/wade3.wav", 32},            {&sound_wade4, "wav/wade4.wav", 32},
    {&sound_jump, "wav/jump.wav", 32},              {&sound_land, "wav/land.wav", 32},
    {&sound_jump_water, "wav/waterjump.wav", 32},   {&sound_land_water, "wav/waterland.wav", 32},
    {&sound_explode, "wav/explode.wav", 53},        {&sound_explode_water, "wav/waterexplode.wav", 53},
    {&sound_grenade_bounce, "wav/grenadebounce.wav", 48}, {&sound_grenade_pin, "wav/pin.wav", 48},
    {&sound_hurt_fall, "wav/fallhurt.wav", 32},     {&sound_pickup, "wav/pickup.wav", 1024},
    {&sound_horn, "wav/horn.wav", 1024},            {&sound_rifle_shoot, "wav/semishoot.wav", 96},
    {&sound_rifle_reload, "wav/semireload.wav", 16}, {&sound_smg_shoot, "wav/smgshoot.wav", 96},
    {&sound_smg_reload, "wav/smgreload.wav", 16},   {&sound_shotgun_shoot, "wav/shotgunshoot.wav", 96},
    {&sound_shotgun_reload, "wav/shotgunreload.wav", 16}, {&sound_shotgun_cock, "wav/cock.wav", 16},
    {&sound_hitground, "wav/hitground.wav", 32},    {&sound_hitplayer, "wav/hitplayer.wav", 32},
    {&sound_build, "wav/build.wav", 32},            {&sound_spade_woosh, "wav/woosh.wav", 32},
    {&sound_spade_whack, "wav/whack.wav", 32},      {&sound_death, "wav/death.wav", 24},
    {&sound_beep1, "wav/beep1.wav", 1024},          {&sound_beep2, "wav/beep2.wav", 1024},
    {&sound_switch, "wav/switch.wav", 1024},        {&sound_empty, "wav/empty.wav", 1024},
    {&sound_intro, "wav/intro.wav", 1024},          {&sound_debris, "wav/debris.wav", 53},
    {&sound_bounce, "wav/bounce.wav", 32},          {&sound_impact, "wav/impact.wav", 53},
    {&sound_hitmark, "wav/hitmark.wav", 1024},
};

// A slot in use owns its OpenAL source, and free_channel gives it back. The last field, stick_to,
// is the index of the player the sound follows, or -1 for none.
SoundSource channels[SOUND_CHANNELS];
// 1 when the channel is free.
std::array<uint8_t, SOUND_CHANNELS> sound_source_free = [] {
    // Filled with 1 because zeroed flags would mean that every channel is in use, even before
    // sound_init has run.
    std::array<uint8_t, SOUND_CHANNELS> all {};
    all.fill(1);
    return all;
}();
// Handed out when nothing is played, so callers can write to the result without a null check. It
// is reset at each create call, which drops whatever an earlier caller wrote into it.
SoundSource dummy {0, 0, 0, -1};

ALCdevice* device = nullptr;
ALCcontext* context = nullptr;

// Little-endian. The bytes 44 AC 00 00 (hex) give 68 + 172 * 256 = 44100. The casts come before
// the shifts because a top byte of 0x80 or more would not fit a signed int when shifted by 24.
uint32_t read32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

uint16_t read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The RIFF layout before libsndfile sees it: every chunk must lie inside the bytes
// (libsndfile would otherwise accept a short data chunk and play what follows as
// sound), and a fmt chunk must name 1..16 channels. nullptr when sound, else why not.
const char* riff_refusal(std::span<const uint8_t> bytes) {
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return "not a RIFF/WAVE file";
    // The size field leaves out its own 8-byte prefix, hence the 8 taken off. The length test
    // above keeps this subtraction from wrapping.
    if (read32(bytes.data() + 4) > bytes.size() - 8)
        return "the header declares more data than the file holds";
    size_t at = 12;
    bool format = false, data = false;
    while (at + 8 <= bytes.size()) {
        const uint8_t* chunk = bytes.data() + at;
        uint32_t size = read32(chunk + 4);
        // The loop condition guarantees at + 8 <= size, so the right side cannot wrap. Comparing
        // this way also avoids adding an untrusted size to an offset.
        if (size > bytes.size() - at - 8)
            return "a chunk declares more data than the file holds";
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16)
                return "the format chunk is too short";
            // The channel count sits 2 bytes into the chunk body, after the 8-byte chunk header.
            // The two size checks above make sure these bytes exist.
            uint16_t count = read16(chunk + 10);
            if (count == 0 || count > MAX_CHANNELS)
                return "unsupported channel count";
            format = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            data = true;
        }
        // Chunks are padded to even length, and the pad byte is not counted in the size: a 5-byte
        // chunk at offset 12 puts the next one at 12 + 8 + 5 + 1 = 26. Fewer than 8 bytes left at
        // the end are ignored.
        at += 8 + size + (size & 1);
    }
    if (!format || !data)
        return "no format or data chunk";
    return nullptr;
}

// libsndfile reads the bytes in memory through these, never past their end.
struct MemoryFile {
    std::span<const uint8_t> bytes;
    sf_count_t at;
};

sf_count_t memory_length(void* user) { return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes.size()); }

sf_count_t memory_seek(sf_count_t offset, int whence, void* user) {
    auto* f = static_cast<MemoryFile*>(user);
    auto size = static_cast<sf_count_t>(f->bytes.size());
    sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->at : size;
    sf_count_t target = base + offset;
    // A target equal to the size is allowed and means end of file. A refused seek leaves the
    // position alone, so `at` stays within 0..size, which memory_read relies on.
    if (target < 0 || target > size)
        return -1;
    f->at = target;
    return f->at;
}

sf_count_t memory_read(void* out, sf_count_t count, void* user) {
    auto* f = static_cast<MemoryFile*>(user);
    auto size = static_cast<sf_count_t>(f->bytes.size());
    // Cut to what is left: asking for 100 bytes at position 950 of 1000 copies 50. At the end, or
    // for a negative count, the result is 0.
    sf_count_t n = count < size - f->at ? count : size - f->at;
    if (n <= 0)
        return 0;
    std::memcpy(out, f->bytes.data() + f->at, static_cast<size_t>(n));
    f->at += n;
    return n;
}

sf_count_t memory_write(const void*, sf_count_t, void*) { return 0; }

sf_count_t memory_tell(void* user) { return static_cast<MemoryFile*>(user)->at; }

// Stops and deletes the source, if there is one, then clears the slot and marks it free. Calling
// it on a channel that is already free is harmless, which sound_init uses to silence everything.
void free_channel(int index) {
    SoundSource& c = channels[index];
    if (c.openal_handle) {
        alSourceStop(c.openal_handle);
        alDeleteSources(1, &c.openal_handle);
    }
    c = SoundSource {0, 0, 0, -1};
    sound_source_free[index] = 1;
}

// Gives the lowest free index but does not mark it used; the caller does that once it has a
// source, so a failed source creation leaves the channel free.
int take_channel() {
    for (int i = 0; i < SOUND_CHANNELS; i++)
        if (sound_source_free[i])
            return i;
    log_warn("Could not find free sound channel!");
    // What played there is cut off, so that its source is not lost.
    free_channel(0);
    return 0;
}

} // namespace

std::optional<SoundSamples> sound_decode_wav(std::span<const uint8_t> bytes, const char* name) {
    if (const char* why = riff_refusal(bytes)) {
        log_warn("Sound %s refused: %s", name, why);
        return std::nullopt;
    }
    // libsndfile keeps a pointer to this object, so it must stay alive until sf_close.
    MemoryFile file {bytes, 0};
    SF_VIRTUAL_IO io {memory_length, memory_seek, memory_read, memory_write, memory_tell};
    SF_INFO info {};
    SNDFILE* sf = sf_open_virtual(&io, SFM_READ, &info, &file);
    if (!sf) {
        // The null argument asks for the error of the failed open, as there is no handle to ask.
        log_warn("Sound %s refused: %s", name, sf_strerror(nullptr));
        return std::nullopt;
    }
    // The first failing test decides the message. The rate is checked before it is used in the
    // length limit: at 44100 Hz at most 44100 * 60 = 2646000 frames pass. All of this happens
    // before memory is sized from the header's numbers.
    const char* why = nullptr;
    if ((info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAV && (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAVEX)
        why = "not a WAV file";
    else if (info.channels < 1 || info.channels > MAX_CHANNELS)
        why = "unsupported channel count";
    else if (info.samplerate < MIN_RATE || info.samplerate > MAX_RATE)
        why = "unsupported sample rate";
    else if (info.frames < 1 || info.frames > static_cast<sf_count_t>(info.samplerate) * MAX_SECONDS)
        why = "no samples or longer than 60 s";
    if (why) {
        sf_close(sf);
        log_warn("Sound %s refused: %s", name, why);
        return std::nullopt;
    }
    int subtype = info.format & SF_FORMAT_SUBMASK;
    if (subtype == SF_FORMAT_PCM_U8 || subtype == SF_FORMAT_PCM_S8)
        log_info("Sound %s: 8-bit samples converted to 16-bit", name);
    if (info.channels > 2)
        log_info("Sound %s: %d channels, the first two mixed to mono", name, info.channels);

    auto frames = static_cast<size_t>(info.frames);
    std::vector<int16_t> interleaved(frames * static_cast<size_t>(info.channels));
    sf_count_t read = sf_readf_short(sf, interleaved.data(), info.frames);
    sf_close(sf);
    // A short read would leave zeros at the end of the vector, heard as silence, so the whole file
    // is refused instead.
    if (read != info.frames) {
        log_warn("Sound %s refused: holds fewer samples than it declares", name);
        return std::nullopt;
    }
    SoundSamples out {std::vector<int16_t>(frames), info.samplerate};
    for (size_t i = 0; i < frames; i++) {
        const int16_t* frame = interleaved.data() + i * static_cast<size_t>(info.channels);
        // The sum is computed as int, so two samples of 32767 average to 32767 without overflow.
        // 100 and -50 give 25; channels past the second are dropped.
        out.samples[i] = info.channels == 1 ? frame[0] : static_cast<int16_t>((frame[0] + frame[1]) / 2);
    }
    return out;
}

// Returns 1 when the samples are in the buffer, 0 otherwise, including when sound is disabled. The
// ranges are written only on success.
int sound_load(Sound* sound, const char* path, float min_range, float max_range) {
    if (!sound_enabled)
        return 0;
    std::optional<std::string> data = file_read(path, SOUND_FILE_MAX_SIZE);
    if (!data) {
        log_warn("Sound %s is missing or larger than %zu bytes", path, SOUND_FILE_MAX_SIZE);
        return 0;
    }
    std::optional<SoundSamples> decoded =
        sound_decode_wav({reinterpret_cast<const uint8_t*>(data->data()), data->size()}, path);
    if (!decoded)
        return 0;
    // Clears any older error, so that the check after the upload reports only these calls.
    alGetError();
    // A Sound that already has a buffer keeps its name and gets new contents, so loading again
    // does not create a second buffer.
    if (!sound->openal_buffer)
        alGenBuffers(1, &sound->openal_buffer);
    // Mono matters here: OpenAL positions only mono buffers in space.
    alBufferData(sound->openal_buffer, AL_FORMAT_MONO16, decoded->samples.data(),
                 static_cast<ALsizei>(decoded->samples.size() * sizeof(int16_t)), decoded->rate);
    if (alGetError() != AL_NO_ERROR) {
        log_warn("Sound %s: OpenAL refused the samples", path);
        return 0;
    }
    sound->min_range = min_range;
    sound->max_range = max_range;
    return 1;
}

// With sound already enabled this only stops what is playing; device, context and buffers stay.
// Otherwise it opens the device and loads the table. A missing device leaves the game silent,
// while a sound that cannot be loaded ends the program.
void sound_init() {
    if (sound_enabled) {
        for (int i = 0; i < SOUND_CHANNELS; i++)
            free_channel(i);
        return;
    }
    for (int i = 0; i < SOUND_CHANNELS; i++) {
        channels[i] = SoundSource {0, 0, 0, -1};
        sound_source_free[i] = 1;
    }
    device = alcOpenDevice(nullptr);
    if (!device) {
        sound_enabled = 0;
        log_warn("Could not open sound device!");
        return;
    }
    context = alcCreateContext(device, nullptr);
    if (!context || !alcMakeContextCurrent(context)) {
        sound_enabled = 0;
        log_warn("Could not enter sound device context!");
        return;
    }
    // Must come before the volume and the loading below, since sound_volume and sound_load do
    // nothing while this is 0, and a 0 from sound_load is fatal here.
    sound_enabled = 1;
    // Gain falls in a straight line from the reference distance to the maximum. With ranges 0.1
    // and 32, a sound 16 units away plays at about half volume; SCALE cancels out, as ranges and
    // positions are both multiplied by it.
    alDistanceModel(AL_LINEAR_DISTANCE_CLAMPED);
    sound_apply_settings();
    for (const SoundFile& f : SOUND_FILES) {
        if (!sound_load(f.sound, f.path, MIN_RANGE, f.max_range)) {
            log_fatal("Could not load sound %s", f.path);
            std::exit(1);
        }
    }
}

SoundSource* sound_dummy() { return &dummy; }

// Returns the channel itself, or the dummy when nothing was played, in which case `out` is not
// written. `out` receives a copy: sound_update reads stick_to from the channel, so attaching the
// sound to a player must go through the returned pointer.
SoundSource* sound_create_with_velocity(SoundSource* out, int kind, const Sound* sound, float x, float y,
                                        float z, float vx, float vy, float vz) {
    dummy = SoundSource {0, 0, 0, -1};
    if (!sound_enabled || !sound || !sound->openal_buffer)
        return &dummy;
    bool local = kind == SOUND_LOCAL;
    if (!local) {
        float dx = x - camera.x;
        float dz = z - camera.z;
        // Height is ignored: only the horizontal distance to the camera counts. Written as a
        // negated <= so that a NaN coordinate is rejected too. Sounds out of hearing are dropped
        // before they can take a channel from another one.
        if (!(dx * dx + dz * dz <= SOUND_HEARING_DISTANCE_SQUARED))
            return &dummy;
    }
    int index = take_channel();
    ALuint source = 0;
    alGetError();
    alGenSources(1, &source);
    if (alGetError() != AL_NO_ERROR || !source)
        return &dummy;
    sound_source_free[index] = 0;
    SoundSource& c = channels[index];
    c = SoundSource {source, 1, static_cast<uint8_t>(local), -1};
    alSourcef(source, AL_PITCH, 1.0F);
    alSourcef(source, AL_GAIN, 1.0F);
    if (local) {
        alSourcef(source, AL_REFERENCE_DISTANCE, 0.0F);
        alSourcef(source, AL_MAX_DISTANCE, LOCAL_MAX_DISTANCE);
        alSource3f(source, AL_POSITION, 0, 0, 0);
        alSource3f(source, AL_VELOCITY, 0, 0, 0);
    } else {
        alSourcef(source, AL_REFERENCE_DISTANCE, sound->min_range * SCALE);
        alSourcef(source, AL_MAX_DISTANCE, sound->max_range * SCALE);
        alSource3f(source, AL_POSITION, x * SCALE, y * SCALE, z * SCALE);
        alSource3f(source, AL_VELOCITY, vx * SCALE, vy * SCALE, vz * SCALE);
    }
    // A local source is placed relative to the listener, so position 0 keeps it at the ear
    // wherever the camera goes.
    alSourcei(source, AL_SOURCE_RELATIVE, local ? AL_TRUE : AL_FALSE);
    alSourcei(source, AL_LOOPING, AL_FALSE);
    alSourcei(source, AL_BUFFER, static_cast<ALint>(sound->openal_buffer));
    alSourcePlay(source);
    if (out)
        *out = c;
    return &c;
}

SoundSource* sound_create(SoundSource* out, int kind, const Sound* sound, float x, float y, float z) {
    return sound_create_with_velocity(out, kind, sound, x, y, z, 0, 0, 0);
}

void sound_volume(float gain) {
    if (sound_enabled)
        alListenerf(AL_GAIN, gain);
}

// The setting runs in tenths: 7 gives a gain of 0.7.
void sound_apply_settings() { sound_volume(static_cast<float>(settings.volume) / 10.0F); }

// Returns the new volume, held within 0..10: a step of 3 from 9 gives 10. The setting changes even
// while sound is disabled.
int sound_volume_step(int delta) {
    int volume = settings.volume + delta;
    settings.volume = volume < 0 ? 0 : volume > 10 ? 10 : volume;
    sound_volume(static_cast<float>(settings.volume) / 10.0F);
    return settings.volume;
}

void sound_update() {
    if (!sound_enabled)
        return;
    alListener3f(AL_POSITION, camera.x * SCALE, camera.y * SCALE, camera.z * SCALE);
    alListener3f(AL_VELOCITY, camera_velocity[0] * SCALE, camera_velocity[1] * SCALE, camera_velocity[2] * SCALE);
    std::array<float, 3> at = camera_forward(camera);
    // OpenAL takes six floats here: the viewing direction, then the up vector, which is fixed to
    // +y.
    const float orientation[6] = {at[0], at[1], at[2], 0.0F, 1.0F, 0.0F};
    alListenerfv(AL_ORIENTATION, orientation);
    for (int i = 0; i < SOUND_CHANNELS; i++) {
        if (sound_source_free[i])
            continue;
        SoundSource& c = channels[i];
        // Preset to stopped, so a query that fails frees the channel rather than keeping it
        // forever.
        ALint state = AL_STOPPED;
        alGetSourcei(c.openal_handle, AL_SOURCE_STATE, &state);
        // Sources do not loop, so each leaves the playing state by itself when its samples run
        // out; this is where its channel becomes available again.
        if (state != AL_PLAYING) {
            free_channel(i);
            continue;
        }
        if (c.stick_to < 0)
            continue;
        // The range test comes first to keep the index inside the players array. A sound whose
        // player has disconnected is cut off, local ones included.
        if (c.stick_to >= PLAYERS_MAX || !players[c.stick_to].connected) {
            free_channel(i);
            continue;
        }
        // Local sounds stay at the listener even when attached to a player; moving them would turn
        // the player's world position into an offset from the ear.
        if (!c.local) {
            const Player& p = players[c.stick_to];
            alSource3f(c.openal_handle, AL_POSITION, p.pos[0] * SCALE, p.pos[1] * SCALE, p.pos[2] * SCALE);
            alSource3f(c.openal_handle, AL_VELOCITY, p.velocity[0] * SCALE, p.velocity[1] * SCALE,
                       p.velocity[2] * SCALE);
        }
    }
}

// Exact, case-sensitive match with a path of the load table, such as "wav/horn.wav"; nullptr for a
// null or unknown path. The create functions accept that nullptr and play nothing.
const Sound* sound_find(const char* path) {
    if (!path)
        return nullptr;
    for (const SoundFile& f : SOUND_FILES)
        if (std::strcmp(f.path, path) == 0)
            return f.sound;
    return nullptr;
}

// Sounds that have ended still count until the next sound_update frees their channels.
int sound_channels_used() {
    int used = 0;
    for (uint8_t f : sound_source_free)
        used += !f;
    return used;
}

// nullptr outside 0..SOUND_CHANNELS - 1. A free channel is still returned, with handle 0 and
// stick_to -1.
const SoundSource* sound_channel(int index) {
    return index >= 0 && index < SOUND_CHANNELS ? &channels[index] : nullptr;
}
