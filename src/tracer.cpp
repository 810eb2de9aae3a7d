/*
 * Keeps bullet tracers in a ring and carries each one from its shot to its end. tracer_add takes
 * the slot at tracer_end and runs the hit test once, so later frames only compare the distance
 * flown with the stored one. tracer_update moves the records, plays impacts and frees finished
 * slots at the front, while drawing, the HUD maps and the count walk the same span and skip
 * inactive records. Ages hold only if the clock stays the same between adding and updating.
 */
#include "tracer.h"

#include "config.h"
#include "effects_model.h"
#include "map.h"
#include "matrix.h"
#include "render_list.h"
#include "sound.h"
#include "window.h"

#include <cmath>

Tracer tracers[TRACERS_MAX];
// The live span runs from tracer_start up to, not including, tracer_end. Equal indices mean an
// empty ring, so at most TRACERS_MAX - 1 records are held.
int tracer_start = 0;
int tracer_end = 0;

namespace {

constexpr float SPEED = 32.0F;
constexpr float RANGE = 128.0F;
constexpr float MINIMAP_SIZE = 15.0F;
constexpr float MINIMAP_TURN = 1.57075F;
constexpr float MINIMAP_VIEW = 128.0F;
constexpr float MINIMAP_RIGHT = 143.0F;
constexpr float MINIMAP_TOP = 585.0F;
constexpr int32_t HIT_BLOCK = 1;

float (*clock_source)() = window_time;

int next(int index) { return (index + 1) % TRACERS_MAX; }

// The first solid block along the ray: a walk from cell to cell, so that no block
// is skipped however thin the corner it is clipped at.
TracerHit map_ray(const float start[3], const float dir[3], float range) {
    int cell[3];
    int step[3];
    float next_boundary[3];
    float per_cell[3];
    for (int i = 0; i < 3; i++) {
        // Casting a non-finite or huge float to int is undefined, so such rays count as a miss.
        if (!std::isfinite(start[i]) || !std::isfinite(dir[i]) || std::fabs(start[i]) > 1e6F)
            return {0, 0};
        cell[i] = static_cast<int>(std::floor(start[i]));
        step[i] = dir[i] > 0 ? 1 : -1;
        per_cell[i] = dir[i] != 0 ? std::fabs(1.0F / dir[i]) : INFINITY;
        float edge = dir[i] > 0 ? static_cast<float>(cell[i] + 1) - start[i] : start[i] - static_cast<float>(cell[i]);
        // Distance along the ray to the first cell face on this axis. Start 2.25 with direction
        // 0.5 has 0.75 to go at 2 per cell, so 1.5; an axis without movement gets infinity and is
        // not chosen before a moving one.
        next_boundary[i] = dir[i] != 0 ? edge * per_cell[i] : INFINITY;
    }
    float travelled = 0;
    while (travelled <= range) {
        bool inside = cell[0] >= 0 && cell[0] < map_size_x && cell[1] >= 0 && cell[1] < map_size_y && cell[2] >= 0 &&
                      cell[2] < map_size_z;
        // The distance is where the ray entered this cell, so a start inside a solid block gives
        // 0.
        if (inside && !map_isair(cell[0], cell[1], cell[2]))
            return {HIT_BLOCK, travelled};
        int axis = next_boundary[0] < next_boundary[1] ? (next_boundary[0] < next_boundary[2] ? 0 : 2)
                                                        : (next_boundary[1] < next_boundary[2] ? 1 : 2);
        travelled = next_boundary[axis];
        next_boundary[axis] += per_cell[axis];
        cell[axis] += step[axis];
    }
    return {0, 0};
}

TracerHitTest hit_test = map_ray;

void impact(const Tracer& t) {
    sound_create(nullptr, SOUND_POSITIONAL, &sound_impact, t.pos[0], t.pos[1], t.pos[2]);
}

} // namespace

void tracer_init() {
    for (Tracer& t : tracers)
        t = Tracer {};
    tracer_start = tracer_end = 0;
}

void tracer_set_hit_test(TracerHitTest test) { hit_test = test ? test : map_ray; }

void tracer_set_clock(float (*clock)()) { clock_source = clock ? clock : window_time; }

void tracer_add(int weapon, float x, float y, float z, float dx, float dy, float dz) {
    Tracer& t = tracers[tracer_end];
    tracer_end = next(tracer_end);
    // A full ring gives up its oldest record, since meeting indices would read as empty.
    if (tracer_end == tracer_start)
        tracer_start = next(tracer_start);
    t.start[0] = t.pos[0] = x + dx / 4;
    t.start[1] = t.pos[1] = y + dy / 4;
    t.start[2] = t.pos[2] = z + dz / 4;
    t.dir[0] = dx;
    t.dir[1] = dy;
    t.dir[2] = dz;
    t.weapon = weapon;
    t.created = clock_source();
    float length = std::sqrt(dx * dx + dy * dy + dz * dz);
    t.hit = TracerHit {0, 0};
    // A zero direction has no unit vector; such a tracer stays where it is, without a hit, until
    // its life runs out.
    if (length > 0) {
        const float unit[3] = {dx / length, dy / length, dz / length};
        t.hit = hit_test(t.start, unit, RANGE);
    }
    t.active = 1;
}

void tracer_update(float dt) {
    float now = clock_source();
    for (int i = tracer_start; i != tracer_end; i = next(i)) {
        Tracer& t = tracers[i];
        if (!t.active)
            continue;
        float d2 = 0;
        for (int k = 0; k < 3; k++)
            d2 += (t.pos[k] - t.start[k]) * (t.pos[k] - t.start[k]);
        // Tested before the move, on squared lengths to spare the root. The tracer may therefore
        // be up to one step past the hit when its sound plays.
        if (t.hit.type != 0 && d2 > t.hit.distance * t.hit.distance) {
            impact(t);
            t.active = 0;
        } else if (now - t.created <= TRACER_LIFE) {
            // A direction of length 8 moves 256 blocks per second, which covers RANGE in
            // TRACER_LIFE.
            for (int k = 0; k < 3; k++)
                t.pos[k] += t.dir[k] * SPEED * dt;
        } else {
            if (t.hit.type != 0)
                impact(t);
            t.active = 0;
        }
    }
    // Records can end out of order, so only finished ones at the front are released; those further
    // in wait for the older ones.
    while (tracer_start != tracer_end && !tracers[tracer_start].active)
        tracer_start = next(tracer_start);
}

void tracer_render() {
    bool gl = render_gl_ready() && render_on_render_thread();
    if (!gl)
        return;
    for (int i = tracer_start; i != tracer_end; i = next(i)) {
        const Tracer& t = tracers[i];
        if (!t.active)
            continue;
        matrix_select(matrix_model);
        matrix_push();
        matrix_translate(t.pos[0], t.pos[1], t.pos[2]);
        matrix_point_to(t.dir[0], t.dir[1], t.dir[2]);
        matrix_rotate(90.0F, 0.0F, 1.0F, 0.0F);
        // The three tracer models must follow each other in weapon order; other weapon numbers use
        // the first.
        int weapon = t.weapon >= 0 && t.weapon <= 2 ? t.weapon : 0;
        effects_draw_model(EFFECT_MODEL_SEMI_TRACER + weapon);
        matrix_pop();
    }
}

void tracer_minimap(int large, float scale, float x, float y, TracerSpriteDraw draw) {
    if (!draw)
        return;
    for (int i = tracer_start; i != tracer_end; i = next(i)) {
        const Tracer& t = tracers[i];
        if (!t.active)
            continue;
        float angle = -std::atan2(t.dir[2], t.dir[0]) - MINIMAP_TURN;
        float size = MINIMAP_SIZE * scale;
        if (large) {
            draw(x + scale * t.pos[0], y - scale * t.pos[2], size, angle);
            continue;
        }
        float u = t.pos[0] - x;
        float v = t.pos[2] - y;
        // With scale 1, a window 800 wide and u = v = 64, the sprite lands at (721, 521).
        if (u > 0 && u < MINIMAP_VIEW && v > 0 && v < MINIMAP_VIEW)
            draw(static_cast<float>(settings.window_width) - MINIMAP_RIGHT * scale + scale * u,
                 scale * (MINIMAP_TOP - v), size, angle);
    }
}

int tracer_count() {
    int n = 0;
    for (int i = tracer_start; i != tracer_end; i = next(i))
        n += tracers[i].active;
    return n;
}
