/*
 * Renders sounds as float sample buffers and encodes them as WAV bytes. Each voice multiplies a
 * source (filtered noise, an oscillator or rotating phasors) by an Envelope, a gain and
 * tail_fade(), sample by sample. The buffers are then summed with synth_mix and reworked in place
 * by the filter, echo and saturation functions. synth_finish belongs last before encoding: it
 * evens out the channel lengths that synth_encode_wav relies on and sets the peak. The one state
 * that outlives a call is the caller's Noise, so the order of noise voices decides their samples.
 */
#include "synth.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float TWO_PI = 6.28318530718f;
// Length of the fade at the end of every sound, against clicks.
constexpr float FADE_SECONDS = 0.004f;
// Coefficients of the swept filters are refreshed this often (samples).
constexpr int FILTER_STEP = 16;

// A two-pole filter whose memory is z1 and z2. set() replaces the coefficients and leaves that
// memory alone, so a sweep can retune it in mid-sound without restarting it.
struct Biquad {
    float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, z1 = 0, z2 = 0;

    void set(FilterKind kind, float freq, float q) {
        // Keeps the frequency below half the sample rate, where the formulas stop working: at
        // 44100 the ceiling is 19845 Hz.
        freq = std::clamp(freq, 10.0f, SYNTH_RATE * 0.45f);
        float w = TWO_PI * freq / SYNTH_RATE;
        float cw = std::cos(w), alpha = std::sin(w) / (2.0f * q);
        float a0 = 1.0f + alpha;
        switch (kind) {
            case FILTER_LOWPASS:
                b0 = (1 - cw) / 2;
                b1 = 1 - cw;
                b2 = (1 - cw) / 2;
                break;
            case FILTER_BANDPASS:
                b0 = alpha;
                b1 = 0;
                b2 = -alpha;
                break;
            case FILTER_HIGHPASS:
                b0 = (1 + cw) / 2;
                b1 = -(1 + cw);
                b2 = (1 + cw) / 2;
                break;
        }
        // Dividing everything by a0 here lets run() leave that term out.
        b0 /= a0;
        b1 /= a0;
        b2 /= a0;
        a1 = -2 * cw / a0;
        a2 = (1 - alpha) / a0;
    }

    float run(float x) {
        float y = b0 * x + z1;
        // z1 takes the z2 of the previous sample, so it must be updated before z2.
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

// Rounds to the nearest sample and gives at least 1, so a zero or negative length still yields a
// buffer with one sample.
int samples(float seconds) {
    return std::max(1, static_cast<int>(std::lround(seconds * SYNTH_RATE)));
}

// Linear attack, then exponential decay with the given time constant, stepped per sample.
struct Envelope {
    float value = 0.0f, rise, fall;
    size_t attack_samples, i = 0;
    Envelope(float attack, float decay)
        : rise(attack > 0 ? 1.0f / (attack * SYNTH_RATE) : 1.0f),
          fall(std::exp(-1.0f / (decay * SYNTH_RATE))),
          attack_samples(static_cast<size_t>(attack * SYNTH_RATE)) {}
    // With an attack of 0.002 s, attack_samples is 88: samples 0 to 87 ramp up, sample 88 is
    // exactly 1, and each later one is the last times `fall`. Without an attack the first sample
    // is already 1.
    float next() {
        float out = i < attack_samples ? static_cast<float>(i) * rise : value;
        if (i == attack_samples) value = 1.0f;
        if (i >= attack_samples) {
            out = value;
            value *= fall;
        }
        i++;
        return out;
    }
};

// Gain of sample i of n: 1, easing to 0 over the last part, so that a voice cut at
// its length fades instead of stepping.
float tail_fade(size_t i, size_t n) {
    // The fade covers the last 15 %: for n = 1000 it starts at 850. Below 7 samples the integer
    // division gives 0 and nothing fades.
    size_t start = n - n * 3 / 20;
    if (i < start) return 1.0f;
    float t = static_cast<float>(i - start) / static_cast<float>(n - start);
    return 0.5f + 0.5f * std::cos(3.14159265f * t);
}

// Exponential glide from f0 to f1 over n samples.
struct Sweep {
    double f, step;
    // Each step multiplies by the n-th root of f1 / f0, so 800 to 200 Hz over 1000 samples passes
    // 400 Hz at sample 500. f0 must not be zero, and both ends need the same sign.
    Sweep(float f0, float f1, size_t n) : f(f0), step(std::pow(static_cast<double>(f1) / f0, 1.0 / std::max<size_t>(1, n))) {}
    float next() {
        float out = static_cast<float>(f);
        f *= step;
        return out;
    }
};

// Band-limiting correction at a sawtooth or square edge (polynomial step).
float blep(float t, float dt) {
    // `t` is the phase in cycles and `dt` its step per sample. Right after the edge the result
    // starts at -1, right before it nears 1; subtracted from a sawtooth, both sides of the jump
    // come to 0.
    if (t < dt) {
        t /= dt;
        return t + t - t * t - 1.0f;
    }
    if (t > 1.0f - dt) {
        t = (t - 1.0f) / dt;
        return t * t + t + t + 1.0f;
    }
    return 0.0f;
}

// Little-endian on every machine, as RIFF requires.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Appends a chunk tag byte by byte: GCC 12 at -O3 misreads an initializer-list
// insert after reserve() as an overflow.
void put_tag(std::vector<uint8_t>& out, const char* tag) {
    for (; *tag; tag++) out.push_back(static_cast<uint8_t>(*tag));
}

void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

}  // namespace

// `state` must not be zero, or it stays zero and each call returns -1. The top 24 bits fit a float
// exactly, so the result cannot round up to 1.
float Noise::next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
}

Buffer synth_silence(float seconds) {
    return Buffer(samples(seconds), 0.0f);
}

// Takes one value from `noise` per output sample, so changing this voice's length also changes the
// noise that later voices get.
Buffer synth_noise(const NoiseVoice& v, Noise& noise) {
    Buffer out(samples(v.length));
    Biquad filter;
    Sweep sweep(v.f0, v.f1, out.size());
    Envelope env(v.attack, v.decay);
    for (size_t i = 0; i < out.size(); i++) {
        float f = sweep.next();
        // Sample 0 passes the test too, so the filter is tuned before its first run. The sweep
        // advances on every sample regardless.
        if (i % FILTER_STEP == 0) filter.set(v.kind, f, v.q);
        out[i] = filter.run(noise.next()) * env.next() * v.gain * tail_fade(i, out.size());
    }
    return out;
}

Buffer synth_tone(const ToneVoice& v) {
    Buffer out(samples(v.length));
    Sweep sweep(v.f0, v.f1, out.size());
    Envelope env(v.attack, v.decay);
    float phase = 0.0f;
    for (size_t i = 0; i < out.size(); i++) {
        float& x = out[i];
        float dt = sweep.next() / SYNTH_RATE;
        phase += dt;
        // Keeps the phase, counted in cycles, within 0..1 as blep() and the shapes below expect.
        phase -= std::floor(phase);
        float s;
        if (v.shape == 0) {
            s = std::sin(TWO_PI * phase);
        } else if (v.shape == 1) {
            s = 0.6f * (2.0f * phase - 1.0f - blep(phase, dt));
        } else {
            // The phase moved by half a cycle: 0.75 becomes 0.25. It places the second blep() on
            // the falling edge at 0.5, subtracted because that edge runs the other way.
            float half = phase + 0.5f - std::floor(phase + 0.5f);
            s = 0.6f * ((phase < 0.5f ? 1.0f : -1.0f) + blep(phase, dt) - blep(half, dt));
        }
        x = s * env.next() * v.gain * tail_fade(i, out.size());
    }
    return out;
}

// `amps` and `decays` need at least as many entries as `freqs`, which alone sets the number of
// partials.
Buffer synth_partials(const std::vector<float>& freqs, const std::vector<float>& amps,
                      const std::vector<float>& decays, float length) {
    Buffer out(samples(length), 0.0f);
    for (size_t p = 0; p < freqs.size(); p++) {
        // A rotating phasor instead of a sine per sample.
        float w = TWO_PI * freqs[p] / SYNTH_RATE, c = std::cos(w), s = std::sin(w);
        float re = 1.0f, im = 0.0f;
        Envelope env(0.002f, decays[p]);  // a 2 ms onset: struck, without a click
        for (size_t i = 0; i < out.size(); i++) {
            out[i] += im * amps[p] * env.next() * tail_fade(i, out.size());
            // Turns (re, im) by the angle w, so `im` follows a sine that starts at 0. The new `re`
            // waits in `nre` because `im` still needs the old one.
            float nre = re * c - im * s;
            im = re * s + im * c;
            re = nre;
        }
    }
    return out;
}

// A negative `at` counts as 0. `src` must not be `dst` itself, since growing one would move the
// end of the loop.
void synth_mix(Buffer& dst, const Buffer& src, float at, float gain) {
    size_t start = static_cast<size_t>(std::max(0L, std::lround(at * SYNTH_RATE)));
    if (dst.size() < start + src.size()) dst.resize(start + src.size(), 0.0f);
    for (size_t i = 0; i < src.size(); i++) dst[start + i] += src[i] * gain;
}

void synth_filter(Buffer& buffer, FilterKind kind, float freq, float q) {
    Biquad filter;
    filter.set(kind, freq, q);
    for (float& x : buffer) x = filter.run(x);
}

void synth_lowpass(Buffer& buffer, float cutoff) {
    // `a` is the share of the gap to the input closed per sample, about 0.13 for a 1000 Hz cutoff.
    float a = 1.0f - std::exp(-TWO_PI * cutoff / SYNTH_RATE), y = 0.0f;
    for (float& x : buffer) x = y += a * (x - y);
}

void synth_echo(Buffer& buffer, float delay, float feedback, float cutoff, float tail) {
    size_t d = static_cast<size_t>(samples(delay));
    buffer.resize(buffer.size() + samples(tail), 0.0f);
    float a = 1.0f - std::exp(-TWO_PI * cutoff / SYNTH_RATE), y = 0.0f;
    // Running forwards, the loop reads samples that already hold earlier echoes, so each repeat is
    // scaled and low-passed again. Feedback of 0.5 gives roughly 0.5, 0.25, 0.125; it must stay
    // below 1 to die away.
    for (size_t i = d; i < buffer.size(); i++) {
        y += a * (buffer[i - d] - y);
        buffer[i] += y * feedback;
    }
}

void synth_saturate(Buffer& buffer, float drive) {
    // Dividing by this maps 1 to 1: with drive 2, an input of 0.5 becomes about 0.79. A drive of 0
    // would divide by zero.
    float norm = std::tanh(drive);
    for (float& x : buffer) x = std::tanh(drive * x) / norm;
}

void synth_finish(Sound& sound, float target) {
    bool stereo = !sound.right.empty();
    if (stereo) {
        // synth_encode_wav reads `right` for every frame of `left`, so the shorter channel is
        // padded with silence.
        size_t n = std::max(sound.left.size(), sound.right.size());
        sound.left.resize(n, 0.0f);
        sound.right.resize(n, 0.0f);
    }
    for (Buffer* b : {&sound.left, &sound.right}) {
        if (b->empty()) continue;
        // DC blocker: a sound that ends off zero would click.
        float prev_x = 0.0f, prev_y = 0.0f;
        for (float& x : *b) {
            float y = x - prev_x + 0.995f * prev_y;
            prev_x = x;
            x = prev_y = y;
        }
        size_t fade = std::min(b->size(), static_cast<size_t>(samples(FADE_SECONDS)));
        // `i` counts back from the end, so the last sample becomes exactly 0. This follows the DC
        // blocker, which would otherwise move the end off zero again.
        for (size_t i = 0; i < fade; i++) (*b)[b->size() - 1 - i] *= static_cast<float>(i) / fade;
    }
    // Measured after filter and fade, as both change the peak. One scale for both channels keeps
    // the stereo balance.
    float peak = 0.0f;
    for (const Buffer* b : {&sound.left, &sound.right})
        for (float x : *b) peak = std::max(peak, std::fabs(x));
    // Silence has no peak to scale by and is left as it is.
    if (peak <= 0.0f) return;
    float scale = std::min(target, SYNTH_PEAK) / peak;
    for (Buffer* b : {&sound.left, &sound.right})
        for (float& x : *b) x *= scale;
}

float synth_length(const Sound& sound) {
    return static_cast<float>(sound.left.size()) / SYNTH_RATE;
}

std::vector<uint8_t> synth_encode_wav(const Sound& sound) {
    uint16_t channels = sound.right.empty() ? 1 : 2;
    uint32_t frames = static_cast<uint32_t>(sound.left.size());
    uint32_t data_size = frames * channels * 2;
    std::vector<uint8_t> out;
    out.reserve(44 + data_size);
    put_tag(out, "RIFF");
    // The RIFF size leaves out its own first 8 bytes of the 44-byte header. One second of mono has
    // 88200 data bytes, so 88236 is stored here.
    put32(out, 36 + data_size);
    put_tag(out, "WAVEfmt ");
    put32(out, 16);
    put16(out, 1);  // PCM
    put16(out, channels);
    put32(out, SYNTH_RATE);
    put32(out, SYNTH_RATE * channels * 2);
    put16(out, static_cast<uint16_t>(channels * 2));
    put16(out, 16);
    put_tag(out, "data");
    put32(out, data_size);
    for (uint32_t i = 0; i < frames; i++)
        for (int c = 0; c < channels; c++) {
            float x = c ? sound.right[i] : sound.left[i];
            // Without the clamp, a sample beyond ±1 would not fit 16 bits and could wrap to the
            // opposite sign.
            auto s = static_cast<int16_t>(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767.0f));
            put16(out, static_cast<uint16_t>(s));
        }
    return out;
}
