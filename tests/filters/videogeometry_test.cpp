#include "filters/videogeometry.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

struct GeometryCase {
    const char* name;
    int inW, inH;
    RECT crop;
    int outW, outH;
    int32_t mode;
    // expected
    RECT usedCrop;
    bool cropStep;
    RECT placement;
    bool borderStep;
    int bl, bt, br, bb;
    bool scaleStep;
    int targetW, targetH;
};

const GeometryCase kCases[] = {
    // 720x480 into 320x240 keeping the picture's 3:2: d = (240 - 213) / 2 = 13, bands rounded
    // up to 14 rows, picture scaled to 320x212.
    {"KeepOriginal720x480To320x240",
     720,
     480,
     {0, 0, 720, 480},
     320,
     240,
     kZoomKeepOriginal,
     {0, 0, 720, 480},
     false,
     {0, 13, 320, 227},
     true,
     0,
     14,
     0,
     14,
     true,
     320,
     212},
    {"SameSizeFullScreenPassesThrough",
     720,
     480,
     {0, 0, 720, 480},
     720,
     480,
     kZoomFullScreen,
     {0, 0, 720, 480},
     false,
     {0, 0, 720, 480},
     false,
     0,
     0,
     0,
     0,
     false,
     720,
     480},
    // 1.3333334f is slightly above 320/240: top/bottom branch with d = (240 - 239) / 2 = 0.
    {"FourThreeTieOn320x240HasNoBands",
     720,
     480,
     {0, 0, 720, 480},
     320,
     240,
     kZoom4x3,
     {0, 0, 720, 480},
     false,
     {0, 0, 320, 240},
     false,
     0,
     0,
     0,
     0,
     true,
     320,
     240},
    {"SixteenNineOn320x240",
     720,
     480,
     {0, 0, 720, 480},
     320,
     240,
     kZoom16x9,
     {0, 0, 720, 480},
     false,
     {0, 30, 320, 210},
     true,
     0,
     30,
     0,
     30,
     true,
     320,
     180},
    // A crop of the output's size at an offset: crop only, no scaling.
    {"CropOnlyAtOffset",
     720,
     480,
     {100, 50, 420, 290},
     320,
     240,
     kZoomFullScreen,
     {100, 50, 420, 290},
     true,
     {0, 0, 320, 240},
     false,
     0,
     0,
     0,
     0,
     false,
     320,
     240},
    // A narrow picture gets side bands; d = (320 - 174) / 2 = 73, rounded up to 74.
    {"NarrowCropGetsSideBands",
     720,
     480,
     {0, 0, 348, 480},
     320,
     240,
     kZoomKeepOriginal,
     {0, 0, 348, 480},
     true,
     {73, 0, 247, 240},
     true,
     74,
     0,
     74,
     0,
     true,
     172,
     240},
    {"UnknownModeIsFullScreen",
     720,
     576,
     {0, 0, 720, 576},
     640,
     480,
     7,
     {0, 0, 720, 576},
     false,
     {0, 0, 640, 480},
     false,
     0,
     0,
     0,
     0,
     true,
     640,
     480},
    // Rectangles reaching outside the frame are clamped to it.
    {"CropPastRightBottomIsClamped",
     720,
     480,
     {600, 400, 900, 700},
     120,
     80,
     kZoomFullScreen,
     {600, 400, 720, 480},
     true,
     {0, 0, 120, 80},
     false,
     0,
     0,
     0,
     0,
     false,
     120,
     80},
    {"NegativeCropIsClamped",
     720,
     480,
     {-40, -20, 320, 240},
     320,
     240,
     kZoomFullScreen,
     {0, 0, 320, 240},
     true,
     {0, 0, 320, 240},
     false,
     0,
     0,
     0,
     0,
     false,
     320,
     240},
    {"CropOutsideFrameMeansWholeFrame",
     720,
     480,
     {800, 500, 900, 600},
     720,
     480,
     kZoomFullScreen,
     {0, 0, 720, 480},
     false,
     {0, 0, 720, 480},
     false,
     0,
     0,
     0,
     0,
     false,
     720,
     480},
    {"InvertedCropMeansWholeFrame",
     720,
     480,
     {400, 300, 100, 50},
     720,
     480,
     kZoomFullScreen,
     {0, 0, 720, 480},
     false,
     {0, 0, 720, 480},
     false,
     0,
     0,
     0,
     0,
     false,
     720,
     480},
};

class VideoGeometryTest : public testing::TestWithParam<GeometryCase> {};

TEST_P(VideoGeometryTest, DecidesSteps) {
    const GeometryCase& c = GetParam();
    const VideoGeometry g =
        DecideVideoGeometry(c.inW, c.inH, c.crop, RECT{0, 0, c.outW, c.outH}, c.mode);
    EXPECT_EQ(g.crop.left, c.usedCrop.left);
    EXPECT_EQ(g.crop.top, c.usedCrop.top);
    EXPECT_EQ(g.crop.right, c.usedCrop.right);
    EXPECT_EQ(g.crop.bottom, c.usedCrop.bottom);
    EXPECT_EQ(g.cropStep, c.cropStep);
    if (g.cropStep) {
        EXPECT_EQ(g.marginLeft, c.usedCrop.left);
        EXPECT_EQ(g.marginTop, c.usedCrop.top);
        EXPECT_EQ(g.marginRight, c.inW - c.usedCrop.right);
        EXPECT_EQ(g.marginBottom, c.inH - c.usedCrop.bottom);
    }
    EXPECT_EQ(g.placement.left, c.placement.left);
    EXPECT_EQ(g.placement.top, c.placement.top);
    EXPECT_EQ(g.placement.right, c.placement.right);
    EXPECT_EQ(g.placement.bottom, c.placement.bottom);
    EXPECT_EQ(g.borderStep, c.borderStep);
    EXPECT_EQ(g.borderLeft, c.bl);
    EXPECT_EQ(g.borderTop, c.bt);
    EXPECT_EQ(g.borderRight, c.br);
    EXPECT_EQ(g.borderBottom, c.bb);
    EXPECT_EQ(g.scaleStep, c.scaleStep);
    EXPECT_EQ(g.targetW(), c.targetW);
    EXPECT_EQ(g.targetH(), c.targetH);
}

INSTANTIATE_TEST_SUITE_P(Cases, VideoGeometryTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A tie between the aspect and the frame goes to the side-band branch.
TEST(FitToAspect, ExactTieTakesSideBranch) {
    const RECT p = FitToAspect(RECT{0, 0, 300, 200}, 1.5f);
    EXPECT_EQ(p.left, 0);
    EXPECT_EQ(p.right, 300);
    EXPECT_EQ(p.top, 0);
    EXPECT_EQ(p.bottom, 200);
}

}  // namespace
}  // namespace zv
