#pragma once
// The country flag atlas "png/ui/flags.png": 256 x 256, 14 columns of 18 x 12 cells
// in the order of the game's sorted code table, the "LAN" cell drawn here and the
// fallback cell at (0, 240).
#include <array>
#include <span>
#include <string>

#include "image.h"

constexpr int FLAG_COUNT = 251;
constexpr int FLAG_COLUMNS = 14;
constexpr int FLAG_CELL_W = 18, FLAG_CELL_H = 12;
constexpr int FLAG_ATLAS_SIZE = 256;
// Top-left pixel of the cell used for codes missing from the table.
constexpr int FLAG_FALLBACK_X = 0, FLAG_FALLBACK_Y = 240;

// The code table, sorted byte-wise, index = cell number.
std::span<const char* const, FLAG_COUNT> flags_codes();
// Builds the atlas from the 16 x 11 flag PNGs in `flag_dir` (files "<code>.png" in
// lower case). Codes without a file get a stand-in or the fallback drawing; `missing`
// counts the codes that fell back. Unreadable files are logged and fall back too.
Image flags_build(const std::string& flag_dir, int* missing = nullptr);
