/*
 * Draws the small effect models and reports their vertical offsets, each through an installed hook
 * or else from a table indexed by EffectModel.
 */
#include "effects_model.h"

#include "matrix.h"
#include "model.h"

namespace {

// By EffectModel.
KV6Model* const MODELS[] = {
    &model_semi_casing, &model_smg_casing, &model_shotgun_casing, &model_semi_tracer,
    &model_smg_tracer,  &model_shotgun_tracer, &model_grenade,
};

EffectModels hooks {};

} // namespace

void effects_set_models(const EffectModels& models) { hooks = models; }

void effects_draw_model(int model) {
    // Also keeps an index outside the table, such as -1 or 7, from reaching the hook.
    if (model < 0 || model > EFFECT_MODEL_GRENADE)
        return;
    if (hooks.draw) {
        hooks.draw(model);
        return;
    }
    matrix_upload();
    kv6_render(MODELS[model], 255);
}

float effects_model_offset_y(int model) {
    if (model < 0 || model > EFFECT_MODEL_GRENADE)
        return 0;
    if (hooks.offset_y)
        return hooks.offset_y(model);
    return MODELS[model]->zpiv * MODELS[model]->scale;
}
