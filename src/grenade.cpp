/*
 * Keeps the grenade pool and turns the local player's button presses into throws. A throw is only
 * sent to the network here; grenades enter the pool through grenade_spawn, and grenade_update then
 * flies them until their fuse runs out. Creation and expiry read the same replaceable clock, so it
 * should not be swapped while grenades are active.
 */
#include "grenade.h"

#include "camera.h"
#include "clock.h"
#include "log.h"
#include "network.h"
#include "player.h"

#include <cmath>

Grenade grenades[GRENADES_MAX];

namespace {

constexpr float USE_DELAY = 0.5F;

Grenade scratch;
float (*clock_source)() = clock_time;
GrenadeEffects effects {};

void explode(Grenade& g) {
    if (effects.exploded)
        effects.exploded(g);
    g.active = 0;
}

bool finite3(const float v[3]) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

void send_throw(Player* p, float fuse, const float velocity[3]) {
    network_send_grenade(fuse, p->pos, velocity);
}

} // namespace

void grenade_set_clock(float (*clock)()) { clock_source = clock ? clock : clock_time; }

void grenade_set_effects(const GrenadeEffects& e) { effects = e; }

Grenade* grenade_add() {
    for (Grenade& g : grenades) {
        if (g.active)
            continue;
        g = Grenade {};
        g.active = 1;
        g.created = clock_source();
        return &g;
    }
    // Cleared on each use, so values written by an earlier caller do not linger.
    scratch = Grenade {};
    return &scratch;
}

Grenade* grenade_spawn(uint8_t owner, float fuse, const float pos[3], const float velocity[3]) {
    // A NaN fuse would make the expiry comparison false for good, and the grenade would hold its
    // slot until cleared.
    if (!std::isfinite(fuse) || !finite3(pos) || !finite3(velocity)) {
        log_warn("Grenade of player %d refused: not a number in its fuse, position or velocity", owner);
        return nullptr;
    }
    Grenade* g = grenade_add();
    if (g == &scratch)
        return nullptr;
    g->owner = owner;
    g->fuse_length = fuse;
    for (int i = 0; i < 3; i++) {
        g->pos[i] = pos[i];
        g->velocity[i] = velocity[i];
    }
    return g;
}

void grenade_update(float dt) {
    float now = clock_source();
    for (Grenade& g : grenades) {
        if (!g.active)
            continue;
        // The comparison is strict: a grenade with fuse 0 goes off at the first update whose clock
        // reads later than its creation.
        if (now - g.created > g.fuse_length) {
            explode(g);
            continue;
        }
        if (grenade_move(&g, dt) == 2 && effects.bounced)
            effects.bounced(g);
    }
}

int grenade_count() {
    int n = 0;
    // Sums the flags, so active has to stay 0 or 1.
    for (const Grenade& g : grenades)
        n += g.active;
    return n;
}

void grenade_clear() {
    for (Grenade& g : grenades)
        g = Grenade {};
}

float grenade_fuse_after(float held) { return GRENADE_FUSE - held; }

void grenade_press(Player* p, int id) {
    float now = clock_source();
    p->primary_start = now;
    if (p->held_tool == TOOL_GRENADE && gamestate.grenades > 0 && now - p->item_disabled >= USE_DELAY) {
        if (effects.pin)
            effects.pin(p, id);
    }
}

void grenade_release(Player* p) {
    float now = clock_source();
    if (p->held_tool != TOOL_GRENADE || camera.mode != CAMERA_MODE_FIRST_PERSON || gamestate.grenades == 0 ||
        now - p->item_disabled < USE_DELAY)
        return;
    gamestate.grenades--;
    // Held for 1.2 s the fuse is 1.8 s. Held for 3.5 s it comes out as -0.5, which is raised to 0
    // below and the velocity stays zero.
    float fuse = grenade_fuse_after(now - p->primary_start);
    float velocity[3] = {0, 0, 0};
    if (fuse > 0) {
        for (int i = 0; i < 3; i++)
            velocity[i] = p->orientation[i] + p->velocity[i];
    } else {
        fuse = 0;
    }
    send_throw(p, fuse, velocity);
    // Starts the 0.5 s delay that grenade_press and this function test.
    p->item_disabled = now;
}

void grenade_hold_update(Player* p) {
    float now = clock_source();
    if (camera.mode != CAMERA_MODE_FIRST_PERSON || p->held_tool != TOOL_GRENADE || !(p->input & PLAYER_INPUT_PRIMARY) ||
        now - p->primary_start <= GRENADE_FUSE)
        return;
    if (gamestate.grenades > 0)
        gamestate.grenades--;
    const float still[3] = {0, 0, 0};
    send_throw(p, 0, still);
    // Restarts the hold time; otherwise the next frame would pass the 3 s test again and send
    // another grenade.
    p->primary_start = now;
}
