#pragma once
// The small models of the effects (casings, tracers, grenades) and how they are
// drawn, shared by the particles, the tracers and the grenades. Render thread.

// The small models the effect modules draw.
enum EffectModel {
    EFFECT_MODEL_SEMI_CASING = 0, // casings by weapon: 0 + weapon
    EFFECT_MODEL_SMG_CASING = 1,
    EFFECT_MODEL_SHOTGUN_CASING = 2,
    EFFECT_MODEL_SEMI_TRACER = 3, // tracers by weapon: 3 + weapon
    EFFECT_MODEL_SMG_TRACER = 4,
    EFFECT_MODEL_SHOTGUN_TRACER = 5,
    EFFECT_MODEL_GRENADE = 6,
};

// How the model module draws an effect model with the current model matrix
// (uploading it itself), team 255; and the model's own vertical offset.
struct EffectModels {
    void (*draw)(int model);
    float (*offset_y)(int model);
};
// Replaces the drawing of effect models; without it (null members) the models of
// the table are drawn directly, with the pivot's height as the offset.
void effects_set_models(const EffectModels& models);
// Draws `model` at the current model matrix (uploads it).
void effects_draw_model(int model);
// The model's vertical offset.
float effects_model_offset_y(int model);
