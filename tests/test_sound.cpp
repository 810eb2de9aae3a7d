// Sound: WAV decoding and its refusals, and the channel pool on OpenAL Soft's
// null output (no speakers needed): range, local sounds, players followed and cut
// off, the pool overrun, the master gain, and a machine without a device.
#include "camera.h"
#include "config.h"
#include "player.h"
#include "sound.h"
#include "support/log_capture.h"

#include <AL/al.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Low byte first, as RIFF stores its numbers. Bits above the sixteenth are dropped, so callers may
// pass a wider value.
void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// The low half goes first, so 0x12345678 comes out as 78 56 34 12.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// The defaults describe a valid mono file, so a test names just the field it wants wrong. The two
// sizes are signed and 64 bits wide so that -1 stays apart from each size a 32-bit field can hold,
// 0 included.
struct WavShape {
    uint16_t channels = 1;
    uint16_t bits = 16;
    uint32_t rate = 22050;
    int64_t riff_size = -1;  // as written, or -1 for the true one
    int64_t data_size = -1;  // as declared, or -1 for the true one
};

// A PCM WAV file with `samples` (interleaved) as the data.
std::vector<uint8_t> wav(const WavShape& shape, const std::vector<int>& samples) {
    std::vector<uint8_t> data;
    for (int s : samples) {
        // 8-bit WAV samples are unsigned with silence at 128, while 16-bit ones are signed; the
        // cast to uint16_t keeps the bit pattern of a negative sample.
        if (shape.bits == 8)
            data.push_back(static_cast<uint8_t>(s));
        else
            put16(data, static_cast<uint16_t>(s));
    }
    std::vector<uint8_t> out {'R', 'I', 'F', 'F'};
    // The RIFF size leaves out its own first 8 bytes. The 36 is 4 for "WAVE", 24 for the fmt chunk
    // with its header and 8 for the data chunk's header.
    put32(out, shape.riff_size >= 0 ? static_cast<uint32_t>(shape.riff_size) : 36 + static_cast<uint32_t>(data.size()));
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    // The fmt chunk's length, 16 bytes, followed by format tag 1 for PCM.
    put32(out, 16);
    put16(out, 1);
    put16(out, shape.channels);
    put32(out, shape.rate);
    // Bytes in one frame: 16-bit stereo gives 2 * 2 = 4, and at 44100 Hz a byte rate of 176400.
    // With 0 channels both come out as 0, so the header of that case still agrees with itself.
    uint32_t block = shape.channels * (shape.bits / 8U);
    put32(out, shape.rate * block);
    put16(out, block);
    put16(out, shape.bits);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put32(out, shape.data_size >= 0 ? static_cast<uint32_t>(shape.data_size) : static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::optional<SoundSamples> decode(const std::vector<uint8_t>& bytes) {
    return sound_decode_wav({bytes.data(), bytes.size()}, "test.wav");
}

} // namespace

TEST(SoundDecode, MonoStereoAndEightBitComeOutAsMono16) {
    auto mono = decode(wav({}, {0, 1000, -1000, 32767}));
    ASSERT_TRUE(mono);
    EXPECT_EQ(mono->rate, 22050);
    EXPECT_EQ(mono->samples, (std::vector<int16_t> {0, 1000, -1000, 32767}));

    // (first + second) / 2, toward zero; every frame kept.
    auto stereo = decode(wav({.channels = 2, .rate = 44100}, {100, 201, -100, -201, 32767, 32767, -32768, 1}));
    ASSERT_TRUE(stereo);
    EXPECT_EQ(stereo->rate, 44100);
    // 100 + 201 halves to 150.5 and is kept as 150, and its negative as -150. Two samples of 32767
    // add up to 65534, which no longer fits 16 bits, so this frame fails if the sum is formed in
    // the sample type.
    EXPECT_EQ(stereo->samples, (std::vector<int16_t> {150, -150, 32767, -16383}));

    // The capture starts after the 16-bit decodes, so the message looked for below can come from
    // the 8-bit file alone.
    LogCapture log;
    auto eight = decode(wav({.bits = 8}, {128, 255, 0}));
    ASSERT_TRUE(eight);
    ASSERT_EQ(eight->samples.size(), 3U);
    EXPECT_EQ(eight->samples[0], 0);
    // 128 and 0 have exact results, but full scale is left open: 255 is 127 steps above silence,
    // and a factor of 256 gives 32512 where a stretch to the full range gives 32767. Both pass.
    EXPECT_GT(eight->samples[1], 32000);
    EXPECT_EQ(eight->samples[2], -32768);
    EXPECT_NE(log.text().find("8-bit samples converted"), std::string::npos);
}

TEST(SoundDecode, MalformedFilesAreRefusedWithAReason) {
    // 44100 samples at the default 22050 Hz, which makes 88200 bytes of data.
    const std::vector<int> two_seconds(44100, 1000);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason;
    };
    std::vector<uint8_t> cut = wav({}, two_seconds);
    cut.resize(cut.size() / 2); // data chunk declares twice what follows
    std::vector<uint8_t> riff_lie = wav({.riff_size = 1000000}, {1, 2, 3});
    // The data chunk really holds 6 bytes.
    std::vector<uint8_t> gib = wav({.data_size = 1U << 30}, {1, 2, 3});
    std::vector<uint8_t> no_channels = wav({.channels = 0}, {1, 2});
    // 40 samples make exactly one frame of 40 channels, so the channel count is the one thing
    // wrong with this file.
    std::vector<uint8_t> many_channels = wav({.channels = 40}, std::vector<int>(40, 1));
    std::vector<uint8_t> slow = wav({.rate = 10}, {1, 2});
    std::vector<uint8_t> no_data = wav({}, {});
    // 20 bytes end right after the fmt chunk's length field, while the RIFF size still promises
    // the two seconds.
    std::vector<uint8_t> short_header(cut.begin(), cut.begin() + 20);
    std::vector<uint8_t> not_riff = wav({}, {1});
    not_riff[0] = 'X';
    const Case cases[] = {
        {"data cut in half", cut, "declares more data"},
        {"RIFF size lies", riff_lie, "declares more data"},
        {"1 GiB declared", gib, "declares more data"},
        {"0 channels", no_channels, "channel count"},
        {"40 channels", many_channels, "channel count"},
        {"10 Hz", slow, "sample rate"},
        {"no samples", no_data, "no samples"},
        {"header cut", short_header, "declares more data"},
        {"not RIFF", not_riff, "not a RIFF"},
        {"empty", {}, "not a RIFF"},
    };
    // Each case gets its own capture, so a reason logged for an earlier case can't satisfy a later
    // one. A file that is refused for another reason fails the test too.
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_FALSE(decode(c.bytes)) << c.name;
        EXPECT_NE(log.text().find(c.reason), std::string::npos) << c.name << ": " << log.text();
    }
}

// 200 interleaved values are 400 bytes after a 44-byte header, so the cuts run from 0 to 443 bytes
// and pass through each header field and the middle of samples and frames. The whole file is
// decoded last, to show that the cut alone caused the refusals.
TEST(SoundDecode, EveryCutOfAGoodFileIsRefused) {
    std::vector<uint8_t> good = wav({.channels = 2}, std::vector<int>(200, -7));
    LogCapture quiet;
    for (size_t n = 0; n < good.size(); n++) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(n));
        EXPECT_FALSE(decode(cut)) << n;
    }
    EXPECT_TRUE(decode(good));
}

// The rest runs on the null output with the game's own sounds.
class SoundPool : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. The driver must be chosen before sound_init
    // opens a device, and the folder must be changed before it because the sound files have
    // relative paths. If an assertion fails here, the check of sound_enabled in SetUp stops the
    // tests.
    static void SetUpTestSuite() {
        setenv("ALSOFT_DRIVERS", "null", 1);
        ASSERT_EQ(chdir(BRICKFRONT_RUN_DIR), 0);
        config_defaults(&settings);
        sound_init();
    }
    void SetUp() override {
        ASSERT_EQ(sound_enabled, 1);
        sound_init(); // frees every channel again
        // The range tests measure from here. Tests that need another listener position set it
        // themselves.
        camera.x = 256;
        camera.y = 40;
        camera.z = 256;
    }
    // Reads the value back from OpenAL instead of from SoundSource, so the tests see what the
    // source was really given.
    static ALfloat source_float(const SoundSource* s, ALenum what) {
        ALfloat v = 0;
        alGetSourcef(s->openal_handle, what, &v);
        return v;
    }
    static std::array<ALfloat, 3> source_vector(const SoundSource* s, ALenum what) {
        std::array<ALfloat, 3> v {};
        alGetSource3f(s->openal_handle, what, &v[0], &v[1], &v[2]);
        return v;
    }
};

TEST_F(SoundPool, EverySoundOfTheTableIsLoaded) {
    for (const char* path : {"wav/footstep1.wav", "wav/explode.wav", "wav/impact.wav", "wav/intro.wav"}) {
        const Sound* s = sound_find(path);
        ASSERT_NE(s, nullptr) << path;
        EXPECT_NE(s->openal_buffer, 0U) << path;
        EXPECT_FLOAT_EQ(s->min_range, 0.1F);
    }
    EXPECT_FLOAT_EQ(sound_find("wav/explode.wav")->max_range, 53);
    EXPECT_FLOAT_EQ(sound_find("wav/pickup.wav")->max_range, 1024);
    // An unknown name and a null name both give null, not the dummy that sound_create hands out.
    EXPECT_EQ(sound_find("wav/none.wav"), nullptr);
    EXPECT_EQ(sound_find(nullptr), nullptr);
}

TEST_F(SoundPool, PositionalRangeIsHorizontalAnd128Blocks) {
    struct Case {
        float dx, dy, dz;
        bool plays;
    };
    // {127, 50, 0} is about 136 blocks away in space and still plays, so height doesn't count. On
    // the diagonal, 90 and 90 give 16200, below 128 squared (16384), while 92 and 92 give 16928,
    // above it.
    const Case cases[] = {
        {127, 0, 0, true}, {0, 0, -127, true}, {127, 50, 0, true}, {0, -60, 127, true},
        {129, 0, 0, false}, {0, 0, 129, false}, {92, 0, 92, false}, {90, 0, 90, true},
    };
    for (const Case& c : cases) {
        SoundSource* s = sound_create(nullptr, SOUND_POSITIONAL, &sound_explode, camera.x + c.dx, camera.y + c.dy,
                                      camera.z + c.dz);
        EXPECT_EQ(s != sound_dummy(), c.plays) << c.dx << " " << c.dy << " " << c.dz;
    }
    // Far away but local: plays.
    EXPECT_NE(sound_create(nullptr, SOUND_LOCAL, &sound_beep1, 5000, 0, 5000), sound_dummy());
    // Placed right at the listener, so the missing sound and not the range is what gives the
    // dummy.
    EXPECT_EQ(sound_create(nullptr, SOUND_POSITIONAL, nullptr, camera.x, camera.y, camera.z), sound_dummy());
}

TEST_F(SoundPool, SourcesAreScaledAndLocalOnesSitAtTheListener) {
    SoundSource copy {};
    // The state goes to the caller's copy as well as to the returned channel; both name the same
    // OpenAL source.
    SoundSource* s = sound_create_with_velocity(&copy, SOUND_POSITIONAL, &sound_grenade_bounce, 260, 30, 250, 1, 2, 3);
    ASSERT_NE(s, sound_dummy());
    EXPECT_EQ(copy.openal_handle, s->openal_handle);
    EXPECT_EQ(copy.local, 0);
    // -1 means that no player is followed. 0 can't serve for this, as it is a player's index.
    EXPECT_EQ(copy.stick_to, -1);
    // Distances, positions and velocities are in blocks and reach OpenAL times 0.6: a maximum
    // range of 48 becomes 28.8 and x 260 becomes 156.
    EXPECT_FLOAT_EQ(source_float(s, AL_REFERENCE_DISTANCE), 0.1F * 0.6F);
    EXPECT_FLOAT_EQ(source_float(s, AL_MAX_DISTANCE), 48 * 0.6F);
    auto pos = source_vector(s, AL_POSITION);
    EXPECT_FLOAT_EQ(pos[0], 260 * 0.6F);
    EXPECT_FLOAT_EQ(pos[1], 30 * 0.6F);
    auto vel = source_vector(s, AL_VELOCITY);
    EXPECT_FLOAT_EQ(vel[2], 3 * 0.6F);

    // The position and velocity passed here are nonzero on purpose: a local sound must drop them.
    // Its source is relative to the listener, so the zero vector is the listener's own place
    // wherever the camera goes.
    SoundSource* l = sound_create_with_velocity(nullptr, SOUND_LOCAL, &sound_switch, 1, 2, 3, 4, 5, 6);
    ASSERT_NE(l, sound_dummy());
    EXPECT_EQ(l->local, 1);
    ALint relative = 0;
    alGetSourcei(l->openal_handle, AL_SOURCE_RELATIVE, &relative);
    EXPECT_EQ(relative, AL_TRUE);
    EXPECT_EQ(source_vector(l, AL_POSITION), (std::array<ALfloat, 3> {0, 0, 0}));
    EXPECT_EQ(source_vector(l, AL_VELOCITY), (std::array<ALfloat, 3> {0, 0, 0}));
    EXPECT_FLOAT_EQ(source_float(l, AL_REFERENCE_DISTANCE), 0);
    EXPECT_FLOAT_EQ(source_float(l, AL_MAX_DISTANCE), 2048);
}

TEST_F(SoundPool, FollowsItsPlayerAndStopsWhenThePlayerLeaves) {
    Player& p = players[7];
    player_reset(&p);
    p.connected = 1;
    p.pos[0] = 250;
    p.pos[1] = 30;
    p.pos[2] = 260;
    SoundSource* s = sound_create(nullptr, SOUND_POSITIONAL, &sound_intro, p.pos[0], p.pos[1], p.pos[2]);
    ASSERT_NE(s, sound_dummy());
    // A sound is tied to a player through the returned channel, after it was created; from then on
    // sound_update takes position and velocity from that player.
    s->stick_to = 7;
    sound_dummy()->stick_to = 7; // has no effect
    // Moved after the sound was created, so the 144 expected below (240 * 0.6) can only come from
    // the update; the starting place would give 150.
    p.pos[0] = 240;
    p.velocity[1] = -2;
    sound_update();
    ASSERT_EQ(sound_channels_used(), 1);
    EXPECT_FLOAT_EQ(source_vector(s, AL_POSITION)[0], 240 * 0.6F);
    EXPECT_FLOAT_EQ(source_vector(s, AL_VELOCITY)[1], -2 * 0.6F);

    // The sound is still playing here, so it is the lost connection that frees the channel.
    p.connected = 0;
    sound_update();
    EXPECT_EQ(sound_channels_used(), 0);
    EXPECT_EQ(s->active, 0);
}

TEST_F(SoundPool, FinishedSoundsFreeTheirChannel) {
    sound_create(nullptr, SOUND_LOCAL, &sound_switch, 0, 0, 0);
    ASSERT_EQ(sound_channels_used(), 1);
    // A stopped source is in the same state as one that reached its end. The channel stays counted
    // as used until sound_update looks at it.
    alSourceStop(sound_channel(0)->openal_handle); // as if it had played out
    sound_update();
    EXPECT_EQ(sound_channels_used(), 0);
}

TEST_F(SoundPool, AnOverrunPoolReusesChannelZeroAndNeverLeaks) {
    LogCapture log;
    // 100 already playing, then 200 more in one frame.
    for (int i = 0; i < 300; i++)
        ASSERT_NE(sound_create(nullptr, SOUND_POSITIONAL, &sound_intro, camera.x + i % 50, camera.y, camera.z),
                  sound_dummy());
    // All 300 sounds lie at most 49 blocks from the listener, so none is turned away for its range
    // and each one asks the pool for a channel.
    EXPECT_EQ(sound_channels_used(), SOUND_CHANNELS);
    std::string text = log.text();
    size_t warnings = 0;
    // The step by one moves past the match just found; without it find would return the same place
    // for ever.
    for (size_t at = 0; (at = text.find("Could not find free sound channel!", at)) != std::string::npos; at++)
        warnings++;
    // One warning for each sound beyond the pool's size. The subtraction is unsigned, so the test
    // needs a pool of at most 300 channels.
    EXPECT_EQ(warnings, 300U - SOUND_CHANNELS);
    // Every channel holds a distinct, live source: nothing was overwritten and lost.
    for (int i = 0; i < SOUND_CHANNELS; i++) {
        EXPECT_EQ(alIsSource(sound_channel(i)->openal_handle), AL_TRUE) << i;
        // Compares each pair once. Two channels with one handle would mean that stopping one sound
        // also cuts off the other.
        for (int j = 0; j < i; j++)
            ASSERT_NE(sound_channel(i)->openal_handle, sound_channel(j)->openal_handle);
    }
    // The sounds are still playing, so an update must not free their channels.
    sound_update();
    EXPECT_EQ(sound_channels_used(), SOUND_CHANNELS);
}

TEST_F(SoundPool, VolumeSettingIsTheListenerGain) {
    // No volume setting gives -1, so a read that failed would show.
    ALfloat gain = -1;
    std::string path = "/tmp/brickfront-sound-" + std::to_string(getpid()) + ".ini";
    // Reading the file changes only the settings; sound_apply_settings is the step that carries
    // the volume to the listener.
    auto load = [&](const char* text) {
        FILE* f = std::fopen(path.c_str(), "w");
        std::fputs(text, f);
        std::fclose(f);
        config_reload_from(path.c_str());
        sound_apply_settings();
    };
    load("[client]\nvol=0\n");
    alGetListenerf(AL_GAIN, &gain);
    EXPECT_FLOAT_EQ(gain, 0);
    load("[client]\nvol=10\n");
    std::remove(path.c_str());
    alGetListenerf(AL_GAIN, &gain);
    EXPECT_FLOAT_EQ(gain, 1);
    // sound_volume takes the gain itself, while the setting counts from 0 to 10 and is divided by
    // 10.
    sound_volume(0.3F);
    alGetListenerf(AL_GAIN, &gain);
    EXPECT_FLOAT_EQ(gain, 0.3F);
    // The volume keys: one step each, within 0..10.
    settings.volume = 9;
    // Returns the new setting: 9 becomes 10, and the second step stays there. The gain follows
    // without a call to sound_apply_settings.
    EXPECT_EQ(sound_volume_step(1), 10);
    EXPECT_EQ(sound_volume_step(1), 10);
    alGetListenerf(AL_GAIN, &gain);
    EXPECT_FLOAT_EQ(gain, 1);
    settings.volume = 1;
    EXPECT_EQ(sound_volume_step(-1), 0);
    EXPECT_EQ(sound_volume_step(-1), 0);
    alGetListenerf(AL_GAIN, &gain);
    EXPECT_FLOAT_EQ(gain, 0);
}

TEST_F(SoundPool, ListenerFollowsTheCamera) {
    camera.x = 100;
    camera.y = 20;
    camera.z = 50;
    camera.rot_x = 0;
    camera.rot_y = 1.5707964F;
    sound_update();
    ALfloat pos[3];
    alGetListener3f(AL_POSITION, &pos[0], &pos[1], &pos[2]);
    // The listener is scaled by the same 0.6 as the sources, or distances between them would be
    // wrong: 100 becomes 60 and 50 becomes 30.
    EXPECT_FLOAT_EQ(pos[0], 60);
    EXPECT_FLOAT_EQ(pos[2], 30);
    // The first three numbers are the view direction, the last three the up vector, so index 4 is
    // the y of up.
    ALfloat orientation[6];
    alGetListenerfv(AL_ORIENTATION, orientation);
    auto forward = camera_forward(camera);
    EXPECT_NEAR(orientation[0], forward[0], 1e-6);
    EXPECT_NEAR(orientation[2], forward[2], 1e-6);
    EXPECT_FLOAT_EQ(orientation[4], 1);
}

// Without a device: one warning, and every call is a no-op handing out the dummy.
TEST(SoundDeathTest, NoDeviceMeansSilence) {
    // This style starts the test program afresh for the child, so it doesn't inherit an OpenAL
    // that has already picked its driver.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit code tells which step failed: 2 for sound left on or no warning, 3 for a real
    // channel instead of the dummy, 4 for a used channel or a load that succeeded.
    EXPECT_EXIT(
        {
            setenv("ALSOFT_DRIVERS", "nosuchdriver", 1);
            LogCapture log;
            sound_init();
            if (sound_enabled != 0 || log.text().find("Could not open sound device!") == std::string::npos)
                std::exit(2);
            if (sound_create(nullptr, SOUND_LOCAL, &sound_intro, 0, 0, 0) != sound_dummy())
                std::exit(3);
            sound_volume(0.5F);
            sound_update();
            if (sound_channels_used() != 0 || sound_load(&sound_intro, "wav/intro.wav", 0.1F, 10) != 0)
                std::exit(4);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SoundDeathTest, AnUndecodableSoundFileEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child works in a new folder that holds only a 12-byte file whose size field promises far
    // more. Its last exit with 0 is reached only if sound_init accepts that file, and then the
    // test fails. Code 2 means the folder could not be set up.
    EXPECT_EXIT(
        {
            setenv("ALSOFT_DRIVERS", "null", 1);
            char folder[] = "/tmp/brickfront-sound-XXXXXX";
            if (!mkdtemp(folder) || chdir(folder) != 0)
                std::exit(2);
            mkdir("wav", 0755);
            FILE* f = std::fopen("wav/footstep1.wav", "wb");
            std::fputs("RIFF\xff\xff\xff\x7fWAVE", f);
            std::fclose(f);
            sound_init();
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "Could not load sound wav/footstep1.wav");
}
