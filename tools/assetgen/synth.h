#pragma once
// Sound synthesis: noise and tone voices with envelopes and swept filters, mixed into
// float buffers, normalised and written as 16-bit PCM WAV files.
#include <cstdint>
#include <string>
#include <vector>

// The one sample rate of every generated sound.
constexpr int SYNTH_RATE = 44100;
// The loudest peak a sound may have, about -1 dBFS, so nothing clips.
constexpr float SYNTH_PEAK = 0.89f;

using Buffer = std::vector<float>;

// One sound: `left` alone for mono, `left` and `right` of equal length for stereo.
struct Sound {
    std::string file;  // below the run folder, e.g. "wav/jump.wav"
    Buffer left, right;
};

// Deterministic noise source (xorshift); uniform in [-1, 1).
struct Noise {
    uint32_t state;
    float next();
};

// Filter kinds of the swept biquad.
enum FilterKind { FILTER_LOWPASS, FILTER_BANDPASS, FILTER_HIGHPASS };

// A filtered noise burst: attack (s) then exponential decay (time constant, s), the
// filter centre swept exponentially from f0 to f1 (Hz) over `length` seconds.
struct NoiseVoice {
    float length, attack, decay;
    FilterKind kind;
    float f0, f1, q;
    float gain;
};
// A tone: sine with optional harmonics, frequency swept exponentially f0 -> f1.
// `shape` 0 sine, 1 sawtooth (band-limited by summing partials), 2 square-ish.
struct ToneVoice {
    float length, attack, decay;
    float f0, f1;
    int shape;
    float gain;
};

Buffer synth_silence(float seconds);
// Renders a voice from the noise state.
Buffer synth_noise(const NoiseVoice& voice, Noise& noise);
Buffer synth_tone(const ToneVoice& voice);
// Inharmonic struck partials (metal, wood): frequencies, amplitudes and decay times.
Buffer synth_partials(const std::vector<float>& freqs, const std::vector<float>& amps,
                      const std::vector<float>& decays, float length);
// Adds `src` × gain into `dst` starting at `at` seconds, growing `dst` as needed.
void synth_mix(Buffer& dst, const Buffer& src, float at, float gain = 1.0f);
// Applies a two-pole filter (low-pass, band-pass or high-pass) in place.
void synth_filter(Buffer& buffer, FilterKind kind, float freq, float q);
// Applies a one-pole low-pass in place.
void synth_lowpass(Buffer& buffer, float cutoff);
// Adds decaying echoes (a feedback delay, low-passed each round).
void synth_echo(Buffer& buffer, float delay, float feedback, float cutoff, float tail);
// Soft saturation for weight: tanh(drive x) / tanh(drive).
void synth_saturate(Buffer& buffer, float drive);
// Scales so that the largest |sample| over both channels is `peak` (at most
// SYNTH_PEAK), fades the last few milliseconds to silence, and removes DC.
void synth_finish(Sound& sound, float peak = SYNTH_PEAK);
// The sound's length in seconds.
float synth_length(const Sound& sound);

// The RIFF/WAVE file of the sound, 16-bit PCM at SYNTH_RATE.
std::vector<uint8_t> synth_encode_wav(const Sound& sound);
