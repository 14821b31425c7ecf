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

// DVD titles whose pixels are not square. "Keep Original" fits the crop's display shape
// (cropW / cropH times the pixel aspect, which follows from the title's 4:3 or 16:9 and its
// stored size) against the output's display shape; the other modes are unchanged.
struct ShapeCase {
    const char* name;
    int inW, inH;
    Ratio display;  // of the whole title
    RECT crop;
    int outW, outH;
    Ratio outSample;
    int32_t mode;
    // expected
    RECT placement;
    int targetW, targetH;
    bool scaleStep;
};

const ShapeCase kShapeCases[] = {
    // A whole 4:3 title fills a 4:3 frame exactly, also the worked 320 x 240 one.
    {"Ntsc4x3Into640x480Fills",
     720,
     480,
     {4, 3},
     {0, 0, 720, 480},
     640,
     480,
     {1, 1},
     kZoomKeepOriginal,
     {0, 0, 640, 480},
     640,
     480,
     true},
    {"Ntsc4x3Into320x240Fills",
     720,
     480,
     {4, 3},
     {0, 0, 720, 480},
     320,
     240,
     {1, 1},
     kZoomKeepOriginal,
     {0, 0, 320, 240},
     320,
     240,
     true},
    {"Pal4x3Into640x480Fills",
     720,
     576,
     {4, 3},
     {0, 0, 720, 576},
     640,
     480,
     {1, 1},
     kZoomKeepOriginal,
     {0, 0, 640, 480},
     640,
     480,
     true},
    // A 16:9 title gets bars above and below: 640 x 360 inside 640 x 480.
    {"Pal16x9Into640x480",
     720,
     576,
     {16, 9},
     {0, 0, 720, 576},
     640,
     480,
     {1, 1},
     kZoomKeepOriginal,
     {0, 60, 640, 420},
     640,
     360,
     true},
    {"Ntsc16x9Into640x480",
     720,
     480,
     {16, 9},
     {0, 0, 720, 480},
     640,
     480,
     {1, 1},
     kZoomKeepOriginal,
     {0, 60, 640, 420},
     640,
     360,
     true},
    // Into a 16:9 frame: a 4:3 title between side bars (640 wide, bars rounded up to 108), a
    // 16:9 title whole (480 x 16/9 = 853.3, the half pixel left is no bar).
    {"Ntsc4x3Into854x480",
     720,
     480,
     {4, 3},
     {0, 0, 720, 480},
     854,
     480,
     {1, 1},
     kZoomKeepOriginal,
     {107, 0, 747, 480},
     638,
     480,
     true},
    {"Pal16x9Into854x480",
     720,
     576,
     {16, 9},
     {0, 0, 720, 576},
     854,
     480,
     {1, 1},
     kZoomKeepOriginal,
     {0, 0, 854, 480},
     854,
     480,
     true},
    // The left half of a 4:3 picture is 2:3 as shown: 320 of 640 columns.
    {"Ntsc4x3HalfCrop",
     720,
     480,
     {4, 3},
     {0, 0, 360, 480},
     640,
     480,
     {1, 1},
     kZoomKeepOriginal,
     {160, 0, 480, 480},
     320,
     480,
     true},
    // An output of the title's stored size carrying the title's pixel shape: the whole title
    // passes unscaled.
    {"Ntsc4x3IntoItsOwnSize",
     720,
     480,
     {4, 3},
     {0, 0, 720, 480},
     720,
     480,
     {8, 9},
     kZoomKeepOriginal,
     {0, 0, 720, 480},
     720,
     480,
     false},
    {"Pal16x9IntoItsOwnSize",
     720,
     576,
     {16, 9},
     {0, 0, 720, 576},
     720,
     576,
     {64, 45},
     kZoomKeepOriginal,
     {0, 0, 720, 576},
     720,
     576,
     false},
    // A 16:9 title into a file of 4:3-shaped 720 x 480 pixels (merged after a 4:3 title): 16:9
    // as shown is 720 x 360 of those pixels.
    {"Ntsc16x9IntoA4x3File",
     720,
     480,
     {16, 9},
     {0, 0, 720, 480},
     720,
     480,
     {8, 9},
     kZoomKeepOriginal,
     {0, 60, 720, 420},
     720,
     360,
     true},
    // Unknown aspect: square pixels, as before (720 x 480 is then 3:2).
    {"UnknownAspectIsSquare",
     720,
     480,
     {},
     {0, 0, 720, 480},
     320,
     240,
     {},
     kZoomKeepOriginal,
     {0, 13, 320, 227},
     320,
     212,
     true},
    // The other modes place by the output's own size, whatever the pixels.
    {"FullScreenUnchanged",
     720,
     576,
     {16, 9},
     {0, 0, 720, 576},
     640,
     480,
     {1, 1},
     kZoomFullScreen,
     {0, 0, 640, 480},
     640,
     480,
     true},
    {"FourThreeUnchanged",
     720,
     576,
     {16, 9},
     {0, 0, 720, 576},
     640,
     480,
     {1, 1},
     kZoom4x3,
     {0, 0, 640, 480},
     640,
     480,
     true},
    {"SixteenNineUnchanged",
     720,
     480,
     {4, 3},
     {0, 0, 720, 480},
     640,
     480,
     {1, 1},
     kZoom16x9,
     {0, 60, 640, 420},
     640,
     360,
     true},
};

class DisplayShapeTest : public testing::TestWithParam<ShapeCase> {};

TEST_P(DisplayShapeTest, KeepOriginalFitsTheShapeAsShown) {
    const ShapeCase& c = GetParam();
    const VideoGeometry g =
        DecideVideoGeometry(c.inW, c.inH, c.crop, RECT{0, 0, c.outW, c.outH}, c.mode,
                            SampleAspectOf(c.display, c.inW, c.inH), c.outSample);
    EXPECT_EQ(g.placement.left, c.placement.left);
    EXPECT_EQ(g.placement.top, c.placement.top);
    EXPECT_EQ(g.placement.right, c.placement.right);
    EXPECT_EQ(g.placement.bottom, c.placement.bottom);
    EXPECT_EQ(g.targetW(), c.targetW);
    EXPECT_EQ(g.targetH(), c.targetH);
    EXPECT_EQ(g.scaleStep, c.scaleStep);
}

INSTANTIATE_TEST_SUITE_P(DvdTitles, DisplayShapeTest, testing::ValuesIn(kShapeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The pixel shapes of DVD pictures, and which outputs carry them.
TEST(SampleAspect, OfDvdPicturesAndTheirOutputs) {
    struct {
        Ratio display;
        int w, h;
        Ratio sample;
    } const cases[] = {
        {{4, 3}, 720, 480, {8, 9}},    {{16, 9}, 720, 480, {32, 27}}, {{4, 3}, 720, 576, {16, 15}},
        {{16, 9}, 720, 576, {64, 45}}, {{4, 3}, 352, 240, {10, 11}},  {{}, 720, 480, {}},
        {{4, 3}, 0, 480, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        EXPECT_EQ(SampleAspectOf(c.display, c.w, c.h), c.sample);
    }
    EXPECT_EQ(OutputSampleAspect({32, 27}, 720, 480, 720, 480), (Ratio{32, 27}));
    EXPECT_EQ(OutputSampleAspect({64, 45}, 720, 576, 720, 480), kSquarePixels);
    EXPECT_EQ(OutputSampleAspect({8, 9}, 720, 480, 640, 480), kSquarePixels);
    EXPECT_EQ(OutputSampleAspect({}, 720, 480, 720, 480), kSquarePixels);
}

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
