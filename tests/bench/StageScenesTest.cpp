// The stage benchmark's pictures: the alpha each cut-out was composited with is
// where the picture shows it, to the pixel (else every score would be off), and
// the same scene gives the same bytes.
#include "bench/render/stage/StageScenes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

using namespace fxbench::stage;

const Cutout& shapes() {
    static const Cutout cutout = plainShapes();
    return cutout;
}

Scene shapesOnTheWall(Light light) {
    Scene scene;
    scene.frame = {320, 180};
    scene.background = Background::LedWall;
    scene.light = light;
    scene.seed = 11;
    Placement p;
    p.cutout = &shapes();
    p.heightShare = 0.5;
    p.centreX = 0.45;
    p.bottomY = 0.9;
    scene.items.push_back(p);
    return scene;
}

long alphaSum(const Mask& mask) {
    long sum = 0;
    for (uint8_t a : mask) sum += a;
    return sum;
}

// Where the known alpha is 0 the picture is the empty wall, byte for byte;
// where it is whole, one of the shapes' own colours (the wall under plain light
// leaves them as they are).
TEST(StageScenes, TheKnownAlphaIsWhereTheCutoutIsDrawn) {
    for (Light light : {Light::Plain, Light::MotionBlur}) {
        const Scene scene = shapesOnTheWall(light);
        Scene empty = scene;
        empty.items.clear();
        const Picture picture = compose(scene), wall = compose(empty);
        ASSERT_EQ(picture.performers.size(), 1u);
        EXPECT_EQ(picture.people, picture.performers[0]);
        const Mask& alpha = picture.performers[0];
        ASSERT_GT(alphaSum(alpha), 0);
        const uint8_t colours[3][3] = {{217, 38, 26}, {89, 102, 128}, {242, 217, 51}};
        int whole = 0;
        for (size_t i = 0; i < alpha.size(); ++i) {
            const uint8_t* p = &picture.rgba[i * 4];
            ASSERT_EQ(p[3], 255);
            if (alpha[i] == 0) {
                // Alpha under half a level may still move a channel by one.
                for (int c = 0; c < 3; ++c)
                    ASSERT_LE(std::abs(p[c] - wall.rgba[i * 4 + c]), 1) << nameOf(light) << ", pixel " << i;
            } else if (alpha[i] == 255 && light == Light::Plain) {
                ++whole;
                const bool shapeColour = std::any_of(std::begin(colours), std::end(colours), [&](const uint8_t* c) {
                    return std::abs(p[0] - c[0]) <= 1 && std::abs(p[1] - c[1]) <= 1 && std::abs(p[2] - c[2]) <= 1;
                });
                ASSERT_TRUE(shapeColour) << "pixel " << i << ": " << int(p[0]) << " " << int(p[1]) << " " << int(p[2]);
            }
        }
        if (light == Light::Plain) {
            EXPECT_GT(whole, 1000);
        }
    }
}

// The cut-out's height is its share of the frame, and its bottom edge where the
// placement puts it.
TEST(StageScenes, TheCutoutStandsWherePlaced) {
    const Picture picture = compose(shapesOnTheWall(Light::Plain));
    const Frame f = picture.frame;
    int top = f.height, bottom = -1, left = f.width, right = -1;
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x)
            if (picture.people[size_t(y) * f.width + x] > 0) {
                top = std::min(top, y), bottom = std::max(bottom, y);
                left = std::min(left, x), right = std::max(right, x);
            }
    // The shapes fill rows 5 to 195 and columns 15 to 652 of their 200 x 660 cut-out.
    const double scale = 0.5 * f.height / 200;
    EXPECT_NEAR(bottom + 1, 0.9 * f.height - 5 * scale, 1.5);
    EXPECT_NEAR(top, 0.9 * f.height - 195 * scale, 1.5);
    EXPECT_NEAR((left + right + 1) / 2.0, 0.45 * f.width + (15 + 652 - 660) / 2.0 * scale, 1.5);
}

// Motion blur spreads the alpha sideways without adding or losing any of it.
TEST(StageScenes, MotionBlurKeepsTheAlphaItSpreads) {
    const Picture sharp = compose(shapesOnTheWall(Light::Plain));
    const Picture blurred = compose(shapesOnTheWall(Light::MotionBlur));
    EXPECT_NE(sharp.people, blurred.people);
    EXPECT_NEAR(double(alphaSum(blurred.people)), double(alphaSum(sharp.people)), 0.01 * alphaSum(sharp.people));
}

TEST(StageScenes, TheSameSceneGivesTheSameBytes) {
    for (Background background : {Background::DarkStage, Background::Crowd, Background::Backlight})
        for (Light light : {Light::LowLight, Light::Haze, Light::RedWash}) {
            Scene scene = shapesOnTheWall(light);
            scene.background = background;
            const Picture first = compose(scene), second = compose(scene);
            EXPECT_EQ(first.rgba, second.rgba) << nameOf(background) << " " << nameOf(light);
            EXPECT_EQ(first.people, second.people);
            if (background != Background::Crowd && light != Light::LowLight) continue;
            scene.seed += 1;  // the crowd's shapes and the sensor's noise are drawn from it
            EXPECT_NE(compose(scene).rgba, first.rgba) << "another seed, another picture";
        }
}

}  // namespace
