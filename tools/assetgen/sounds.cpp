/*
 * Builds the game's sound effects from code alone: tones, filtered noise and ringing partials are
 * layered at chosen times into sample buffers. A function per effect, or per family of effects,
 * makes its buffers and hands them to mono or stereo, which name the output file, look up a peak
 * level and finish the Sound. Effects that need noise start their own Kit from a fixed seed, so
 * they share no changing state and can be built in any order. sounds_build runs the whole table of
 * builders in parallel, and sounds_write then encodes the results and writes them below a root
 * directory.
 */
#include "sounds.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>

#include "output.h"

namespace {

// Shorthands over the synth voices, each drawing from one seeded noise source.
struct Kit {
    // Draws are taken to lie between -1 and 1, so next() * 0.5f + 0.5f, used throughout, gives a
    // share from 0 to 1. Each draw moves the source on, so adding or reordering draws changes
    // whatever the same Kit makes afterwards.
    Noise rng;

    Buffer noise(float length, float attack, float decay, FilterKind kind, float f0, float f1, float q,
                 float gain = 1.0f) {
        return synth_noise({length, attack, decay, kind, f0, f1, q, gain}, rng);
    }
    // A short mechanical click: a resonant noise tick with a ring.
    Buffer click(float freq, float decay, float gain = 1.0f) {
        // Eight decays of length leave the slower ring room to fade: click(2300, 0.006f) lasts 48
        // ms, while its partials decay over 12 and 7.8 ms.
        Buffer b = noise(decay * 8, 0.0005f, decay, FILTER_BANDPASS, freq, freq, 2.5f, gain);
        // The ring sits at 1.31 and 2.07 times the tick, about 3013 and 4761 Hz for a 2300 Hz
        // click. These are not whole multiples, so it sounds like metal and not like a note.
        synth_mix(b, synth_partials({freq * 1.31f, freq * 2.07f}, {0.25f * gain, 0.12f * gain},
                                    {decay * 2, decay * 1.3f}, decay * 8), 0.0f);
        return b;
    }
    // Rising sine blips of air bubbles spread over [start, end).
    void bubbles(Buffer& dst, int count, float start, float end, float gain) {
        // Three draws per bubble: start time, pitch from 450 to 1150 Hz, and length from 18 to 38
        // ms. Only the start is held within the range, so a late bubble can ring on past end.
        for (int i = 0; i < count; i++) {
            float at = start + (end - start) * (rng.next() * 0.5f + 0.5f);
            float f = 450.0f + 700.0f * (rng.next() * 0.5f + 0.5f);
            float len = 0.018f + 0.02f * (rng.next() * 0.5f + 0.5f);
            synth_mix(dst, synth_tone({len, 0.002f, len * 0.4f, f, f * 1.7f, 0, gain}), at);
        }
    }
    // Random pan in [0.25, 0.75]: the share of the left channel.
    float pan() { return 0.5f + 0.25f * rng.next(); }
};

// Peak level per sound, so the mix holds together at full volume: steps and clicks
// sit well under shots and explosions. Sounds not listed get the full SYNTH_PEAK.
struct Level {
    const char* name;
    // Passed to synth_finish as the peak for the whole sound; the gains inside a builder balance
    // its layers against each other.
    float peak;
};
constexpr Level LEVELS[] = {
    {"footstep", 0.45f}, {"wade", 0.45f},    {"jump", 0.5f},   {"land", 0.6f},       {"waterjump", 0.55f},
    {"waterland", 0.65f}, {"pin", 0.55f},    {"pickup", 0.6f}, {"horn", 0.75f},      {"reload", 0.6f},
    {"cock", 0.65f},     {"hitground", 0.7f}, {"build", 0.65f}, {"woosh", 0.5f},     {"beep", 0.5f},
    {"switch", 0.5f},    {"empty", 0.5f},    {"intro", 0.7f},  {"bounce", 0.6f},     {"impact", 0.65f},
    {"grenadebounce", 0.6f}, {"hitmark", 0.5f},
};

// Entries match anywhere in the name, so one entry serves a family: "reload" covers semireload,
// smgreload and shotgunreload. A new sound whose name happens to contain a listed part takes that
// level too.
float level(const char* name) {
    float best = SYNTH_PEAK;
    size_t best_len = 0;
    // For "waterjump" both "jump" (4 letters) and "waterjump" (9) match, and the longer gives 0.55
    // whatever the table order. Between matches of equal length the earlier entry stays.
    for (const Level& l : LEVELS) {  // the longest matching name part wins
        size_t n = std::strlen(l.name);
        if (std::strstr(name, l.name) && n > best_len) {
            best = l.peak;
            best_len = n;
        }
    }
    return best;
}

// Leaves the second channel empty, which marks the sound as mono. The level is looked up by the
// bare name, without the directory and extension.
Sound mono(const char* name, Buffer b) {
    Sound s{std::string("wav/") + name + ".wav", std::move(b), {}};
    synth_finish(s, level(name));
    return s;
}

// Takes the left channel first. Both channels are finished in one call with one peak level.
Sound stereo(const char* name, Buffer l, Buffer r) {
    Sound s{std::string("wav/") + name + ".wav", std::move(l), std::move(r)};
    synth_finish(s, level(name));
    return s;
}

// Makes one of four variants, i from 0 to 3. The seed differs per variant, and p shifts most
// pitches around 1: 0.895, 0.965, 1.035 and 1.105, so repeated steps do not sound identical.
Sound footstep(int i) {
    Kit k{{0x1234u + 77u * i}};
    float p = 1.0f + 0.07f * (i - 1.5f);
    Buffer b = synth_tone({0.12f, 0.002f, 0.025f, 105 * p, 60 * p, 0, 0.7f});
    synth_mix(b, k.noise(0.14f, 0.001f, 0.03f, FILTER_BANDPASS, 1900 * p, 900 * p, 0.8f, 0.9f), 0.0f);
    // A second, lighter scrape follows the first contact by 30 to 60 ms, later for higher
    // variants.
    synth_mix(b, k.noise(0.10f, 0.001f, 0.018f, FILTER_BANDPASS, 2600 * p, 1500, 1.2f, 0.5f), 0.03f + 0.01f * i);
    synth_mix(b, k.noise(0.15f, 0.002f, 0.04f, FILTER_LOWPASS, 450, 300, 0.7f, 0.8f), 0.0f);
    // The same low-pass runs twice because a second pass steepens the cut above 3500 Hz. It comes
    // after all layers are mixed, so it darkens the whole step.
    synth_lowpass(b, 3500);  // soles on earth: no hiss
    synth_lowpass(b, 3500);
    // Files are numbered from 1 while i starts at 0. The temporary string lives until mono
    // returns, and mono copies the name, so passing c_str() here is fine.
    return mono(("footstep" + std::to_string(i + 1)).c_str(), b);
}

Sound wade(int i) {
    Kit k{{0x9876u + 31u * i}};
    Buffer b = k.noise(0.26f, 0.02f, 0.07f, FILTER_BANDPASS, 900 + 120 * i, 2600, 1.1f, 0.9f);
    synth_mix(b, k.noise(0.24f, 0.01f, 0.08f, FILTER_LOWPASS, 350, 250, 0.7f, 0.7f), 0.0f);
    // Even variants get three bubbles and odd ones four.
    k.bubbles(b, 3 + i % 2, 0.03f, 0.18f, 0.25f);
    synth_filter(b, FILTER_LOWPASS, 4500, 0.7f);
    return mono(("wade" + std::to_string(i + 1)).c_str(), b);
}

Sound jump() {
    Kit k{{0x4242u}};
    Buffer b = k.noise(0.22f, 0.03f, 0.05f, FILTER_BANDPASS, 500, 1600, 1.0f, 0.6f);
    synth_mix(b, k.noise(0.1f, 0.001f, 0.02f, FILTER_BANDPASS, 1500, 900, 0.9f, 0.7f), 0.0f);
    synth_mix(b, synth_tone({0.08f, 0.002f, 0.02f, 120, 80, 0, 0.5f}), 0.0f);
    synth_filter(b, FILTER_LOWPASS, 3000, 0.7f);
    return mono("jump", b);
}

Sound land() {
    Kit k{{0x5151u}};
    Buffer b = synth_tone({0.2f, 0.002f, 0.05f, 95, 42, 0, 1.0f});
    synth_mix(b, k.noise(0.2f, 0.001f, 0.04f, FILTER_BANDPASS, 1300, 700, 0.8f, 0.9f), 0.0f);
    synth_mix(b, k.noise(0.24f, 0.002f, 0.07f, FILTER_LOWPASS, 280, 200, 0.7f, 1.0f), 0.0f);
    synth_mix(b, k.noise(0.08f, 0.001f, 0.015f, FILTER_BANDPASS, 2600, 1800, 1.2f, 0.4f), 0.05f);
    synth_filter(b, FILTER_LOWPASS, 4500, 0.7f);
    return mono("land", b);
}

// Shared by waterjump (size 1) and waterland (size 1.5). Size stretches the noise and strengthens
// the thump. The result is unfinished, so the caller must pass it to mono.
Buffer splash(Kit& k, float size) {
    Buffer b = k.noise(0.3f * size, 0.012f, 0.09f * size, FILTER_BANDPASS, 1100, 3200, 0.9f, 1.0f);
    synth_mix(b, k.noise(0.3f * size, 0.005f, 0.08f * size, FILTER_LOWPASS, 420, 260, 0.7f, 0.9f), 0.0f);
    synth_mix(b, synth_tone({0.12f, 0.002f, 0.03f, 90, 55, 0, 0.6f * size}), 0.0f);
    // The count is cut to a whole number: size 1 gives 5 bubbles, size 1.5 gives 7.
    k.bubbles(b, static_cast<int>(5 * size), 0.05f, 0.28f * size, 0.22f);
    return b;
}

Sound fallhurt() {
    Kit k{{0x6161u}};
    Buffer b = synth_tone({0.22f, 0.002f, 0.06f, 85, 38, 0, 1.0f});
    synth_mix(b, k.noise(0.2f, 0.001f, 0.05f, FILTER_LOWPASS, 500, 250, 0.7f, 1.0f), 0.0f);
    synth_mix(b, k.click(2800, 0.006f, 0.5f), 0.01f);
    // A pained grunt: a buzz through two vowel formants ("uh").
    Buffer buzz = synth_tone({0.32f, 0.025f, 0.12f, 125, 82, 1, 0.8f});
    // Filtering changes a buffer in place, so each formant needs its own copy of the buzz. Running
    // both band-passes over one buffer would leave only what passes both, not two separate peaks.
    Buffer f1 = buzz, f2 = buzz;
    synth_filter(f1, FILTER_BANDPASS, 640, 3.0f);
    synth_filter(f2, FILTER_BANDPASS, 1150, 4.0f);
    // Starts empty and takes its length from what is mixed in; the builders rely on synth_mix
    // extending its target.
    Buffer voice;
    synth_mix(voice, f1, 0.0f, 1.6f);
    synth_mix(voice, f2, 0.0f, 0.9f);
    synth_filter(voice, FILTER_LOWPASS, 2500, 0.7f);
    // The grunt comes 50 ms after the thud, so the fall is heard before the voice.
    synth_mix(b, voice, 0.05f, 0.9f);
    return mono("fallhurt", b);
}

// The body of both explosions: two falling tones under two layers of low noise. For low = 68 the
// main tone falls from 68 to 27.2 Hz and the upper one from 142.8 to 54.4 Hz.
Buffer boom(Kit& k, float low, float length) {
    Buffer b = synth_tone({length, 0.003f, 0.32f, low, low * 0.4f, 0, 1.0f});
    synth_mix(b, synth_tone({length * 0.6f, 0.003f, 0.18f, low * 2.1f, low * 0.8f, 0, 0.4f}), 0.0f);
    // Saturation comes before the noise is added, so it thickens only the tones and does not
    // distort the rumble.
    synth_saturate(b, 1.8f);
    synth_mix(b, k.noise(length, 0.003f, 0.22f, FILTER_LOWPASS, 1100, 140, 0.7f, 1.1f), 0.0f);
    synth_mix(b, k.noise(length, 0.02f, 0.6f, FILTER_LOWPASS, 160, 90, 0.7f, 1.2f), 0.0f);
    return b;
}

Sound explode() {
    Kit k{{0x7777u}};
    Buffer left, right;
    // Both channels draw from the same Kit one after the other, so their noise differs and the
    // blast sounds wide. Building one channel and copying it would put everything in the middle.
    for (Buffer* ch : {&left, &right}) {
        *ch = boom(k, 68, 1.7f);
        synth_mix(*ch, k.noise(0.05f, 0.0005f, 0.012f, FILTER_HIGHPASS, 1500, 1500, 0.7f, 0.8f), 0.0f);
        synth_mix(*ch, k.noise(0.9f, 0.002f, 0.13f, FILTER_BANDPASS, 2200, 500, 0.6f, 0.9f), 0.0f);  // the blast's roar
    }
    for (int i = 0; i < 28; i++) {  // debris crackle thrown about
        // The power above 1 crowds the crackle towards the start: a draw share of 0.5 becomes
        // about 0.29, placing that click near 0.37 s, so about half of them fall before then.
        float at = 0.05f + 1.1f * std::pow(k.rng.next() * 0.5f + 0.5f, 1.8f);
        float pan = k.pan();
        Buffer c = k.click(1800 + 2200 * (k.rng.next() * 0.5f + 0.5f), 0.004f, 0.25f);
        // The two shares add up to 1, so a click moves sideways without its summed gain changing.
        synth_mix(left, c, at, pan);
        synth_mix(right, c, at, 1.0f - pan);
    }
    return stereo("explode", left, right);
}

Sound waterexplode() {
    Kit k{{0x7878u}};
    Buffer left, right;
    for (Buffer* ch : {&left, &right}) {
        *ch = boom(k, 52, 1.6f);
        // Muffles the boom alone. The spray is mixed in afterwards, under its own 6000 Hz limit,
        // and would lose its brightness if this came later.
        synth_lowpass(*ch, 500);  // muffled under water
        Buffer spray = k.noise(0.9f, 0.04f, 0.2f, FILTER_BANDPASS, 1200, 2600, 1.0f, 0.9f);
        synth_mix(spray, k.noise(1.1f, 0.15f, 0.3f, FILTER_BANDPASS, 2500, 1800, 0.8f, 0.12f), 0.1f);  // falling drops
        synth_lowpass(spray, 6000);
        synth_mix(*ch, spray, 0.07f);
        k.bubbles(*ch, 16, 0.2f, 1.2f, 0.2f);
    }
    return stereo("waterexplode", left, right);
}

Sound grenadebounce() {
    Kit k{{0x8181u}};
    // Higher partials are both quieter and shorter, so the ring dulls as it fades. Their uneven
    // spacing keeps it metallic.
    Buffer b = synth_partials({1930, 3170, 4690, 6230}, {1.0f, 0.6f, 0.4f, 0.2f}, {0.045f, 0.032f, 0.022f, 0.014f},
                              0.2f);
    synth_mix(b, synth_tone({0.06f, 0.001f, 0.015f, 150, 100, 0, 0.7f}), 0.0f);
    synth_mix(b, k.click(2500, 0.003f, 0.5f), 0.0f);
    return mono("grenadebounce", b);
}

Sound pin() {
    Kit k{{0x8282u}};
    Buffer b = k.noise(0.09f, 0.01f, 0.03f, FILTER_BANDPASS, 3500, 5200, 2.0f, 0.5f);
    // The ring starts at 85 ms, just before the 90 ms scrape ends, so the two join without a gap.
    synth_mix(b, synth_partials({3250, 5120, 7400}, {0.9f, 0.5f, 0.3f}, {0.08f, 0.05f, 0.03f}, 0.22f), 0.085f);
    synth_mix(b, synth_tone({0.12f, 0.002f, 0.04f, 950, 820, 0, 0.35f}), 0.09f);
    return mono("pin", b);
}

Sound pickup() {
    // Two bell-like notes a fifth apart, 880 and 1318.5 Hz, each with an overtone at 2.76 times
    // its pitch. The second enters at 90 ms while the first still rings. Nothing here is random,
    // so no Kit is needed.
    Buffer b = synth_partials({880, 880 * 2.76f}, {1.0f, 0.25f}, {0.12f, 0.05f}, 0.2f);
    synth_mix(b, synth_partials({1318.5f, 1318.5f * 2.76f}, {1.0f, 0.25f}, {0.22f, 0.08f}, 0.36f), 0.09f);
    return mono("pickup", b);
}

Sound horn() {
    Buffer left, right;
    for (int c = 0; c < 2; c++) {
        Buffer ch;
        for (float f : {233.1f, 293.7f, 349.2f}) {
            // The channels are detuned in opposite directions for width, and both sag slightly:
            // the 233.1 Hz voice goes from about 232.4 to 230.8 Hz on the left and 233.8 to 231.9
            // Hz on the right. A decay of 100 s is practically none within 1.4 s, so the level
            // holds until the release below.
            Buffer v = synth_tone({1.4f, 0.04f, 100.0f, f * (c ? 1.003f : 0.997f), f * (c ? 0.995f : 0.99f), 1, 0.5f});
            synth_mix(ch, v, 0.0f);
        }
        synth_filter(ch, FILTER_LOWPASS, 2400, 0.9f);
        synth_saturate(ch, 1.5f);
        // Applied after the saturation, so the fade lowers the level without changing the tone.
        // From 1.15 s it falls with a 60 ms time constant, down to about 1.5 percent at 1.4 s,
        // which avoids a click at the end.
        for (size_t i = 0; i < ch.size(); i++) {  // release
            float t = static_cast<float>(i) / SYNTH_RATE;
            if (t > 1.15f) ch[i] *= std::exp(-(t - 1.15f) / 0.06f);
        }
        (c ? right : left) = ch;
    }
    return stereo("horn", left, right);
}

// A gunshot: supersonic crack, muzzle blast, low thump and the room's tail.
Buffer gunshot(Kit& k, float blast_freq, float blast_decay, float thump, float thump_decay, float tail_decay,
               float echo) {
    // The lengths of the layers below follow their decays, so a weapon is shaped by its decays
    // alone. For semishoot the blast lasts 0.4 s, the thump 0.32 s and the tail 0.7 s.
    Buffer b = k.noise(0.03f, 0.0003f, 0.006f, FILTER_HIGHPASS, 2200, 2200, 0.7f, 0.9f);
    synth_mix(b, k.noise(blast_decay * 8, 0.0008f, blast_decay, FILTER_BANDPASS, blast_freq, blast_freq * 0.6f, 0.7f, 1.3f), 0.0f);
    synth_mix(b, synth_tone({thump_decay * 8, 0.001f, thump_decay, thump, thump * 0.4f, 0, 1.0f}), 0.0f);
    synth_mix(b, k.noise(tail_decay * 5, 0.004f, tail_decay, FILTER_LOWPASS, 1300, 280, 0.7f, 0.45f), 0.0f);
    // Saturating all the layers together binds them into one bang. The echo follows, so its
    // repeats are of the finished shot.
    synth_saturate(b, 1.6f);
    // An echo of zero skips the step; smgshoot uses this to keep its shots short and dry.
    if (echo > 0) synth_echo(b, echo, 0.28f, 1200, echo * 2);
    return b;
}

Sound semishoot() {
    Kit k{{0x9191u}};
    return mono("semishoot", gunshot(k, 950, 0.05f, 125, 0.04f, 0.14f, 0.11f));
}

Sound smgshoot() {
    Kit k{{0x9292u}};
    Buffer b = gunshot(k, 1600, 0.022f, 190, 0.02f, 0.05f, 0.0f);
    synth_mix(b, k.click(3200, 0.004f, 0.35f), 0.03f);
    return mono("smgshoot", b);
}

Sound shotgunshoot() {
    Kit k{{0x9393u}};
    return mono("shotgunshoot", gunshot(k, 620, 0.09f, 88, 0.08f, 0.22f, 0.15f));
}

// Metal sliding on metal, for magazines and bolts.
Buffer slide(Kit& k, float length, float freq, float gain) {
    // The envelope scales with the length, so short and long slides keep the same shape: 0.2 s
    // rises over 60 ms. The pitch climbs by 1.4 times, from 1400 to 1960 Hz for the magazine.
    Buffer b = k.noise(length, length * 0.3f, length * 0.5f, FILTER_BANDPASS, freq, freq * 1.4f, 1.5f, gain);
    return b;
}

Sound semireload() {
    Kit k{{0xA1A1u}};
    // Silence sets the total length and the other parts are placed on it by time. The last click
    // starts at 1.95 s and lasts 96 ms, so the sound stays at 2.2 s; parts that run later would
    // lengthen it.
    Buffer b = synth_silence(2.2f);
    synth_mix(b, k.click(2300, 0.006f, 0.7f), 0.12f);          // magazine catch
    synth_mix(b, slide(k, 0.2f, 1400, 0.4f), 0.2f);              // magazine out
    synth_mix(b, slide(k, 0.15f, 1300, 0.35f), 1.0f);            // new magazine in
    synth_mix(b, k.click(1600, 0.01f, 1.0f), 1.16f);
    synth_mix(b, synth_tone({0.08f, 0.001f, 0.02f, 180, 120, 0, 0.5f}), 1.16f);
    // Each slide leads into the click that stops it: this one runs 0.14 s from 1.6 s and the click
    // lands at 1.74 s. Move them together.
    synth_mix(b, slide(k, 0.14f, 2200, 0.35f), 1.6f);            // bolt back
    synth_mix(b, k.click(2600, 0.006f, 0.7f), 1.74f);
    synth_mix(b, k.click(1900, 0.012f, 1.0f), 1.95f);            // bolt home
    return mono("semireload", b);
}

Sound smgreload() {
    Kit k{{0xA2A2u}};
    Buffer b = synth_silence(2.2f);
    // Same layout as semireload with its own timing; the last click ends at 1.98 s, inside the 2.2
    // s.
    synth_mix(b, k.click(2700, 0.005f, 0.7f), 0.2f);
    synth_mix(b, slide(k, 0.12f, 1800, 0.4f), 0.25f);
    synth_mix(b, k.click(1200, 0.015f, 0.5f), 0.5f);             // empty magazine drops
    synth_mix(b, k.click(900, 0.02f, 0.3f), 0.56f);
    synth_mix(b, slide(k, 0.12f, 1500, 0.35f), 1.1f);
    synth_mix(b, k.click(2000, 0.008f, 1.0f), 1.25f);
    synth_mix(b, k.click(2400, 0.006f, 0.6f), 1.3f);
    synth_mix(b, slide(k, 0.1f, 2600, 0.35f), 1.75f);            // charging handle
    synth_mix(b, k.click(2200, 0.01f, 1.0f), 1.9f);
    return mono("smgreload", b);
}

Sound shotgunreload() {
    Kit k{{0xA3A3u}};
    Buffer b = slide(k, 0.08f, 2500, 0.4f);
    synth_mix(b, k.click(1800, 0.008f, 1.0f), 0.09f);
    synth_mix(b, synth_tone({0.06f, 0.001f, 0.015f, 260, 180, 0, 0.4f}), 0.09f);
    // Adds no sound, only length: the last click ends at about 0.15 s, and this pads the file to
    // 0.3 s. Other short effects use the same trick.
    synth_mix(b, synth_silence(0.3f), 0.0f);
    return mono("shotgunreload", b);
}

Sound cock() {
    Kit k{{0xA4A4u}};
    Buffer b = slide(k, 0.12f, 1700, 0.5f);
    synth_mix(b, k.click(1400, 0.012f, 1.0f), 0.12f);
    synth_mix(b, slide(k, 0.1f, 1900, 0.5f), 0.2f);
    synth_mix(b, k.click(1600, 0.012f, 1.0f), 0.3f);
    synth_mix(b, synth_tone({0.08f, 0.001f, 0.02f, 170, 110, 0, 0.5f}), 0.3f);
    synth_mix(b, synth_silence(0.45f), 0.0f);
    return mono("cock", b);
}

Sound hitground() {
    Kit k{{0xB1B1u}};
    Buffer b = synth_tone({0.1f, 0.001f, 0.025f, 210, 120, 0, 0.8f});
    synth_mix(b, k.noise(0.15f, 0.001f, 0.035f, FILTER_BANDPASS, 750, 500, 0.8f, 1.0f), 0.0f);
    for (int i = 0; i < 8; i++)
        synth_mix(b, k.click(2000 + 3000 * (k.rng.next() * 0.5f + 0.5f), 0.003f, 0.2f),
                  0.02f + 0.13f * (k.rng.next() * 0.5f + 0.5f));
    return mono("hitground", b);
}

Sound hitplayer() {
    Kit k{{0xB2B2u}};
    Buffer b = k.noise(0.18f, 0.001f, 0.04f, FILTER_LOWPASS, 520, 300, 0.8f, 1.0f);
    synth_mix(b, synth_tone({0.15f, 0.001f, 0.045f, 95, 58, 0, 0.9f}), 0.0f);
    synth_mix(b, k.noise(0.04f, 0.0005f, 0.008f, FILTER_BANDPASS, 1800, 1800, 1.0f, 0.6f), 0.0f);
    return mono("hitplayer", b);
}

Sound build() {
    Kit k{{0xB3B3u}};
    // The partials lie a little off whole multiples of 520 Hz, 1061 instead of 1040 for instance,
    // and die within tens of milliseconds, giving a knock and not a note.
    Buffer b = synth_partials({520, 1061, 1580, 2210}, {1.0f, 0.5f, 0.3f, 0.15f}, {0.035f, 0.025f, 0.018f, 0.01f},
                              0.16f);
    synth_mix(b, k.click(2600, 0.004f, 0.6f), 0.0f);
    synth_mix(b, synth_tone({0.08f, 0.001f, 0.02f, 160, 110, 0, 0.6f}), 0.0f);
    return mono("build", b);
}

Sound woosh() {
    Kit k{{0xB4B4u}};
    // With no attack and a decay far longer than the sound, the noise is nearly level, leaving the
    // shape to the loop below.
    Buffer b = k.noise(0.32f, 0.0f, 1.0f, FILTER_BANDPASS, 450, 1900, 1.4f, 1.0f);
    for (size_t i = 0; i < b.size(); i++) {  // swells and fades
        float t = static_cast<float>(i) / b.size();
        // A squared half sine: 0 at the start, 0.5 a quarter of the way in, 1 in the middle, and
        // back towards 0. It also hides the hard start and end of the noise.
        float s = std::sin(3.14159f * t);
        b[i] *= s * s;
    }
    return mono("woosh", b);
}

Sound whack() {
    Kit k{{0xB5B5u}};
    Buffer b = synth_partials({410, 1130, 1870, 2790}, {1.0f, 0.6f, 0.4f, 0.25f}, {0.14f, 0.09f, 0.06f, 0.04f}, 0.34f);
    synth_mix(b, k.noise(0.12f, 0.001f, 0.035f, FILTER_LOWPASS, 450, 300, 0.8f, 1.4f), 0.0f);
    synth_mix(b, synth_tone({0.12f, 0.001f, 0.04f, 115, 70, 0, 1.0f}), 0.0f);
    return mono("whack", b);
}

Sound death() {
    Kit k{{0xB6B6u}};
    Buffer b = synth_tone({0.9f, 0.01f, 0.35f, 220, 98, 1, 0.6f});
    // Starts and ends a minor third above the first voice (261.6 over 220 Hz, 116.5 over 98 Hz),
    // so the pair sinks as one sad chord.
    synth_mix(b, synth_tone({0.9f, 0.01f, 0.35f, 261.6f, 116.5f, 1, 0.45f}), 0.0f);
    synth_mix(b, k.noise(0.5f, 0.05f, 0.15f, FILTER_BANDPASS, 800, 300, 0.8f, 0.4f), 0.0f);
    synth_filter(b, FILTER_LOWPASS, 1000, 0.7f);  // dull and distant
    synth_filter(b, FILTER_LOWPASS, 1000, 0.7f);
    // Added after the two low-pass passes so that the thump keeps its full attack.
    synth_mix(b, synth_tone({0.3f, 0.002f, 0.08f, 75, 40, 0, 1.0f}), 0.0f);
    return mono("death", b);
}

// The tone holds level for hold seconds, then fades with a 12 ms time constant. The extra 60 ms
// are five of those, ending below 1 percent: beep1 lasts 0.34 s and beep2 0.18 s.
Buffer beep(float freq, float hold) {
    Buffer b = synth_tone({hold + 0.06f, 0.004f, 100.0f, freq, freq, 0, 0.8f});
    synth_mix(b, synth_tone({hold + 0.06f, 0.004f, 100.0f, freq * 3, freq * 3, 0, 0.12f}), 0.0f);
    for (size_t i = 0; i < b.size(); i++) {
        float t = static_cast<float>(i) / SYNTH_RATE;
        if (t > hold) b[i] *= std::exp(-(t - hold) / 0.012f);
    }
    return b;
}

// Named apart from its file because switch is a C++ keyword; the file is still switch.wav.
Sound switch_sound() {
    Kit k{{0xC1C1u}};
    Buffer b = k.click(2500, 0.006f, 0.9f);
    synth_mix(b, k.click(3400, 0.005f, 0.7f), 0.045f);
    synth_mix(b, synth_silence(0.12f), 0.0f);
    return mono("switch", b);
}

Sound empty() {
    Kit k{{0xC2C2u}};
    Buffer b = k.click(3100, 0.004f, 1.0f);
    synth_mix(b, synth_partials({4500}, {0.2f}, {0.02f}, 0.08f), 0.002f);
    synth_mix(b, synth_silence(0.1f), 0.0f);
    return mono("empty", b);
}

// A short fanfare in C major: lead on the left, pad and bass on the right.
Sound intro() {
    // Each part is built on the same timeline, with time 0 at the start of the fanfare, so all
    // four can later be mixed at 0. The pad, for example, begins with 1.3 s of silence.
    Buffer lead, pad, bass, drums;
    struct Note {
        float at, length, freq;
    };
    const Note melody[] = {{0.0f, 0.17f, 392.0f}, {0.2f, 0.17f, 523.3f}, {0.4f, 0.17f, 659.3f},
                           {0.6f, 0.45f, 784.0f}, {1.1f, 0.17f, 659.3f}, {1.3f, 1.1f, 784.0f}};
    for (const Note& n : melody) {
        // The tone outlasts its written length by 0.15 s, so neighbouring notes overlap a little
        // and the line does not break up.
        Buffer v = synth_tone({n.length + 0.15f, 0.012f, n.length * 1.2f, n.freq, n.freq, 1, 0.5f});
        synth_filter(v, FILTER_LOWPASS, 3200, 0.8f);
        synth_mix(lead, v, n.at);
    }
    for (float f : {261.6f, 329.6f, 392.0f})
        synth_mix(pad, synth_tone({1.3f, 0.08f, 0.6f, f, f, 2, 0.22f}), 1.3f);
    synth_lowpass(pad, 1500);
    const Note low[] = {{0.0f, 0.5f, 130.8f}, {0.6f, 0.45f, 98.0f}, {1.3f, 1.2f, 130.8f}};
    for (const Note& n : low) synth_mix(bass, synth_tone({n.length + 0.2f, 0.005f, n.length * 0.7f, n.freq, n.freq, 2, 0.5f}), n.at);
    synth_lowpass(bass, 700);
    Kit k{{0xC3C3u}};
    // The drum hits share the start times of the three bass notes; change both together.
    for (float at : {0.0f, 0.6f, 1.3f}) {
        synth_mix(drums, synth_tone({0.25f, 0.001f, 0.07f, 120, 45, 0, 0.9f}), at);
        synth_mix(drums, k.noise(0.2f, 0.001f, 0.05f, FILTER_BANDPASS, 1800, 1200, 0.7f, 0.5f), at);
    }
    Buffer left, right;
    // The lead leans left (0.85 to 0.45) and the pad right (0.5 to 0.9), while bass and drums go
    // equally to both sides to keep the weight central.
    synth_mix(left, lead, 0.0f, 0.85f);
    synth_mix(right, lead, 0.0f, 0.45f);
    synth_mix(left, pad, 0.0f, 0.5f);
    synth_mix(right, pad, 0.0f, 0.9f);
    for (Buffer* ch : {&left, &right}) {
        synth_mix(*ch, bass, 0.0f, 0.8f);
        synth_mix(*ch, drums, 0.0f, 0.7f);
        // Different echo settings per side keep the repeats from lining up, which widens the
        // stereo image.
        synth_echo(*ch, ch == &left ? 0.19f : 0.23f, 0.22f, 2500, 0.3f);
    }
    return stereo("intro", left, right);
}

Sound debris() {
    Kit k{{0xD1D1u}};
    Buffer left, right;
    for (Buffer* ch : {&left, &right})
        *ch = k.noise(1.3f, 0.03f, 0.45f, FILTER_LOWPASS, 260, 120, 0.7f, 0.9f);
    // 32 chunks within the first second over the rumble. Each has a base pitch from 420 to 1820
    // Hz, a click at three times that, and a gain from 0.25 to 0.45 that the pan splits between
    // the channels.
    for (int i = 0; i < 32; i++) {
        float at = 1.0f * (k.rng.next() * 0.5f + 0.5f);
        float f = 420 + 1400 * (k.rng.next() * 0.5f + 0.5f);
        Buffer c = synth_partials({f, f * 2.13f}, {1.0f, 0.4f}, {0.03f, 0.015f}, 0.12f);
        synth_mix(c, k.click(f * 3, 0.003f, 0.4f), 0.0f);
        float pan = k.pan(), g = 0.25f + 0.2f * (k.rng.next() * 0.5f + 0.5f);
        synth_mix(left, c, at, g * pan);
        synth_mix(right, c, at, g * (1 - pan));
    }
    return stereo("debris", left, right);
}

Sound bounce() {
    Kit k{{0xD2D2u}};
    Buffer b = synth_tone({0.12f, 0.001f, 0.03f, 165, 100, 0, 1.0f});
    synth_mix(b, synth_partials({720, 1530}, {0.6f, 0.3f}, {0.02f, 0.012f}, 0.12f), 0.0f);
    synth_mix(b, k.noise(0.1f, 0.001f, 0.02f, FILTER_LOWPASS, 600, 400, 0.7f, 0.7f), 0.0f);
    synth_mix(b, synth_silence(0.16f), 0.0f);
    return mono("bounce", b);
}

Sound impact() {
    Kit k{{0xD3D3u}};
    Buffer b = k.noise(0.03f, 0.0002f, 0.004f, FILTER_HIGHPASS, 2500, 2500, 0.7f, 1.0f);
    synth_mix(b, k.noise(0.1f, 0.0005f, 0.02f, FILTER_BANDPASS, 3500, 2500, 1.0f, 0.8f), 0.0f);
    synth_mix(b, k.noise(0.16f, 0.002f, 0.04f, FILTER_LOWPASS, 650, 400, 0.7f, 0.8f), 0.0f);
    synth_mix(b, synth_tone({0.16f, 0.01f, 0.05f, 3300, 2100, 0, 0.12f}), 0.02f);
    return mono("impact", b);
}

// The shooter's hit confirmation: a short, bright double tick that cuts
// through gunfire without sounding like any of it.
Sound hitmark() {
    Kit k{{0xD4D4u}};
    Buffer b = synth_partials({2350, 4700}, {1.0f, 0.3f}, {0.025f, 0.012f}, 0.06f);
    // The second tick is higher and enters at 35 ms, over the tail of the first; the whole mark
    // lasts about 0.1 s.
    synth_mix(b, synth_partials({2900, 5800}, {0.8f, 0.25f}, {0.03f, 0.012f}, 0.07f), 0.035f);
    synth_mix(b, k.click(3500, 0.002f, 0.4f), 0.0f);
    return mono("hitmark", b);
}

}  // namespace

std::vector<Sound> sounds_build() {
    using Build = Sound (*)();
    // Capture-free lambdas convert to plain function pointers, so they sit beside the named
    // builders and supply arguments or a seed where needed. The table order is the order of the
    // returned sounds.
    static constexpr Build BUILDERS[] = {
        [] { return footstep(0); }, [] { return footstep(1); }, [] { return footstep(2); }, [] { return footstep(3); },
        [] { return wade(0); },     [] { return wade(1); },     [] { return wade(2); },     [] { return wade(3); },
        jump,
        land,
        [] {
            Kit k{{0x5A5Au}};
            return mono("waterjump", splash(k, 1.0f));
        },
        [] {
            Kit k{{0x5B5Bu}};
            return mono("waterland", splash(k, 1.5f));
        },
        explode,
        waterexplode,
        grenadebounce,
        pin,
        fallhurt,
        pickup,
        horn,
        semishoot,
        semireload,
        smgshoot,
        smgreload,
        shotgunshoot,
        shotgunreload,
        cock,
        hitground,
        hitplayer,
        build,
        woosh,
        whack,
        death,
        [] { return mono("beep1", beep(1046.5f, 0.28f)); },
        [] { return mono("beep2", beep(784.0f, 0.12f)); },
        switch_sound,
        empty,
        intro,
        debris,
        bounce,
        impact,
        hitmark,
    };
    constexpr size_t N = sizeof BUILDERS / sizeof BUILDERS[0];
    // Sized before the parallel run so each task assigns only its own slot and the vector never
    // reallocates. Which task finishes first does not affect the result.
    std::vector<Sound> sounds(N);
    output_parallel(N, [&](size_t i) { sounds[i] = BUILDERS[i](); });
    return sounds;
}

// Each file field already holds "wav/name.wav", so a root of "out" gives "out/wav/jump.wav". The
// root must not be null. The return value is the sum of what output_write returns.
int sounds_write(const std::vector<Sound>& sounds, const char* root) {
    // Atomic because the tasks add to it from parallel calls; a plain int could lose counts.
    std::atomic<int> written{0};
    output_parallel(sounds.size(), [&](size_t i) {
        std::vector<uint8_t> bytes = synth_encode_wav(sounds[i]);
        written += output_write(std::string(root) + "/" + sounds[i].file, bytes.data(), bytes.size());
    });
    return written;
}
