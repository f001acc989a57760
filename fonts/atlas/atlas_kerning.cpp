// Kerning pairs through HarfBuzz: the font's GPOS pair adjustments, or its
// `kern` table where GPOS has no kerning (HarfBuzz's own fallback), as the
// shaper applies them to two characters side by side.
#include <cmath>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb-ot.h>
#include <hb.h>

#include "fonts/atlas/atlas_pack.h"
#include "fonts/read/font_face.h"

namespace {

// Every feature HarfBuzz applies by default to left-to-right Latin text is
// off but kern: no substitution (the pair keeps the glyphs of the atlas, the
// characters' own), and no positioning but the font's kerning (a mark placed
// over the glyph before it is not kerning).
constexpr const char* FEATURES[] = {"-liga", "-clig", "-dlig", "-calt", "-rlig", "-rvrn", "-ltra", "-ltrm",
                                    "-ccmp", "-locl", "-rclt", "-mark", "-mkmk", "-curs", "-dist", "-abvm",
                                    "-blwm", "-trak", "-rand"};
constexpr size_t FEATURE_COUNT = sizeof FEATURES / sizeof FEATURES[0];

// One shaping setup: the plan (made once, for the font's variation
// coordinates) and the features it was made with. Executing a plan directly
// keeps every limit HarfBuzz puts on a buffer's work.
struct Shaping {
    hb_shape_plan_t* plan = nullptr;
    const hb_feature_t* features = nullptr;
    unsigned feature_count = 0;
};

hb_segment_properties_t latin_properties() {
    hb_segment_properties_t props = HB_SEGMENT_PROPERTIES_DEFAULT;
    props.direction = HB_DIRECTION_LTR;
    props.script = HB_SCRIPT_LATIN;
    props.language = hb_language_from_string("en", -1);
    return props;
}

Shaping make_shaping(hb_font_t* font, const hb_segment_properties_t& props, const hb_feature_t* features,
                     unsigned feature_count) {
    unsigned coord_count = 0;
    const int* coords = hb_font_get_var_coords_normalized(font, &coord_count);
    return Shaping{hb_shape_plan_create_cached2(hb_font_get_face(font), &props, features, feature_count, coords,
                                                coord_count, nullptr),
                   features, feature_count};
}

// Shapes the characters; false unless they stay one glyph each.
bool shape(hb_font_t* font, hb_buffer_t* buffer, const hb_segment_properties_t& props, const Shaping& shaping,
           const uint32_t* chars, unsigned count, hb_glyph_position_t** positions) {
    hb_buffer_clear_contents(buffer);
    hb_buffer_add_codepoints(buffer, chars, static_cast<int>(count), 0, static_cast<int>(count));
    hb_buffer_set_segment_properties(buffer, &props);
    if (!hb_shape_plan_execute(shaping.plan, font, buffer, shaping.features, shaping.feature_count)) return false;
    unsigned n = 0;
    *positions = hb_buffer_get_glyph_positions(buffer, &n);
    return n == count;
}

// The glyphs that the font's kerning can touch: those of every lookup of the
// GPOS kern feature; every glyph when only a kern table kerns (null then).
hb_set_t* kerning_glyphs(hb_face_t* face) {
    hb_set_t* lookups = hb_set_create();
    const hb_tag_t features[] = {HB_TAG('k', 'e', 'r', 'n'), HB_TAG_NONE};
    hb_ot_layout_collect_lookups(face, HB_OT_TAG_GPOS, nullptr, nullptr, features, lookups);
    if (hb_set_is_empty(lookups)) {
        hb_set_destroy(lookups);
        hb_blob_t* kern = hb_face_reference_table(face, HB_TAG('k', 'e', 'r', 'n'));
        const bool has_kern_table = hb_blob_get_length(kern) > 0;
        hb_blob_destroy(kern);
        return has_kern_table ? nullptr : hb_set_create();
    }
    hb_set_t* glyphs = hb_set_create();
    for (hb_codepoint_t lookup = HB_SET_VALUE_INVALID; hb_set_next(lookups, &lookup);)
        hb_ot_layout_lookup_collect_glyphs(face, HB_OT_TAG_GPOS, lookup, glyphs, glyphs, glyphs, nullptr);
    hb_set_destroy(lookups);
    return glyphs;
}

}  // namespace

bool atlas_kernings(FontFace* face, const std::vector<uint32_t>& chars, std::vector<BmfKerning>* out,
                    std::string* error, size_t* left_out) {
    out->clear();
    *left_out = 0;
    FT_Face ft = static_cast<FT_Face>(font_face_ft(face));
    if (!ft || chars.size() < 1 || !FT_IS_SCALABLE(ft)) return true;  // bitmap fonts have no kerning here
    hb_font_t* font = hb_ft_font_create_referenced(ft);
    hb_buffer_t* buffer = hb_buffer_create();
    if (!font || !hb_buffer_allocation_successful(buffer)) {
        hb_buffer_destroy(buffer);
        hb_font_destroy(font);
        *error = "out of memory for the kerning";
        return false;
    }
    // Unhinted advances: the pairs' adjustments are the font's own.
    hb_ft_font_set_load_flags(font, FT_LOAD_NO_HINTING);
    hb_feature_t on[FEATURE_COUNT + 1], off[FEATURE_COUNT + 1];
    for (size_t i = 0; i < FEATURE_COUNT; ++i) {
        hb_feature_from_string(FEATURES[i], -1, &on[i]);
        off[i] = on[i];
    }
    hb_feature_from_string("kern", -1, &on[FEATURE_COUNT]);
    hb_feature_from_string("-kern", -1, &off[FEATURE_COUNT]);
    const hb_segment_properties_t props = latin_properties();
    const Shaping kerned = make_shaping(font, props, on, FEATURE_COUNT + 1);
    const Shaping plain_shaping = make_shaping(font, props, off, FEATURE_COUNT + 1);

    // Only characters whose glyphs the kerning touches can be in a pair;
    // each one's advance without kerning, shaped alone.
    hb_set_t* touched = kerning_glyphs(hb_font_get_face(font));
    std::vector<hb_position_t> plain(chars.size(), 0);
    std::vector<bool> usable(chars.size(), false);
    hb_glyph_position_t* pos = nullptr;
    size_t candidates = 0;
    for (size_t i = 0; i < chars.size(); ++i) {
        hb_codepoint_t glyph = 0;
        if (touched && (!hb_font_get_nominal_glyph(font, chars[i], &glyph) || !hb_set_has(touched, glyph))) continue;
        // Pairs grow with the square of the characters: past the limit the
        // rest are left out (and counted), so that no font takes long.
        if (candidates == ATLAS_KERNING_CHARS_MAX) {
            ++*left_out;
            continue;
        }
        ++candidates;
        if (shape(font, buffer, props, plain_shaping, &chars[i], 1, &pos)) {
            plain[i] = pos[0].x_advance;
            usable[i] = true;
        }
    }
    hb_set_destroy(touched);
    // The second glyph's place relative to the first: the first's advance
    // plus the second's offset; kerning is what the kern feature changes.
    for (size_t a = 0; a < chars.size(); ++a) {
        if (!usable[a]) continue;
        for (size_t b = 0; b < chars.size(); ++b) {
            if (!usable[b]) continue;
            const uint32_t pair[2] = {chars[a], chars[b]};
            if (!shape(font, buffer, props, kerned, pair, 2, &pos)) continue;
            const hb_position_t delta = pos[0].x_advance + pos[1].x_offset - plain[a];
            if (delta == 0) continue;
            // 26.6 pixels, rounded to the nearest pixel, halves away from zero.
            const int32_t pixels = delta > 0 ? (delta + 32) / 64 : -((-delta + 32) / 64);
            if (pixels != 0) out->push_back(BmfKerning{chars[a], chars[b], pixels});
        }
    }
    hb_shape_plan_destroy(kerned.plan);
    hb_shape_plan_destroy(plain_shaping.plan);
    hb_buffer_destroy(buffer);
    hb_font_destroy(font);
    return true;
}
