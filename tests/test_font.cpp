// Font baking, the cache and text measurement, headless (atlases are baked but not
// uploaded). Runs in the run folder, where the game's two fonts are.
#include "font.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

// Starts each test in the run folder with a fresh font state and Fixedsys selected. There is no
// TearDown, so a test that moves to a folder of its own goes back before deleting it.
class FontTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Font files are named by relative paths such as fonts/Fixedsys.ttf, so the working
        // directory decides which files are found.
        std::filesystem::current_path(BRICKFRONT_RUN_DIR);
        font_init();
        font_select(FONT_FIXEDSYS);
    }
};

// Reads the whole file as raw bytes; binary mode keeps line ends untouched. A file that cannot be
// opened gives an empty vector, which the caller has to check for.
std::vector<uint8_t> file_bytes(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

TEST_F(FontTest, TerminalIsBakedOneAndAHalfTimesLarger) {
    font_select(FONT_TERMINAL);
    // The size asked for is not the size baked: with Terminal selected, 12 becomes 12 * 1.5 = 18.
    const Font* small = font_find(12);
    ASSERT_NE(small, nullptr);
    EXPECT_FLOAT_EQ(small->size, 18);
    EXPECT_EQ(small->type, FONT_TERMINAL);
    EXPECT_EQ(font_find(12), small); // cached
    font_select(FONT_FIXEDSYS);
    // Fixedsys at 18 is baked at the same size as Terminal at 12, so a cache that compared sizes
    // alone would hand back the wrong atlas here.
    const Font* normal = font_find(18);
    ASSERT_NE(normal, nullptr);
    EXPECT_NE(normal, small); // same size, other type
    EXPECT_EQ(font_cache_size(), 2);
    // With a type that has no font the lookup gives null, and the length is plain 0, without the
    // 0.125 * size that even an empty text gets otherwise.
    font_select(7);
    EXPECT_EQ(font_find(12), nullptr);
    EXPECT_EQ(font_length(12, "abc"), 0);
}

TEST_F(FontTest, ResetDropsEveryAtlasAndTheNextUseRebakes) {
    LogCapture log;
    font_find(20);
    font_find(40);
    EXPECT_EQ(font_cache_size(), 2);
    font_reset();
    EXPECT_EQ(font_cache_size(), 0);
    // Only size 40 is asked for again, so the cache holds one atlas and not two: a reset bakes
    // nothing by itself.
    ASSERT_NE(font_find(40), nullptr);
    EXPECT_EQ(font_cache_size(), 1);
    EXPECT_NE(log.text().find("font texsize: "), std::string::npos);
    EXPECT_NE(log.text().find("[size 40.000000] type: 0"), std::string::npos);
}

// The expected length is the sum of the glyph advances plus one fixed 0.125 * size. In the literal
// with the odd bytes the last "A" stands apart because a hex escape takes in any hex digits after
// it. The 400-letter sum is compared with a tolerance, as float rounding adds up.
TEST_F(FontTest, LengthCountsGlyphsAndSkipsOthers) {
    const float size = 20;
    const Font* font = font_find(size);
    ASSERT_NE(font, nullptr);
    // The glyph table starts at character 31, so 'A' (65) is entry 65 - 31 = 34.
    const float a = font->chardata['A' - FONT_FIRST_GLYPH].xadvance;
    EXPECT_GT(a, 0);
    // An empty text at size 20 still measures 0.125 * 20 = 2.5.
    EXPECT_FLOAT_EQ(font_length(size, ""), 0.125F * size);
    EXPECT_FLOAT_EQ(font_length(size, "AA"), 2 * a + 0.125F * size);
    // Bytes up to 30 and from 128 add nothing; 31 is a glyph.
    EXPECT_FLOAT_EQ(font_length(size, "A\x01\x1E\xC3\xA9" "A"), 2 * a + 0.125F * size);
    EXPECT_FLOAT_EQ(font_length(size, "\x1F"), font->chardata[0].xadvance + 0.125F * size);
    // Longer than one draw can hold: measuring is not cut.
    EXPECT_NEAR(font_length(size, std::string(400, 'A').c_str()), 400 * a + 0.125F * size, 0.1F);
}

TEST_F(FontTest, AtlasGrowsUntilEveryGlyphFits) {
    const Font* big = font_find(60);
    ASSERT_NE(big, nullptr);
    // At size 60 the glyphs need more than 64 * 64 = 4096 pixels, so the atlas must have grown
    // beyond that.
    EXPECT_GT(big->atlas_width * big->atlas_height, 64 * 64);
    for (const FontGlyph& g : big->chardata) {
        EXPECT_LE(g.x1, big->atlas_width);
        EXPECT_LE(g.y1, big->atlas_height);
    }
}

TEST_F(FontTest, HostileFontBytesAreRefused) {
    // A fixed formula instead of random numbers, so a failure can be repeated: the bytes begin 7,
    // 138, 13.
    std::vector<uint8_t> noise(4096);
    for (size_t i = 0; i < noise.size(); i++)
        noise[i] = static_cast<uint8_t>(i * 131 + 7);
    Font font {};
    uint8_t* atlas = nullptr;
    // A refused bake returns 0 and leaves the atlas pointer null, so there is nothing to free.
    EXPECT_EQ(font_bake(noise.data(), noise.size(), 18, 4096, &font, &atlas), 0);
    EXPECT_EQ(atlas, nullptr);

    std::vector<uint8_t> real = file_bytes("fonts/Fixedsys.ttf");
    // Stops here if the file could not be read; the 600-byte cut and the writes to bytes 4 and 5
    // below need a vector at least that long.
    ASSERT_GT(real.size(), 1000u);
    // Cut short, the table directory points past the end.
    std::vector<uint8_t> cut(real.begin(), real.begin() + 600);
    EXPECT_EQ(font_bake(cut.data(), cut.size(), 18, 4096, &font, &atlas), 0);
    // A table count larger than the file.
    std::vector<uint8_t> tables = real;
    // Bytes 4 and 5 are the big-endian table count. 0xFFFF is 65535 entries of 16 bytes, a
    // directory of more than a million bytes.
    tables[4] = 0xFF;
    tables[5] = 0xFF;
    EXPECT_EQ(font_bake(tables.data(), tables.size(), 18, 4096, &font, &atlas), 0);
    // Three bytes do not even hold the 12-byte file header.
    EXPECT_EQ(font_bake(real.data(), 3, 18, 4096, &font, &atlas), 0);

    // The unchanged bytes must bake, which shows that the refusals above come from the damage. On
    // success the caller owns the atlas and releases it with free.
    EXPECT_EQ(font_bake(real.data(), real.size(), 18, 4096, &font, &atlas), 1);
    EXPECT_NE(atlas, nullptr);
    std::free(atlas);
}

TEST_F(FontTest, MissingFontFileDrawsNothing) {
    const auto folder = std::filesystem::temp_directory_path() / ("brickfront_font_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder / "fonts");
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // font code looks for it. Fixedsys.ttf is left out, which gives one unreadable and one
    // unusable font.
    std::ofstream(folder / "fonts" / "Terminal.ttf") << "not a font at all";
    std::filesystem::current_path(folder);
    LogCapture log;
    // The missing file is noticed only now, although font_init ran in SetUp: the font is read at
    // its first use, from the folder current at that time.
    EXPECT_EQ(font_find(18), nullptr);
    font_select(FONT_TERMINAL);
    EXPECT_EQ(font_find(18), nullptr);
    EXPECT_EQ(font_length(18, "abc"), 0);
    // Must return without drawing when there is no font to draw with.
    font_render(0, 0, 18, "abc");
    EXPECT_NE(log.text().find("Could not read font fonts/Fixedsys.ttf"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("not a usable TrueType file"), std::string::npos) << log.text();
    std::filesystem::current_path(BRICKFRONT_RUN_DIR);
    std::filesystem::remove_all(folder);
}

namespace {

// A run folder of the test's own whose fonts are the real ones, noise or missing.
enum class Kind { REAL, BROKEN, MISSING };
// Builds the folder and returns its path; the caller enters it and later removes it. The name
// carries the process id and both kinds, so BROKEN with REAL ends in "_10" and cases do not share
// a folder.
std::filesystem::path font_folder(Kind fixedsys, Kind terminal) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("brickfront_fonts_" + std::to_string(getpid()) + "_" +
                         std::to_string(static_cast<int>(fixedsys)) + std::to_string(static_cast<int>(terminal)));
    // Leftovers have to go first, because copy_file throws when the target already exists.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "fonts");
    const std::pair<const char*, Kind> fonts[] = {{"fonts/Fixedsys.ttf", fixedsys}, {"fonts/Terminal.ttf", terminal}};
    for (const auto& [name, kind] : fonts) {
        // MISSING matches neither branch, so no file is made.
        if (kind == Kind::REAL)
            std::filesystem::copy_file(std::filesystem::path(BRICKFRONT_RUN_DIR) / name, folder / name);
        else if (kind == Kind::BROKEN)
            std::ofstream(folder / name) << std::string(5000, 'x');
    }
    return folder;
}

// Counts matches by searching again one character after the last hit, so overlapping ones count
// too: "aa" is found twice in "aaa".
int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

} // namespace

// A broken font is read and reported once; its texts are drawn with the other font.
TEST_F(FontTest, ABrokenFontIsReadOnceAndTheOtherStandsIn) {
    const auto folder = font_folder(Kind::BROKEN, Kind::REAL);
    std::filesystem::current_path(folder);
    font_init();
    LogCapture log;
    // The repeated 18 tries the cache, while 24 and 30 need new atlases; none of them may read or
    // report the broken file again.
    for (float size : {18.0F, 18.0F, 24.0F, 30.0F}) {
        const Font* font = font_find(size);
        ASSERT_NE(font, nullptr) << size;
        // The font keeps the type that was asked for, even though its glyphs come from Terminal.
        EXPECT_EQ(font->type, FONT_FIXEDSYS);
        // More than the fixed part (2.25 at size 18) means that real glyphs were measured.
        EXPECT_GT(font_length(size, "abc"), 0.125F * size);
    }
    font_reset(); // a resize bakes again from the bytes already read
    EXPECT_NE(font_find(18), nullptr);
    const std::string text = log.text();
    EXPECT_EQ(count(text, "Could not load font fonts/Fixedsys.ttf: not a usable TrueType file"), 1) << text;
    EXPECT_EQ(count(text, "are drawn with fonts/Terminal.ttf"), 1) << text;
    std::filesystem::current_path(BRICKFRONT_RUN_DIR);
    std::filesystem::remove_all(folder);
}

// Start-up: without any usable font the game ends with the asset's error line; a
// missing font ends it as any missing asset does.
TEST_F(FontTest, StartUpEndsWithoutAUsableFont) {
    struct Case {
        Kind fixedsys, terminal;
        const char* line; // nullptr: the game carries on
    };
    const Case cases[] = {
        {Kind::BROKEN, Kind::BROKEN, "ERROR: failed to open 'fonts/Fixedsys.ttf' \\(not a usable TrueType file\\), exiting"},
        {Kind::REAL, Kind::MISSING, "ERROR: failed to open 'fonts/Terminal.ttf', exiting"},
        {Kind::MISSING, Kind::REAL, "ERROR: failed to open 'fonts/Fixedsys.ttf', exiting"},
        {Kind::REAL, Kind::BROKEN, nullptr},
    };
    // In this style the child process starts the test program again and runs this test up to the
    // exit check, instead of carrying on from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Case& c : cases) {
        const auto folder = font_folder(c.fixedsys, c.terminal);
        std::filesystem::current_path(folder);
        font_init();
        if (c.line) {
            // font_load runs in a child process, so its exit does not end the test run. The
            // expected line is a regular expression matched against stderr, hence the escaped
            // parentheses.
            EXPECT_EXIT(font_load(), ::testing::ExitedWithCode(1), c.line);
        } else {
            // Terminal is broken but present, so loading returns and Fixedsys stands in for it.
            font_load();
            font_select(FONT_TERMINAL);
            EXPECT_NE(font_find(12), nullptr);
        }
        std::filesystem::current_path(BRICKFRONT_RUN_DIR);
        std::filesystem::remove_all(folder);
    }
}
