// The Box control through the stand-in host, which loads the plug-in and
// gives each instance its own pixel surface (the bounds' right x bottom,
// white at first) and records the ctlPosSetter calls and Action events.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "host/stand_in_host.h"

namespace {

// Checks the plug-in's Box control from the host's side: its registration records, the square it
// paints, its resize requests and its colour methods. A test calls Start first, because that
// creates host_, and Make goes through host_ to get an instance. It then sets colour, bounds or
// handler, triggers Redraw or MakeRed, and reads the outcome back from the instance. CheckSquare
// and Picture turn the pixels into text that gtest can print on a mismatch, while ExpectPosCalls
// compares the recorded resize calls. TearDown reports faults the host collected, so a test can
// fail there although its own checks passed.
constexpr uint32_t kWhite = 0x00FFFFFF;
constexpr uint32_t kBlack = 0;
// The three bytes all differ, so a swapped or repeated channel changes the result: red 0x33 is the
// high byte here and the low byte in kWindowsColour.
constexpr int32_t kColour = 0x336699;            // 0x00RRGGBB
constexpr uint32_t kWindowsColour = 0x00996633;  // 0x00BBGGRR

class BoxTest : public ::testing::Test {
protected:
    // The options are moved into the host, so a test must finish filling them before this call. A
    // failed ASSERT here leaves only Start, not the test that called it.
    void Start(velmarix::host::HostOptions options = {}) {
        host_ = std::make_unique<velmarix::host::StandInHost>(std::move(options));
        std::string error;
        ASSERT_TRUE(host_->Load(VELMARIX_TEST_PLUGIN_PATH, &error)) << error;
    }
    // EXPECT rather than ASSERT, because a fatal gtest assertion cannot be used in a function that
    // returns a value. The caller therefore still has to check for null before using the pointer.
    velmarix::host::BoxInstance *Make(int16_t width, int16_t height) {
        velmarix::host::BoxInstance *box = host_->CreateControl("Box", width, height);
        EXPECT_NE(box, nullptr);
        return box;
    }
    // gtest runs this even when the test body stopped at a failed ASSERT. host_ is still null if
    // no host was ever created, hence the early return.
    void TearDown() override {
        if (host_ == nullptr) return;
        for (const std::string &fault : host_->Faults()) ADD_FAILURE() << "host fault: " << fault;
    }
    std::unique_ptr<velmarix::host::StandInHost> host_;
};

// Every pixel of the surface: white outside the square; inside, the black
// frame, the black diagonal from the top-left corner towards (right - 1,
// bottom - 1), and the fill colour elsewhere. Answers the first mismatch.
std::string CheckSquare(const velmarix::host::BoxInstance &box, int32_t left, int32_t top,
                        int32_t side, uint32_t fill) {
    // An empty answer means every pixel matched. With side 0 no pixel can satisfy dx < side, so
    // the whole surface must be white; the tests use CheckSquare(box, 0, 0, 0, 0) to prove that
    // nothing was drawn.
    for (int32_t y = 0; y < box.SurfaceHeight(); ++y) {
        for (int32_t x = 0; x < box.SurfaceWidth(); ++x) {
            const int32_t dx = x - left, dy = y - top;
            uint32_t expected = kWhite;
            if (dx >= 0 && dy >= 0 && dx < side && dy < side) {
                const bool frame = dx == 0 || dy == 0 || dx == side - 1 || dy == side - 1;
                // The condition groups as (frame || dx == dy), and only then picks a colour. With
                // side 4, pixels (1, 1) and (2, 2) are black through the diagonal, (2, 1) is fill,
                // and (3, 3) is black as part of the frame.
                expected = frame || dx == dy ? kBlack : fill;
            }
            if (box.Pixel(x, y) != expected) {
                std::ostringstream out;
                out << "pixel (" << x << ", " << y << ") is 0x" << std::hex << box.Pixel(x, y)
                    << ", expected 0x" << expected;
                return out.str();
            }
        }
    }
    return {};
}

void ExpectPosCalls(const velmarix::host::BoxInstance &box,
                    const std::vector<velmarix::host::BoxInstance::PosCall> &expected) {
    // Must be fatal: the loop indexes PosCalls() by the expected count and would run past the end
    // of a shorter list. Calls are compared in the order they were made.
    ASSERT_EQ(box.PosCalls().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(box.PosCalls()[i].selector, expected[i].selector) << i;
        EXPECT_EQ(box.PosCalls()[i].value, expected[i].value) << i;
    }
}

// Works for any case type with a name member. gtest accepts only letters, digits and underscores
// here, and names must be unique within a suite.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case> &info) {
    return info.param.name;
}

// '.' white, '#' black, 'o' the fill colour, '?' anything else.
std::vector<std::string> Picture(const velmarix::host::BoxInstance &box) {
    std::vector<std::string> rows;
    for (int32_t y = 0; y < box.SurfaceHeight(); ++y) {
        std::string row;
        for (int32_t x = 0; x < box.SurfaceWidth(); ++x) {
            const uint32_t p = box.Pixel(x, y);
            // Only the fill made from kColour shows as 'o'; a box painted in another colour, such
            // as after MakeRed, would come out as '?'.
            row += p == kWhite ? '.' : p == kBlack ? '#' : p == kWindowsColour ? 'o' : '?';
        }
        rows.push_back(row);
    }
    return rows;
}

TEST_F(BoxTest, RegistersItsRecordsAsTheHostExpects) {
    Start();
    ControlDefinition *d = host_->FindControl("Box");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->version, 6);
    EXPECT_EQ(d->dataSize, 4);
    EXPECT_EQ(d->flags, 0);
    EXPECT_EQ(d->toolbarPicture, 128);
    EXPECT_EQ(d->toolbarDownPicture, 129);
    EXPECT_EQ(d->defaultWidth, 32);
    EXPECT_EQ(d->defaultHeight, 32);
    for (intptr_t word : d->hostReserved) EXPECT_EQ(word, 0);

    // The counts are checked fatally before the arrays are indexed, here and for events and
    // methods below.
    ASSERT_EQ(d->propertyCount, 1);
    const PropertyRecord &p = d->properties[0];
    EXPECT_STREQ(p.group, "Appearance");
    EXPECT_STREQ(p.name, "BackColor");
    EXPECT_STREQ(p.type, "Color");
    EXPECT_EQ(p.flags, 1);
    EXPECT_EQ(p.getter, -1);
    EXPECT_EQ(p.setter, -1);
    EXPECT_EQ(p.parameter, 0);
    EXPECT_EQ(p.editor, nullptr);
    EXPECT_EQ(p.enumCount, 0);
    EXPECT_EQ(p.enumList, nullptr);

    ASSERT_EQ(d->eventCount, 1);
    EXPECT_STREQ(d->events[0].declaration, "Action(Red As Integer)");

    ASSERT_EQ(d->methodCount, 2);
    EXPECT_STREQ(d->methods[0].declaration, "MakeRed");
    EXPECT_STREQ(d->methods[1].declaration, "ColorComponent(v as integer) as integer");
    for (int i = 0; i < 2; ++i) {
        EXPECT_NE(d->methods[i].function, nullptr);
        EXPECT_EQ(d->methods[i].setter, nullptr);
    }

    ASSERT_NE(d->behaviour, nullptr);
    EXPECT_NE(d->behaviour->handler[0], nullptr);  // constructor
    EXPECT_NE(d->behaviour->handler[2], nullptr);  // redraw
    // Together with the checks of slots 0, 1 and 2 this covers all 24 handlers, so a handler added
    // to the control needs a change here too.
    for (int i = 3; i < 24; ++i) EXPECT_EQ(d->behaviour->handler[i], nullptr) << i;
    EXPECT_EQ(d->behaviour->handler[1], nullptr);  // no destructor
}

TEST_F(BoxTest, ConstructorLeavesTheInstanceAlone) {
    Start();
    velmarix::host::BoxInstance *box = Make(32, 32);
    ASSERT_NE(box, nullptr);
    box->SetColor(kColour);
    // The colour is set before the constructor runs, so a constructor that wrote a default into
    // the instance data would be caught.
    box->Construct();
    EXPECT_EQ(box->Color(), kColour);
    EXPECT_TRUE(box->PosCalls().empty());
    EXPECT_EQ(CheckSquare(*box, 0, 0, 0, 0), "");  // nothing drawn
}

TEST_F(BoxTest, SmallBoxPicture) {
    Start();
    // The side is the smaller dimension, 4, so columns 4 and 5 stay white. The two interior pixels
    // on the diagonal are black, which leaves one 'o' in each middle row.
    velmarix::host::BoxInstance *box = Make(6, 4);
    ASSERT_NE(box, nullptr);
    box->SetColor(kColour);
    box->Redraw();
    EXPECT_EQ(Picture(*box), (std::vector<std::string>{"####..", "##o#..", "#o##..", "####.."}));
}

// Bounds are listed top, left, bottom, right, so {0, 0, 20, 40} is 40 wide and 20 high. In
// posCalls, selector 2 carries a new width and selector 3 a new height.
struct ShapeCase {
    const char *name;
    int16_t top, left, bottom, right;
    bool runtime;
    int32_t side;  // of the square drawn
    std::vector<velmarix::host::BoxInstance::PosCall> posCalls;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from BoxTest.
class BoxShapes : public BoxTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(BoxShapes, DrawsASquareAndTellsABuiltApplication) {
    const ShapeCase &c = GetParam();
    velmarix::host::HostOptions options;
    options.inRuntime = c.runtime;
    Start(options);
    velmarix::host::BoxInstance *box = Make(32, 32);
    ASSERT_NE(box, nullptr);
    // The bounds replace the 32 x 32 given to Make and must be set before Redraw, which works out
    // both the square and the resize request from them.
    box->SetBounds(c.top, c.left, c.bottom, c.right);
    box->SetColor(kColour);
    box->Redraw();
    EXPECT_EQ(CheckSquare(*box, c.left, c.top, c.side, kWindowsColour), "");
    ExpectPosCalls(*box, c.posCalls);
}

// offset_wide runs from left 3 to right 23 and from top 2 to bottom 12, so it is 20 x 10 and the
// side is 10. The request is {2, 10}: the new width itself, not the new right edge 13. A shape
// that is already square asks for nothing, even in a running application.
INSTANTIATE_TEST_SUITE_P(
    Shapes, BoxShapes,
    ::testing::Values(ShapeCase{"wide", 0, 0, 20, 40, false, 20, {}},
                      ShapeCase{"wide_in_runtime", 0, 0, 20, 40, true, 20, {{2, 20}}},
                      ShapeCase{"tall", 0, 0, 40, 20, false, 20, {}},
                      ShapeCase{"tall_in_runtime", 0, 0, 40, 20, true, 20, {{3, 20}}},
                      ShapeCase{"square_in_runtime", 0, 0, 32, 32, true, 32, {}},
                      // Away from the surface's origin: the square starts at left, top.
                      ShapeCase{"offset_wide", 2, 3, 12, 23, true, 10, {{2, 10}}},
                      ShapeCase{"offset_tall", 5, 1, 30, 9, false, 8, {}}),
    CaseName<ShapeCase>);

TEST_F(BoxTest, ColourFillsInTheWindowsByteOrder) {
    Start();
    velmarix::host::BoxInstance *box = Make(10, 10);
    ASSERT_NE(box, nullptr);
    box->SetColor(kColour);
    box->Redraw();
    // In a square of side 10, (5, 3) lies off both the frame and the diagonal, so it holds plain
    // fill.
    const uint32_t fill = box->Pixel(5, 3);
    EXPECT_EQ(fill & 0xFF, 0x33u);  // red in the low byte
    EXPECT_EQ((fill >> 8) & 0xFF, 0x66u);
    EXPECT_EQ((fill >> 16) & 0xFF, 0x99u);  // blue in the third
    EXPECT_EQ(fill, kWindowsColour);
}

TEST_F(BoxTest, DiagonalEndsJustInsideTheBottomRightCorner) {
    Start();
    velmarix::host::BoxInstance *box = Make(12, 12);
    ASSERT_NE(box, nullptr);
    box->SetColor(kColour);
    box->Redraw();
    // (0, 0) also belongs to the frame; the pixels from 1 to 10 are the ones that prove the
    // diagonal.
    for (int32_t i = 0; i <= 10; ++i) EXPECT_EQ(box->Pixel(i, i), kBlack) << i;
    // Beside its last pixel (10, 10) the fill shows: the line is one pixel
    // wide and stops at (11, 11), the frame's corner.
    EXPECT_EQ(box->Pixel(9, 10), kWindowsColour);
    EXPECT_EQ(box->Pixel(10, 9), kWindowsColour);
    EXPECT_EQ(box->Pixel(11, 11), kBlack);
}

// Each case takes away one thing the control needs for drawing. posCalls tells whether the resize
// request is still expected without it.
struct NothingCase {
    const char *name;
    const char *omit;  // entry point the host leaves out, or null
    bool hasSurface;
    bool runtime;
    std::vector<velmarix::host::BoxInstance::PosCall> posCalls;
};

class BoxDrawsNothing : public BoxTest, public ::testing::WithParamInterface<NothingCase> {};

TEST_P(BoxDrawsNothing, LeavesTheSurfaceAsItWas) {
    const NothingCase &c = GetParam();
    velmarix::host::HostOptions options;
    options.inRuntime = c.runtime;
    // no_surface leaves out no entry point, so its null must not reach the set. The omissions have
    // to be in place before Start hands the options over.
    if (c.omit != nullptr) options.omit.insert(c.omit);
    Start(options);
    velmarix::host::BoxInstance *box = Make(40, 20);
    ASSERT_NE(box, nullptr);
    box->SetColor(kColour);
    box->SetHasSurface(c.hasSurface);
    box->Redraw();
    EXPECT_EQ(CheckSquare(*box, 0, 0, 0, 0), "");
    ExpectPosCalls(*box, c.posCalls);
}

// The first two cases say they are in a running application, so their posCalls mean something: a
// 40 x 20 box would ask for width 20. The last two are not, and expect no call for that reason
// alone.
INSTANTIATE_TEST_SUITE_P(Hosts, BoxDrawsNothing,
                         ::testing::Values(
                             // Without bounds there is nothing to draw in, nor a size to correct.
                             NothingCase{"no_bounds", "GetControlBounds", true, true, {}},
                             // The square is still kept; only the drawing is skipped.
                             NothingCase{"no_surface", nullptr, false, true, {{2, 20}}},
                             NothingCase{"no_graphics", "REALGetControlGraphics", true, false, {}},
                             NothingCase{"no_device_context", "REALGraphicsDC", true, false, {}}),
                         CaseName<NothingCase>);

TEST_F(BoxTest, WithoutRuntimeQueryTheHostIsNeverAskedToResize) {
    velmarix::host::HostOptions options;
    // The host would answer that the application is running, but the control cannot ask. It must
    // then act as in the development environment: no resize request, yet the square of side 20 is
    // still painted.
    options.inRuntime = true;
    options.omit.insert("REALinRuntime");
    Start(options);
    velmarix::host::BoxInstance *box = Make(40, 20);
    ASSERT_NE(box, nullptr);
    box->SetColor(kColour);
    box->Redraw();
    EXPECT_TRUE(box->PosCalls().empty());
    EXPECT_EQ(CheckSquare(*box, 0, 0, 20, kWindowsColour), "");
}

TEST_F(BoxTest, MakeRedWithoutHandlerOnlyChangesTheColour) {
    Start();
    velmarix::host::BoxInstance *box = Make(10, 10);
    ASSERT_NE(box, nullptr);
    box->SetColor(kColour);
    box->MakeRed();
    EXPECT_EQ(box->Color(), 0xFF0000);
    EXPECT_TRUE(box->ActionCalls().empty());
    EXPECT_EQ(CheckSquare(*box, 0, 0, 0, 0), "");  // no redraw asked for
    box->Redraw();
    // Red 0xFF0000 in the property becomes 0x000000FF on the surface, where red is the low byte.
    EXPECT_EQ(CheckSquare(*box, 0, 0, 10, 0x000000FF), "");
}

TEST_F(BoxTest, MakeRedRaisesActionWithTheRedComponent) {
    Start();
    velmarix::host::BoxInstance *box = Make(10, 10);
    ASSERT_NE(box, nullptr);
    box->SetColor(kColour);
    box->SetActionHandler(true);
    box->MakeRed();
    EXPECT_EQ(box->Color(), 0xFF0000);
    // The event gets one component, not the colour: 0xFF0000 shifted right by 16 is 255. The list
    // also proves that the event was raised exactly once.
    EXPECT_EQ(box->ActionCalls(), (std::vector<int32_t>{255}));
    EXPECT_EQ(CheckSquare(*box, 0, 0, 0, 0), "");
}

TEST_F(BoxTest, EachInstanceKeepsItsOwnColour) {
    Start();
    velmarix::host::BoxInstance *a = Make(10, 10);
    velmarix::host::BoxInstance *b = Make(10, 10);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    a->SetColor(kColour);
    // The two colours differ in every byte, and only the first box gets a handler and MakeRed.
    // State shared between instances would show in the second box's colour, its red component 0x12
    // or its event list.
    b->SetColor(0x00123456);
    a->SetActionHandler(true);
    a->MakeRed();
    EXPECT_EQ(b->Color(), 0x00123456);
    EXPECT_EQ(b->ColorComponent(0), 0x12);
    EXPECT_TRUE(b->ActionCalls().empty());
}

// There is no name member, so the suite below passes no CaseName and gtest numbers the cases.
struct ComponentCase {
    int32_t colour;
    int32_t v;
    int32_t expected;
};

class BoxComponents : public BoxTest, public ::testing::WithParamInterface<ComponentCase> {};

TEST_P(BoxComponents, ColorComponentPicksAByte) {
    Start();
    velmarix::host::BoxInstance *box = Make(10, 10);
    ASSERT_NE(box, nullptr);
    box->SetColor(GetParam().colour);
    EXPECT_EQ(box->ColorComponent(GetParam().v), GetParam().expected);
}

// Selector 0 gives red and 1 green; 2, 7 and -1 all give blue, so an unknown selector is not an
// error. For 0xFF336699 the signed shift by 16 leaves 0xFFFFFF33, which is -205, while green is
// masked and stays 0x66. The cast is needed because that literal does not fit int32_t.
INSTANTIATE_TEST_SUITE_P(
    Components, BoxComponents,
    ::testing::Values(ComponentCase{kColour, 0, 0x33}, ComponentCase{kColour, 1, 0x66},
                      ComponentCase{kColour, 2, 0x99}, ComponentCase{kColour, 7, 0x99},
                      ComponentCase{kColour, -1, 0x99},
                      // Red is the colour shifted right by 16, not masked: a
                      // high byte shows, with its sign.
                      ComponentCase{0x7F336699, 0, 0x7F33},
                      ComponentCase{static_cast<int32_t>(0xFF336699u), 0, -205},
                      ComponentCase{static_cast<int32_t>(0xFF336699u), 1, 0x66}));

}  // namespace
