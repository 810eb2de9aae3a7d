#pragma once
// Sound: the game's WAV files played through OpenAL, positionally in the world
// (linear fall-off from the camera, optionally following a player) or locally (as
// if at the listener), on a pool of 256 channels. Without an audio device every
// call is a silent no-op. Main thread only.
// Frame: program coordinates (blocks); OpenAL sees everything scaled by 0.6.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

struct Sound {
    uint32_t openal_buffer; // 0 until loaded
    float min_range;        // reference distance, blocks
    float max_range;        // distance where the sound has faded out, blocks
};

struct SoundSource {
    uint32_t openal_handle;
    uint8_t active;
    uint8_t local;
    int32_t stick_to; // player id the sound follows, -1 for none
};

constexpr int SOUND_CHANNELS = 256;
constexpr int SOUND_POSITIONAL = 0;
constexpr int SOUND_LOCAL = 1;
// A positional sound farther than this horizontally from the camera is not played.
constexpr float SOUND_HEARING_DISTANCE_SQUARED = 16384.0F;
// A WAV file larger than this is refused before decoding.
constexpr size_t SOUND_FILE_MAX_SIZE = size_t{16} << 20;

// 1 while a device and context are open; 0 before sound_init and without a device.
extern int sound_enabled;

extern Sound sound_footstep1, sound_footstep2, sound_footstep3, sound_footstep4;
extern Sound sound_wade1, sound_wade2, sound_wade3, sound_wade4;
extern Sound sound_jump, sound_land, sound_jump_water, sound_land_water;
extern Sound sound_explode, sound_explode_water, sound_grenade_bounce, sound_grenade_pin;
extern Sound sound_hurt_fall, sound_pickup, sound_horn;
extern Sound sound_rifle_shoot, sound_rifle_reload, sound_smg_shoot, sound_smg_reload;
extern Sound sound_shotgun_shoot, sound_shotgun_reload, sound_shotgun_cock;
extern Sound sound_hitground, sound_hitplayer, sound_build, sound_spade_woosh, sound_spade_whack;
extern Sound sound_death, sound_beep1, sound_beep2, sound_switch, sound_empty, sound_intro;
extern Sound sound_debris, sound_bounce, sound_impact, sound_hitmark;

// Opens the default device and a context (on failure: one warning, sound_enabled 0,
// nothing else), sets the linear clamped distance model and the listener gain
// settings.volume / 10, loads every sound of the table from "wav/..." relative to
// the working folder and frees all channels. A file that cannot be decoded ends
// the process ("Could not load sound <path>", status 1).
void sound_init();
// Decodes `path` into `sound` with the given ranges. 0 (with a log line) when the
// file is missing or refused by sound_decode_wav; no effect without a device.
int sound_load(Sound* sound, const char* path, float min_range, float max_range);

// Mono 16-bit samples of a decoded WAV file.
struct SoundSamples {
    std::vector<int16_t> samples;
    int rate;
};
// Decodes a whole WAV file held in memory: only RIFF/WAVE data whose chunks fit the
// bytes given (a header that declares more than the file holds is refused, never
// read past), 1 to 16 channels at 1000 to 192000 Hz, at most 60 s at that rate.
// 8-bit and wider samples come out as 16-bit; two or more channels are mixed to
// mono ((first + second) / 2). `name` only labels the log line of a refusal.
std::optional<SoundSamples> sound_decode_wav(std::span<const uint8_t> bytes, const char* name);

// Starts `sound` (nullptr: nothing) of `kind` (SOUND_POSITIONAL at (x, y, z), or
// SOUND_LOCAL). Returns the channel, or the dummy when nothing plays (no device, no
// sound, farther than 128 blocks horizontally, OpenAL refused a source). With all
// channels busy channel 0 is cut off and reused (warning). `out`, when given,
// receives a copy of the channel record. Callers may set ->stick_to of the result
// (the dummy's too) to make the sound follow a player.
SoundSource* sound_create(SoundSource* out, int kind, const Sound* sound, float x, float y, float z);
// The same with a velocity in blocks per second for a positional sound.
SoundSource* sound_create_with_velocity(SoundSource* out, int kind, const Sound* sound, float x, float y,
                                        float z, float vx, float vy, float vz);
// The record handed out when nothing plays.
SoundSource* sound_dummy();
// The listener's master gain (settings pass volume / 10).
void sound_volume(float gain);
// The listener gain from settings.volume (0..10): at start-up and when the settings change.
void sound_apply_settings();
// The volume keys: settings.volume moves by `delta` within 0..10 and the gain
// follows. Returns the new volume.
int sound_volume_step(int delta);
// Once per frame: moves the listener with the camera, releases finished channels,
// moves sounds that follow a player and cuts off those whose player left.
void sound_update();

// The sound of the table loaded from `path` ("wav/jump.wav"), nullptr for none.
const Sound* sound_find(const char* path);
// Channels in use (tests, benchmarks).
int sound_channels_used();
// The channel records (tests).
const SoundSource* sound_channel(int index);
