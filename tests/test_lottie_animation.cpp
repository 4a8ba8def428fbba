/*
 * Builds small Lottie documents in memory and checks the values that the parser and the evaluation
 * functions give for them, with no drawing. The interpolation and radius tests call the functions
 * directly with hand-made keyframes and vertices. The parsing tests start from one valid
 * composition, edit its JSON tree, turn it into bytes and read the resulting animation or error. A
 * refusal has two kinds: Outside for JSON that breaks a rule of the supported subset, Unreadable
 * for bytes that give no document at all.
 */
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/lottie_animation.h"

using Json = nlohmann::json;
using lottie::Keyframe;
using lottie::Layer;
using lottie::ParseError;

namespace {

// A 100 × 100 composition: a blue disc layer (index 2, scale 20 %) around (50, 50) under a red
// check stroke layer (index 1) from (20, 50) to (80, 50) trimmed over frames 0-10.
Json composition() {
    // The list runs from top to bottom, the reverse of the parsed order, so layers[2] here becomes
    // layers[0] of the animation. The layer of type 3 has a string where a shape list belongs,
    // which shows that its content is not examined. The group's own transform shifts the stroke by
    // (1, 2).
    return Json::parse(R"({
      "w": 100, "h": 100, "fr": 25, "ip": 0, "op": 11,
      "layers": [
        {"ty": 4, "ind": 1,
         "ks": {"p": {"k": [0, 0]}, "a": {"k": [0, 0]}, "s": {"k": [100, 100]}},
         "shapes": [
           {"ty": "gr", "it": [
             {"ty": "sh", "ks": {"k": {"v": [[20, 50], [80, 50]]}}},
             {"ty": "st", "w": {"k": 6}, "c": {"k": [1, 0, 0]}},
             {"ty": "tr", "p": {"k": [1, 2]}}]},
           {"ty": "tm", "e": {"a": 1, "k": [{"t": 0, "s": [0]}, {"t": 10, "s": [100]}]}}]},
        {"ty": 3, "ind": 7, "shapes": "not read"},
        {"ty": 4, "ind": 2,
         "ks": {"p": {"k": [50, 50]}, "a": {"k": [0, 0, 0]}, "s": {"k": [20, 20]}},
         "shapes": [
           {"ty": "gr", "it": [
             {"ty": "sh", "ks": {"k": {"v": [[10, 0], [0, 10]]}}},
             {"ty": "fl", "c": {"k": [0, 0, 1, 1]}}]}]}]})");
}

// Goes through the serialised text, so an edited tree takes the same path as the bytes of a file.
std::optional<lottie::Animation> parse(const Json& doc, ParseError* error = nullptr) {
    return lottie::parse_animation(doc.dump(), error);
}

}  // namespace

TEST(LottieInterpolation, ScaleKeyframesAreLinearAndHeldOutside) {
    const std::vector<Keyframe> kfs = {{10, {0, 0}}, {20, {100, 100}}};
    // Frame 15 is halfway between the keys at 10 and 20, so 0 and 100 give 50. The keys hold two
    // values and the missing third one is filled in as 100.
    EXPECT_EQ(lottie::eval_scale(kfs, 15), (std::vector<double>{50, 50, 100}));
    for (double f : {0.0, 5.0, 10.0})
        EXPECT_EQ(lottie::eval_scale(kfs, f), (std::vector<double>{0, 0, 100})) << f;
    EXPECT_EQ(lottie::eval_scale(kfs, 99), (std::vector<double>{100, 100, 100}));
    EXPECT_EQ(lottie::eval_scale({}, 3), (std::vector<double>{100, 100, 100}));
}

TEST(LottieInterpolation, SameTimeKeyframesMakeAJump) {
    const std::vector<Keyframe> kfs = {
        {0, {0, 0, 0}}, {10, {50, 50, 50}}, {10, {80, 80, 80}}, {20, {100, 100, 100}}};
    // Frame 5 is halfway from 0 to 50, hence 25. Frame 15 must start from the second key at 10:
    // halfway from 80 to 100 is 90, where the first key of the pair would give 75.
    EXPECT_DOUBLE_EQ(lottie::eval_scale(kfs, 5)[0], 25);
    EXPECT_DOUBLE_EQ(lottie::eval_scale(kfs, 15)[0], 90);
}

TEST(LottieInterpolation, TrimEndHasNoImplicitStartPoint) {
    const std::vector<Keyframe> kfs = {{10, {40}}, {20, {100}}};
    // Before its first key the trim stays at 40 and does not climb from 0. At frame 15 it is 40 +
    // half of 60 = 70, and with no keys the path counts as whole.
    EXPECT_DOUBLE_EQ(lottie::eval_trim_end(kfs, 0), 40);
    EXPECT_DOUBLE_EQ(lottie::eval_trim_end(kfs, 15), 70);
    EXPECT_DOUBLE_EQ(lottie::eval_trim_end(kfs, 30), 100);
    EXPECT_DOUBLE_EQ(lottie::eval_trim_end({}, 5), 100);
}

TEST(LottieShapes, CircleRadiusHasAFloor) {
    // These three vertices all lie 100 from the origin, below the floor, so the floor wins. A
    // vertex at 150 is above it and is kept as it is, and an empty list also gives the floor.
    EXPECT_DOUBLE_EQ(lottie::circle_radius({{{100, 0}, {0, 100}, {-60, 80}}}), 132.258);
    EXPECT_DOUBLE_EQ(lottie::circle_radius({{{150, 0}}}), 150);
    EXPECT_DOUBLE_EQ(lottie::circle_radius({}), 132.258);
}

TEST(LottieParsing, ReadsTheCompositionOnceIntoLayersBottomFirst) {
    const auto animation = parse(composition());
    ASSERT_TRUE(animation.has_value());
    EXPECT_EQ(animation->width, 100);
    EXPECT_EQ(animation->height, 100);
    EXPECT_EQ(animation->fps, 25);
    EXPECT_EQ(animation->first_frame, 0);
    // op is exclusive: 11 - 0 gives frames 0 to 10.
    EXPECT_EQ(animation->frame_count, 11);
    ASSERT_EQ(animation->layers.size(), 2u);  // the layer of type 3 is skipped unread

    const Layer& disc = animation->layers[0];
    EXPECT_EQ(disc.kind, Layer::Kind::Disc);
    ASSERT_EQ(disc.discs.size(), 1u);
    EXPECT_DOUBLE_EQ(disc.discs[0].radius, 132.258);
    EXPECT_EQ(disc.discs[0].fill, QColor(0, 0, 255));
    // The layer's origin lands on its position. Scaling (0, 0) changes nothing, so this checks the
    // placement apart from the scale.
    EXPECT_EQ(disc.transform.to_composition({0, 0}, lottie::eval_scale(disc.transform.scale, 0)),
              QPointF(50, 50));
    EXPECT_EQ(lottie::eval_scale(disc.transform.scale, 9), (std::vector<double>{20, 20, 100}));

    const Layer& check = animation->layers[1];
    EXPECT_EQ(check.kind, Layer::Kind::Check);
    ASSERT_EQ(check.strokes.size(), 1u);
    // The group offset is already added to the stored path: (20 + 1, 50 + 2) = (21, 52).
    EXPECT_EQ(check.strokes[0].path, (std::vector<QPointF>{{21, 52}, {81, 52}}));  // + offset
    EXPECT_EQ(check.strokes[0].width, 6);
    EXPECT_EQ(check.strokes[0].colour, QColor(255, 0, 0));
    EXPECT_DOUBLE_EQ(lottie::eval_trim_end(check.trim_end, 5), 50);
}

TEST(LottieParsing, MissingOptionalFieldsTakeTheirDefaults) {
    Json doc = composition();
    doc.erase("fr");
    doc.erase("ip");
    doc.erase("op");
    // A colour that is not a list is no reason to refuse the file; the stroke just keeps an empty
    // colour, as checked below.
    doc["layers"][0]["shapes"][0]["it"][1]["c"]["k"] = "none";  // stroke colour: the default
    doc["layers"][0]["shapes"].erase(1);                        // no trim: drawn whole
    doc["layers"][2]["ks"].erase("s");                          // no scale: 100 %
    const auto animation = parse(doc);
    ASSERT_TRUE(animation.has_value());
    EXPECT_EQ(animation->fps, 30);
    EXPECT_EQ(animation->frame_count, 60);
    EXPECT_FALSE(animation->layers[1].strokes[0].colour.has_value());
    EXPECT_DOUBLE_EQ(lottie::eval_trim_end(animation->layers[1].trim_end, 0), 100);
    EXPECT_EQ(lottie::eval_scale(animation->layers[0].transform.scale, 0),
              (std::vector<double>{100, 100, 100}));
}

TEST(LottieParsing, FilesOutsideTheSubsetAreRefusedWithTheirReason) {
    // One broken field per case: change edits a fresh composition, and reason is a fragment that
    // the error text must contain.
    struct Case {
        const char* what;
        std::function<void(Json&)> change;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"keyframe without value",
         [](Json& d) { d["layers"][0]["shapes"][1]["e"]["k"][1].erase("s"); }, "image clé sans"},
        {"moving position",
         [](Json& d) {
             d["layers"][2]["ks"]["p"] = {{"a", 1}, {"k", {}}};
         },
         "valeur statique attendue : p"},
        {"trim not keyframes", [](Json& d) { d["layers"][0]["shapes"][1]["e"]["k"] = 50; },
         "liste d'images clés attendue"},
        {"no width", [](Json& d) { d.erase("w"); }, "clé manquante : w"},
        {"width as text", [](Json& d) { d["w"] = "100"; }, "nombre attendu : w"},
        {"width too large", [](Json& d) { d["h"] = 5000; }, "nombre hors limites : h"},
        {"no layers", [](Json& d) { d.erase("layers"); }, "clé manquante : layers"},
        {"layers not a list", [](Json& d) { d["layers"] = Json::object(); }, "liste"},
        {"frame rate as text", [](Json& d) { d["fr"] = "30"; }, "nombre attendu : fr"},
        {"too many frames", [](Json& d) { d["op"] = 20000; }, "trop d'images"},
        {"animated path", [](Json& d) { d["layers"][2]["shapes"][0]["it"][0]["ks"]["a"] = 1; },
         "chemin animé"},
        {"vertex not a pair",
         [](Json& d) { d["layers"][2]["shapes"][0]["it"][0]["ks"]["k"]["v"][0] = 3; },
         "sommet invalide"},
        {"stroke width as text",
         [](Json& d) { d["layers"][0]["shapes"][0]["it"][1]["w"]["k"] = "6"; },
         "nombre attendu : st.w"},
        {"empty scale", [](Json& d) { d["layers"][2]["ks"]["s"]["k"] = Json::array(); },
         "échelle invalide"},
    };
    for (const Case& c : cases) {
        // A new copy for each case, so that an earlier change cannot be the cause of a later
        // refusal.
        Json doc = composition();
        c.change(doc);
        ParseError error;
        EXPECT_FALSE(parse(doc, &error).has_value()) << c.what;
        // The edited document is still valid JSON, so the kind must be Outside.
        EXPECT_EQ(error.kind, ParseError::Kind::Outside) << c.what;
        EXPECT_NE(error.text.find(c.reason), std::string::npos) << c.what << ": " << error.text;
    }
}

TEST(LottieParsing, BytesThatAreNoJsonAreUnreadable) {
    // The last input is well-formed JSON, a number inside 200 nested lists, and yet it must be
    // refused as Unreadable: depth alone is enough. The size in the messages tells the three
    // inputs apart.
    for (const std::string& bytes : {std::string("{not json"), std::string(""),
                                     std::string(200, '[') + "1" + std::string(200, ']')}) {
        ParseError error;
        EXPECT_FALSE(lottie::parse_animation(bytes, &error).has_value()) << bytes.size();
        EXPECT_EQ(error.kind, ParseError::Kind::Unreadable) << bytes.size();
    }
}
