#pragma once
// Test helper: little-endian packet bytes built apart from the modules' own
// writers, so that a fault in the codec cannot hide behind the same code in a test.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using WireBytes = std::vector<uint8_t>;

struct Wire {
    WireBytes b;
    Wire() = default;
    // A packet: the id byte first.
    explicit Wire(uint8_t id) { b.push_back(id); }
    Wire& u8(int v) {
        b.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    Wire& u32(uint32_t v) {
        for (int i = 0; i < 4; i++)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Wire& s32(int v) { return u32(static_cast<uint32_t>(v)); }
    Wire& f32(float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        return u32(bits);
    }
    // The text's bytes and, unless told otherwise, its terminating zero.
    Wire& text(const std::string& s, bool nul = true) {
        b.insert(b.end(), s.begin(), s.end());
        if (nul)
            b.push_back(0);
        return *this;
    }
    Wire& pad(size_t n) {
        b.insert(b.end(), n, 0);
        return *this;
    }
};

// The little-endian float at `offset`, 0 past the end.
inline float wire_f32(const WireBytes& b, size_t offset) {
    float v = 0;
    if (offset + 4 <= b.size())
        std::memcpy(&v, b.data() + offset, 4);
    return v;
}
