/*
 * Turns packet bytes into values and back, and routes a received packet to its handler. A reader
 * walks a payload by an offset and a writer appends behind an id byte; both clamp at the end of
 * their data and raise an overflow flag instead of failing, so a caller can process several fields
 * and test the flag once. Multi-byte values are little-endian. The point, direction and block
 * helpers also convert between the wire's axes, where the third component is height counted
 * downwards, and the program's y-up axes.
 */
#include "network_codec.h"

#include "log.h"

#include <algorithm>
#include <cmath>
#include <cstring>

PacketReader packet_reader(std::span<const uint8_t> data) { return PacketReader {data, 0, false}; }

// The unsigned subtraction relies on offset never passing the size, which the clamped reads
// maintain.
size_t packet_remaining(const PacketReader* r) { return r->data.size() - r->offset; }

// Missing bytes are read as zero: a 4-byte read with 1 byte left yields that byte and three zeros,
// sets overflow and leaves the offset at the end.
void packet_read_bytes(PacketReader* r, void* out, size_t size) {
    size_t available = std::min(size, packet_remaining(r));
    if (available)
        std::memcpy(out, r->data.data() + r->offset, available);
    if (available < size) {
        std::memset(static_cast<uint8_t*>(out) + available, 0, size - available);
        r->overflow = true;
    }
    r->offset += available;
}

uint8_t packet_read_u8(PacketReader* r) {
    uint8_t value;
    packet_read_bytes(r, &value, 1);
    return value;
}

int8_t packet_read_s8(PacketReader* r) { return static_cast<int8_t>(packet_read_u8(r)); }

uint32_t packet_read_u32(PacketReader* r) {
    uint8_t b[4];
    packet_read_bytes(r, b, 4);
    // Widening before the shift keeps a high top byte out of the sign bit of an int.
    return uint32_t {b[0]} | uint32_t {b[1]} << 8 | uint32_t {b[2]} << 16 | uint32_t {b[3]} << 24;
}

int32_t packet_read_s32(PacketReader* r) { return static_cast<int32_t>(packet_read_u32(r)); }

float packet_read_f32(PacketReader* r) {
    uint32_t bits = packet_read_u32(r);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

void packet_read_raw3(PacketReader* r, float out[3]) {
    for (int i = 0; i < 3; i++)
        out[i] = packet_read_f32(r);
}

// Wire (10, 20, 5) becomes (10, 58, 20).
void packet_read_point(PacketReader* r, float out[3]) {
    float wire[3];
    packet_read_raw3(r, wire);
    out[0] = wire[0];
    out[1] = 63.0F - wire[2];
    out[2] = wire[1];
}

// A direction has no origin, so height only changes sign, without the 63 offset.
void packet_read_direction(PacketReader* r, float out[3]) {
    float wire[3];
    packet_read_raw3(r, wire);
    out[0] = wire[0];
    out[1] = -wire[2];
    out[2] = wire[1];
}

// The wire order is blue, green, red.
void packet_read_color(PacketReader* r, uint8_t rgb[3]) {
    rgb[2] = packet_read_u8(r);
    rgb[1] = packet_read_u8(r);
    rgb[0] = packet_read_u8(r);
}

// Text beyond the capacity is still consumed up to its NUL, so the next field starts in the right
// place. A string ended by the packet's end does not set overflow.
void packet_read_string(PacketReader* r, char* out, size_t capacity) {
    size_t n = 0;
    while (packet_remaining(r) > 0) {
        char c = static_cast<char>(r->data[r->offset++]);
        if (c == '\0')
            break;
        if (n + 1 < capacity)
            out[n++] = c;
    }
    if (capacity)
        out[n] = '\0';
}

bool packet_floats_valid(const float* values, size_t count) {
    for (size_t i = 0; i < count; i++)
        if (!(std::fabs(values[i]) <= PACKET_FLOAT_LIMIT)) // NaN fails too
            return false;
    return true;
}

PacketWriter packet_writer(uint8_t id) {
    PacketWriter w {};
    w.data[0] = id;
    w.length = 1;
    return w;
}

void packet_write_bytes(PacketWriter* w, const void* data, size_t size) {
    // Comparing with the space left avoids a sum that could wrap; an oversized write is cut to
    // fit.
    if (size > w->data.size() - w->length) {
        w->overflow = true;
        size = w->data.size() - w->length;
    }
    if (size)
        std::memcpy(w->data.data() + w->length, data, size);
    w->length += size;
}

void packet_write_u8(PacketWriter* w, uint8_t value) { packet_write_bytes(w, &value, 1); }

void packet_write_u32(PacketWriter* w, uint32_t value) {
    uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                    static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    packet_write_bytes(w, b, 4);
}

void packet_write_s32(PacketWriter* w, int32_t value) { packet_write_u32(w, static_cast<uint32_t>(value)); }

void packet_write_f32(PacketWriter* w, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    packet_write_u32(w, bits);
}

void packet_write_point(PacketWriter* w, const float p[3]) {
    packet_write_f32(w, p[0]);
    packet_write_f32(w, p[2]);
    packet_write_f32(w, 63.0F - p[1]);
}

void packet_write_direction(PacketWriter* w, const float d[3]) {
    packet_write_f32(w, d[0]);
    packet_write_f32(w, d[2]);
    packet_write_f32(w, -d[1]);
}

// Inverts height within 0 to 63: y 0 is sent as 63.
void packet_write_block(PacketWriter* w, int x, int y, int z) {
    packet_write_s32(w, x);
    packet_write_s32(w, z);
    packet_write_s32(w, 63 - y);
}

// Leaves out the id, which network_send takes separately. The span points into w, so w must
// outlive it.
std::span<const uint8_t> packet_payload(const PacketWriter& w) {
    return std::span<const uint8_t>(w.data.data() + 1, w.length - 1);
}

void packet_dispatch(const std::array<PacketHandlerEntry, 256>& table, std::span<const uint8_t> packet) {
    if (packet.empty()) {
        log_error("Invalid packet id %i, length: %i", -1, 0);
        return;
    }
    uint8_t id = packet[0];
    std::span<const uint8_t> payload = packet.subspan(1);
    const PacketHandlerEntry& entry = table[id];
    if (!entry.handler) {
        log_error("Invalid packet id %i, length: %i", id, static_cast<int>(payload.size()));
        return;
    }
    // min_length excludes the id byte; longer payloads pass through.
    if (payload.size() < entry.min_length) {
        log_error("%s of %i bytes is shorter than %i, dropped", entry.name, static_cast<int>(payload.size()),
                  static_cast<int>(entry.min_length));
        return;
    }
    log_debug("Packet id %i", id);
    entry.handler(payload);
}
