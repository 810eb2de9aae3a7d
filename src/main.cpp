#include "main.h"

#include "camera.h"
#include "chunk.h"
#include "config.h"
#include "debris.h"
#include "effects.h"
#include "file.h"
#include "font.h"
#include "frame.h"
#include "grenade.h"
#include "hud.h"
#include "hud_controls.h"
#include "hud_ingame.h"
#include "hud_serverlist.h"
#include "hud_settings.h"
#include "local_map.h"
#include "log.h"
#include "map.h"
#include "matrix.h"
#include "model.h"
#include "network.h"
#include "network_handlers.h"
#include "particle.h"
#include "paths.h"
#include "ping.h"
#include "player.h"
#include "player_model.h"
#include "render_list.h"
#include "scene.h"
#include "serverlist.h"
#include "sound.h"
#include "texture.h"
#include "tracer.h"
#include "weapon.h"
#include "window.h"

#include <GL/glew.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

namespace {

// The news page opened at exit when show_news is set; none is published yet.
const char* news_address = "";

} // namespace

float loop_advance(LoopClock* clock, float now, const LoopSteps& steps) {
    float dt = now - clock->last;
    clock->last = now;
    clock->simulation += dt;
    clock->frame += dt;
    while (clock->simulation >= SIMULATION_STEP) {
        clock->simulation -= SIMULATION_STEP;
        if (steps.fixed)
            steps.fixed(SIMULATION_STEP, steps.context);
    }
    if (clock->frame > 0) {
        float step = dt < SIMULATION_STEP ? dt : SIMULATION_STEP;
        do {
            clock->frame -= step;
            if (steps.per_frame)
                steps.per_frame(step, steps.context);
        } while (clock->frame > 0);
    }
    return dt;
}

void display_frame() {
    // Black while a map downloads, and no world is drawn from the half-loaded map.
    const bool map_transfer = network_map_transfer != 0;
    if (map_transfer)
        glClearColor(0.0F, 0.0F, 0.0F, 1.0F);
    else
        glClearColor(fog_color[0], fog_color[1], fog_color[2], fog_color[3]);

    if (hud_draw_world()) {
        glEnable(GL_DEPTH_TEST);
        glDepthRange(0, 1);
        chunk_update_all();
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        if (settings.opengl14)
            frame_camera();
        camera_extract_frustum();
        if (!map_transfer) {
            frame_fog_begin();
            frame_world();
            scene_local_tools();
            scene_block_outline();
            scene_view_model(hud_draw_viewmodel());
            matrix_upload_p();
            matrix_upload();
            players_render();
            matrix_upload();
            debris_render();
            matrix_upload();
            // Seen from inside a block, nothing but the sky colour.
            if (!map_isair(static_cast<int>(camera.x), static_cast<int>(camera.y), static_cast<int>(camera.z)))
                glClear(GL_COLOR_BUFFER_BIT);
            frame_fog_end();
            if (settings.smooth_fog)
                glDisable(GL_FOG);
        }
    }
    hud_render_3d();
    frame_2d_begin();
    hud_render_2d();
    frame_2d_end();
}

namespace {

// The effect modules draw their small models with the model code.
KV6Model* effect_model(int model) {
    switch (model) {
    case EFFECT_MODEL_SEMI_CASING:
    case EFFECT_MODEL_SMG_CASING:
    case EFFECT_MODEL_SHOTGUN_CASING: return weapon_casing_model(model - EFFECT_MODEL_SEMI_CASING);
    case EFFECT_MODEL_SEMI_TRACER:
    case EFFECT_MODEL_SMG_TRACER:
    case EFFECT_MODEL_SHOTGUN_TRACER: return weapon_tracer_model(model - EFFECT_MODEL_SEMI_TRACER);
    case EFFECT_MODEL_GRENADE: return &model_grenade;
    default: return nullptr;
    }
}

// What the models, the weapons and the effects need of each other.
void effects_connect() {
    NetworkEffects network = network_effects();
    network.models_changed = kv6_rebuild_team_models;
    // Restock, state data and the local spawn refill the gun and end a reload.
    network.weapon_reset = [] { weapon_reloading = 0; };
    // Every game ends in the server browser, which shows the reason.
    network.disconnected = [] { hud_change(&hud_serverlist); };
    // State data asks for the team menu.
    network.team_menu = hud_ingame_team_menu;
    network_set_effects(network);

    WeaponEffects weapon {};
    weapon.sound = effects_sound;
    weapon.sound_at = effects_sound_at;
    weapon.particles = particle_create;
    weapon.tracer = tracer_add;
    weapon.casing = particle_create_casing;
    weapon.menu_open = [] { return hud_selection != HUD_SELECTION_NONE ? 1 : 0; };
    weapon.local_hit = hud_ingame_hit;
    weapon_set_effects(weapon);
    // Shots meet the players' posed bodies.
    weapon_set_body_test(player_hit_parts);

    EffectModels models {};
    models.draw = [](int model) {
        matrix_upload();
        kv6_render(effect_model(model), 255);
    };
    // Centred on its position: the pivot's height above the middle of the model.
    models.offset_y = [](int model) {
        const KV6Model* m = effect_model(model);
        return m ? (m->zpiv - m->zsiz * 0.5F) * m->scale : 0.0F;
    };
    effects_set_models(models);

    // Tracers stop where a shot would: at blocks and players.
    tracer_set_hit_test([](const float start[3], const float direction[3], float range) {
        Hit hit;
        camera_hit(&hit, -1, start, direction, range);
        return TracerHit {hit.type, hit.type ? hit.distance : 0.0F};
    });
}

// The HUD's sounds: beeps not positional, the local player's own sounds on it.
void hud_connect() {
    HudHooks hooks = hud_hooks();
    hooks.sound = effects_sound;
    hooks.sound_local = [](const char* file, int id) {
        const Player& p = players[id & (PLAYERS_MAX - 1)];
        effects_player_sound(file, p.pos[0], p.pos[1], p.pos[2], id, 0);
    };
    hud_set_hooks(hooks);
}

} // namespace

void init() {
    display_init();
    map_init();
    texture_minimap_buffer_create(map_size_x, map_size_z);
    font_init();
    font_load();
    players_init();
    camera_init();
    particle_init();
    network_init();
    network_handlers_init();
    ping_init();
    kv6_init();
    texture_init();
    sound_init();
    tracer_init();
    effects_init();
    debris_init();
    effects_connect();
    hud_connect();
    hud_register(HUD_SCREEN_SERVERLIST, &hud_serverlist);
    hud_register(HUD_SCREEN_SETTINGS, &hud_settings);
    hud_register(HUD_SCREEN_CONTROLS, &hud_controls);
    hud_register(HUD_SCREEN_INGAME, &hud_ingame);
    hud_init();
    chunk_init();
    // The flat map of start-up is drawn too.
    chunk_rebuild_all();
    weapon_init();
}

namespace {

// Seconds the loop has not yet spent; see loop_advance.
LoopClock loop_clock {};

void fixed_step(float dt, void*) {
    players_update(dt, 1);
    grenade_update(dt);
}

void per_frame_step(float dt, void*) {
    players_update(dt, 0);
    camera_update(dt);
    tracer_update(dt);
    particle_update(dt);
    map_collapsing_update(dt);
}

void exit_handler() {
    serverlist_fetch_cancel();
    ping_deinit();
    if (settings.show_news && *news_address)
        file_url(news_address);
    network_disconnect();
    window_deinit();
}

void open_log() {
    std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    char name[32];
    std::strftime(name, sizeof name, "%m-%d-%Y.log", &local);
    log_set_fp(file_open_regular((paths.logs + "/" + name).c_str(), "ab"));
    std::srand(static_cast<unsigned>(now));
}

void frame_cap() {
    if (settings.vsync <= 1)
        return;
    float target = 1.0F / settings.vsync;
    if (target <= window_time() - loop_clock.last)
        return;
    double rest = target - (window_time() - loop_clock.last);
    if (rest <= 0)
        return;
    timespec sleep {};
    sleep.tv_sec = static_cast<time_t>(rest);
    sleep.tv_nsec = static_cast<long>((rest - sleep.tv_sec) * 1e9);
    nanosleep(&sleep, nullptr);
}

// Test and map-viewing hooks: "--test-map <file.vxl>" loads a local map and
// "--test-spawn <x> <y> <z>" puts the local player there in first person, so the
// game can be driven without a server. 1 when the arguments were all hooks, 0 for
// other arguments, -1 when a hook failed (and said why).
int harness_start(int argc, char** argv) {
    int handled = 0;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--test-map") == 0 && i + 1 < argc) {
            const std::string full = paths_argument(argv[++i]);
            const char* path = full.c_str();
            std::string why;
            if (!local_map_open(path, &why)) {
                log_error("Could not read map %s: %s", path, why.c_str());
                return -1;
            }
            hud_selection = HUD_SELECTION_NONE;
            handled = 1;
        } else if (std::strcmp(argv[i], "--test-spawn") == 0 && i + 3 < argc) {
            float at[3];
            for (float& k : at)
                k = static_cast<float>(std::atof(argv[++i]));
            local_map_spawn(at[0], at[1], at[2]);
            handled = 1;
        } else {
            return 0;
        }
    }
    return handled;
}

// A command-line address joins in the browser's steps, so that the window keeps
// drawing "Connecting to ..."; a join that ends anywhere but in the game ends
// the process, as a failed command line does.
bool command_line_joining = false;

[[noreturn]] void command_line_join_failed() {
    log_error("Error: Connection failed (use --help for instructions)");
    std::exit(1);
}

void command_line_join_check() {
    if (!command_line_joining || server_join_pending())
        return;
    command_line_joining = false;
    if (hud_active != &hud_ingame)
        command_line_join_failed();
}

} // namespace

int main_run(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("Brickfront v%s\n", BRICKFRONT_VERSION);
        return 0;
    }
    config_defaults(&settings);
    // Finds the data and creates the folders the game writes to.
    if (!paths_init())
        return 1;
    log_set_level(LOG_INFO);
    open_log();
    log_info("Game started!");
    paths_log();
    config_reload();

    // Usage needs no window, so it works on a machine without a display.
    if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
        log_info("Usage: client                     [server browser]");
        log_info("       client -kub://<ip>:<port>  [custom address]");
        log_info("       client --version           [print the version]");
        log_info("       client --help              [these lines]");
        log_info("       client --test-map <file.vxl> [--test-spawn <x> <y> <z>]  [local map, no server]");
        return 0;
    }

    window_init();
    if (glewInit() != GLEW_OK)
        log_error("Could not load extended OpenGL functions!");
    log_info("Vendor: %s", reinterpret_cast<const char*>(glGetString(GL_VENDOR)));
    log_info("Renderer: %s", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    log_info("Version: %s", reinterpret_cast<const char*>(glGetString(GL_VERSION)));
    if (settings.multisamples > 0) {
        glEnable(GL_MULTISAMPLE);
        log_info("MSAAx%i on", settings.multisamples);
    }
    while (glGetError() != GL_NO_ERROR) {
    }

    init();
    std::atexit(exit_handler);
    window_swapping(settings.vsync > 1 ? 0 : settings.vsync);

    if (argc > 1 && std::strncmp(argv[1], "--test-", 7) == 0) {
        int started = harness_start(argc, argv);
        if (started <= 0) {
            if (started == 0)
                log_error("Error: bad test arguments");
            std::exit(1);
        }
        hud_change(&hud_ingame);
    } else if (argc > 1) {
        // The address follows a leading "-"; an empty argument has none to skip.
        const char* address = argv[1][0] ? argv[1] + 1 : argv[1];
        if (std::strncmp(address, "kub://", 6) != 0 || !server_join(address, nullptr))
            command_line_join_failed();
        command_line_joining = true;
    }

    const LoopSteps steps {fixed_step, per_frame_step, nullptr};
    while (!window_closed()) {
        loop_advance(&loop_clock, window_time(), steps);
        display_frame();
        command_line_join_check();
        sound_update();
        network_update();
        window_update();
        frame_cap();
        float elapsed = window_time() - loop_clock.last;
        fps = elapsed > 0 ? static_cast<int32_t>(1.0F / elapsed) : 0;
    }
    return 0;
}
