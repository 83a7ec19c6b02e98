// The drawing layer on its own: GDI's pixel rules on a small surface whose
// rows are shorter than its stride (so a wrong stride or a missed clip shows
// in the padding), and the life of its objects.
#include "plugin/gdi_layer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Exercises the drawing layer's rectangles, lines, contexts and object handles directly, without
// the control. Surface supplies the pixels and turns them into rows of characters, which the
// tables of cases compare with hand-drawn pictures. Line tests follow the order the layer demands:
// create a pen, select it, move, draw, select the old pen back, and only then delete. Object tests
// compare GdiLiveObjectCount with its value at their start, so they do not depend on what else is
// alive.
constexpr uint32_t kBackground = 0x00A0A0A0;
constexpr uint32_t kPadding = 0x00DEADBE;
constexpr COLORREF kInk = 0x00112233;

// An 8 x 6 surface with a stride of 10; the two padding pixels of every row
// must never change.
class Surface {
public:
    // Every pixel starts as padding, then the 8 visible ones of each row of 10 are overwritten.
    // surface_ holds a raw pointer into pixels_, so a copied Surface would still draw into the
    // original's pixels.
    Surface() : pixels_(10 * 6, kPadding) {
        surface_ = GdiSurface{pixels_.data(), 8, 6, 10};
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x) pixels_[y * 10 + x] = kBackground;
    }
    // The context is the address of surface_, so it is valid only while this Surface lives, and
    // its pen and position last from one call to the next.
    HDC dc() { return &surface_; }
    GdiSurface &raw() { return surface_; }

    // One string per row: '.' background, '#' ink, '?' anything else.
    std::vector<std::string> Picture() const {
        std::vector<std::string> rows;
        for (int y = 0; y < 6; ++y) {
            std::string row;
            for (int x = 0; x < 8; ++x) {
                uint32_t p = pixels_[y * 10 + x];
                row += p == kBackground ? '.' : p == kInk ? '#' : '?';
            }
            rows.push_back(row);
        }
        return rows;
    }
    // A write one pixel past the right edge of row y lands at index y * 10 + 8, which is still
    // inside the vector; this check is what notices it.
    bool PaddingIntact() const {
        for (int y = 0; y < 6; ++y)
            for (int x = 8; x < 10; ++x)
                if (pixels_[y * 10 + x] != kPadding) return false;
        return true;
    }

private:
    std::vector<uint32_t> pixels_;
    GdiSurface surface_;
};

using Picture = std::vector<std::string>;

template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case> &info) {
    return info.param.name;
}

// RECT is left, top, right, bottom, with right and bottom exclusive: {1, 1, 5, 4} covers columns 1
// to 4 and rows 1 to 3.
struct RectCase {
    const char *name;
    RECT rect;
    Picture fill;
    Picture frame;
};

class RectRules : public ::testing::TestWithParam<RectCase> {};

TEST_P(RectRules, FillAndFrameFollowGdiPixelRules) {
    const RectCase &c = GetParam();
    HBRUSH brush = CreateSolidBrush(kInk);
    ASSERT_NE(brush, nullptr);
    {
        // Fill and frame each get a fresh surface, since a frame drawn over the fill in the same
        // ink could not be seen. Both calls must report success even for empty and inverted
        // rectangles, which draw nothing.
        Surface s;
        EXPECT_NE(FillRect(s.dc(), &c.rect, brush), 0);
        EXPECT_EQ(s.Picture(), c.fill);
        EXPECT_TRUE(s.PaddingIntact());
    }
    {
        Surface s;
        EXPECT_NE(FrameRect(s.dc(), &c.rect, brush), 0);
        EXPECT_EQ(s.Picture(), c.frame);
        EXPECT_TRUE(s.PaddingIntact());
    }
    EXPECT_NE(DeleteObject(brush), 0);
}

const Picture kBlank = {"........", "........", "........", "........", "........", "........"};

// For over_the_edges the frame's sides would be columns -3 and 11 and rows -2 and 8, all outside
// the 8 x 6 surface, so its picture is blank. In over_the_right_edge the rectangle is two rows
// high, so the frame's top and bottom rows are the whole of it and the frame equals the fill.
INSTANTIATE_TEST_SUITE_P(
    Rectangles, RectRules,
    ::testing::Values(
        RectCase{"inside",
                 {1, 1, 5, 4},
                 {"........", ".####...", ".####...", ".####...", "........", "........"},
                 {"........", ".####...", ".#..#...", ".####...", "........", "........"}},
        RectCase{"one_pixel",
                 {2, 2, 3, 3},
                 {"........", "........", "..#.....", "........", "........", "........"},
                 {"........", "........", "..#.....", "........", "........", "........"}},
        // Past every edge: clipped, the frame's far sides fall outside.
        RectCase{"over_the_edges",
                 {-3, -2, 12, 9},
                 {"########", "########", "########", "########", "########", "########"},
                 kBlank},
        RectCase{"over_the_right_edge",
                 {5, 1, 20, 3},
                 {"........", ".....###", ".....###", "........", "........", "........"},
                 {"........", ".....###", ".....###", "........", "........", "........"}},
        RectCase{"empty", {3, 3, 3, 5}, kBlank, kBlank},
        RectCase{"inverted", {5, 4, 2, 1}, kBlank, kBlank}),
    CaseName<RectCase>);

struct LineCase {
    const char *name;
    POINT from, to;
    Picture picture;
};

class LineRules : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineRules, LineStopsBeforeItsEndPoint) {
    const LineCase &c = GetParam();
    Surface s;
    HPEN pen = CreatePen(PS_SOLID, 1, kInk);
    ASSERT_NE(pen, nullptr);
    // SelectObject answers the pen it replaced. That one must be selected again before the new pen
    // can be deleted, as a selected pen refuses deletion.
    HGDIOBJ old = SelectObject(s.dc(), pen);
    ASSERT_NE(old, nullptr);
    EXPECT_NE(MoveToEx(s.dc(), c.from.x, c.from.y, nullptr), 0);
    EXPECT_NE(LineTo(s.dc(), c.to.x, c.to.y), 0);
    EXPECT_EQ(SelectObject(s.dc(), old), pen);
    EXPECT_NE(DeleteObject(pen), 0);
    EXPECT_EQ(s.Picture(), c.picture);
    EXPECT_TRUE(s.PaddingIntact());
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LineRules,
    ::testing::Values(
        LineCase{"diagonal",
                 {0, 0},
                 {5, 5},
                 {"#.......", ".#......", "..#.....", "...#....", "....#...", "........"}},
        LineCase{"diagonal_backwards",
                 {5, 5},
                 {0, 0},
                 {"........", ".#......", "..#.....", "...#....", "....#...", ".....#.."}},
        LineCase{"horizontal",
                 {1, 2},
                 {6, 2},
                 {"........", "........", ".#####..", "........", "........", "........"}},
        LineCase{"vertical_up",
                 {3, 5},
                 {3, 1},
                 {"........", "........", "...#....", "...#....", "...#....", "...#...."}},
        LineCase{"shallow",
                 {0, 0},
                 {8, 2},
                 {"##......", "..####..", "......##", "........", "........", "........"}},
        LineCase{"steep",
                 {1, 0},
                 {3, 6},
                 {".#......", ".#......", "..#.....", "..#.....", "..#.....", "...#...."}},
        // Starts and ends far outside: only the visible stretch is drawn.
        LineCase{"far_outside",
                 {-100000000, -100000000},
                 {100000000, 100000000},
                 {"#.......", ".#......", "..#.....", "...#....", "....#...", ".....#.."}},
        LineCase{"beside_the_surface", {-5, 0}, {-5, 6}, kBlank},
        LineCase{"single_point", {2, 2}, {2, 2}, kBlank}),
    CaseName<LineCase>);

TEST(GdiLayerContext, MoveToExReportsThePreviousPositionAndLinesChain) {
    Surface s;
    // Starts at -1, so a call that left it unwritten would be seen. The second move must report
    // (1, 1), where the first one went.
    POINT previous{-1, -1};
    ASSERT_NE(MoveToEx(s.dc(), 1, 1, &previous), 0);
    ASSERT_NE(MoveToEx(s.dc(), 1, 4, &previous), 0);
    EXPECT_EQ(previous.x, 1);
    EXPECT_EQ(previous.y, 1);
    // Width 0 is accepted too and draws a line one pixel wide.
    HPEN pen = CreatePen(PS_SOLID, 0, kInk);
    HGDIOBJ old = SelectObject(s.dc(), pen);
    EXPECT_NE(LineTo(s.dc(), 4, 4), 0);
    // The first line leaves out its end (4, 4), and the second draws it as its start, so the
    // corner has no gap. The second then stops before (4, 1).
    EXPECT_NE(LineTo(s.dc(), 4, 1), 0);  // goes on from where the first ended
    SelectObject(s.dc(), old);
    DeleteObject(pen);
    EXPECT_EQ(s.Picture(),
              (Picture{"........", "........", "....#...", "....#...", ".####...", "........"}));
}

TEST(GdiLayerContext, NullPenMovesWithoutDrawing) {
    Surface s;
    HPEN pen = CreatePen(PS_NULL, 1, kInk);
    ASSERT_NE(pen, nullptr);
    HGDIOBJ old = SelectObject(s.dc(), pen);
    MoveToEx(s.dc(), 0, 0, nullptr);
    EXPECT_NE(LineTo(s.dc(), 5, 5), 0);
    POINT at{};
    // MoveToEx is the way to read the position here: it hands back the old one while setting a new
    // one. Getting 5 proves that the line moved the position although the pen drew nothing.
    MoveToEx(s.dc(), 0, 0, &at);
    EXPECT_EQ(at.x, 5);
    EXPECT_EQ(SelectObject(s.dc(), old), pen);
    DeleteObject(pen);
    EXPECT_EQ(s.Picture(), kBlank);
}

TEST(GdiLayerContext, ColourKeepsOnlyItsLowThreeBytes) {
    Surface s;
    // The top byte 0x7F must be dropped, so the pixel reads exactly kInk.
    HBRUSH brush = CreateSolidBrush(0x7F000000u | kInk);
    RECT r;
    SetRect(&r, 0, 0, 1, 1);
    FillRect(s.dc(), &r, brush);
    DeleteObject(brush);
    EXPECT_EQ(s.raw().pixels[0], kInk);
}

TEST(GdiLayerContext, UnusableContextsAndArgumentsFail) {
    HBRUSH brush = CreateSolidBrush(kInk);
    HPEN pen = CreatePen(PS_SOLID, 1, kInk);
    RECT r{0, 0, 2, 2};
    GdiSurface noPixels{nullptr, 4, 4, 4};
    uint32_t pixels[16] = {};
    // A stride of 2 is less than the width of 4, so the rows would overlap; the layer has to
    // refuse such a surface rather than draw on it.
    GdiSurface shortStride{pixels, 4, 4, 2};
    // All three contexts must fail in the same way in every call: 0, or null from SelectObject.
    for (HDC dc : {HDC{nullptr}, &noPixels, &shortStride}) {
        EXPECT_EQ(FillRect(dc, &r, brush), 0);
        EXPECT_EQ(FrameRect(dc, &r, brush), 0);
        EXPECT_EQ(SelectObject(dc, pen), nullptr);
        EXPECT_EQ(MoveToEx(dc, 1, 1, nullptr), 0);
        EXPECT_EQ(LineTo(dc, 2, 2), 0);
    }
    Surface s;
    EXPECT_EQ(FillRect(s.dc(), nullptr, brush), 0);
    EXPECT_EQ(SetRect(nullptr, 0, 0, 1, 1), 0);
    // A pen is no brush and a brush is no pen.
    EXPECT_EQ(FillRect(s.dc(), &r, reinterpret_cast<HBRUSH>(pen)), 0);
    EXPECT_EQ(SelectObject(s.dc(), brush), nullptr);
    // Beyond the 27-bit coordinate range a line fails and the position stays.
    MoveToEx(s.dc(), 1, 1, nullptr);
    // 1 << 27 is 134217728, just out of range, while the 100000000 of the far_outside line is
    // still accepted. The position read back below is 1, not the refused end point.
    EXPECT_EQ(LineTo(s.dc(), 1 << 27, 1), 0);
    POINT at{};
    MoveToEx(s.dc(), 0, 0, &at);
    EXPECT_EQ(at.x, 1);
    EXPECT_EQ(s.Picture(), kBlank);
    DeleteObject(brush);
    DeleteObject(pen);
}

// Only widths 0 and 1 and the solid and null styles are used with success in these tests. The
// unchanged count proves that a refusal leaves no half-made object behind.
TEST(GdiLayerObjects, UnsupportedPensAreRefused) {
    const int before = GdiLiveObjectCount();
    EXPECT_EQ(CreatePen(PS_SOLID, 2, kInk), nullptr);
    EXPECT_EQ(CreatePen(PS_SOLID, -1, kInk), nullptr);
    EXPECT_EQ(CreatePen(1 /* dashed */, 1, kInk), nullptr);
    EXPECT_EQ(GdiLiveObjectCount(), before);
}

TEST(GdiLayerObjects, LiveCountFollowsCreateAndDelete) {
    const int before = GdiLiveObjectCount();
    HBRUSH a = CreateSolidBrush(1);
    HBRUSH b = CreateSolidBrush(2);
    HPEN p = CreatePen(PS_SOLID, 1, 3);
    EXPECT_EQ(GdiLiveObjectCount(), before + 3);
    EXPECT_NE(DeleteObject(a), 0);
    // A second delete must fail without lowering the count again; the final comparison with before
    // would show it.
    EXPECT_EQ(DeleteObject(a), 0);  // already gone
    EXPECT_NE(DeleteObject(b), 0);
    EXPECT_NE(DeleteObject(p), 0);
    EXPECT_EQ(GdiLiveObjectCount(), before);
    EXPECT_EQ(DeleteObject(nullptr), 0);
}

TEST(GdiLayerObjects, DeletedObjectsNoLongerDraw) {
    Surface s;
    HBRUSH brush = CreateSolidBrush(kInk);
    DeleteObject(brush);
    RECT r{0, 0, 3, 3};
    // The variable keeps its old value after the delete, so the layer itself must recognise a
    // handle that is no longer live. For the pen, SelectObject answers null.
    EXPECT_EQ(FillRect(s.dc(), &r, brush), 0);
    HPEN pen = CreatePen(PS_SOLID, 1, kInk);
    DeleteObject(pen);
    EXPECT_EQ(SelectObject(s.dc(), pen), nullptr);
    EXPECT_EQ(s.Picture(), kBlank);
}

TEST(GdiLayerObjects, SelectedPenCannotBeDeletedUntilTheOldOneIsBack) {
    Surface s;
    const int before = GdiLiveObjectCount();
    HPEN pen = CreatePen(PS_SOLID, 1, kInk);
    HGDIOBJ stock = SelectObject(s.dc(), pen);
    ASSERT_NE(stock, nullptr);
    // The refused delete must leave the pen alive and counted. Once the stock pen is selected
    // again, the same call succeeds.
    EXPECT_EQ(DeleteObject(pen), 0);
    EXPECT_EQ(GdiLiveObjectCount(), before + 1);
    EXPECT_EQ(SelectObject(s.dc(), stock), pen);
    EXPECT_NE(DeleteObject(pen), 0);
    EXPECT_EQ(GdiLiveObjectCount(), before);
    // The stock pen is not counted and deleting it changes nothing.
    EXPECT_NE(DeleteObject(stock), 0);
    EXPECT_EQ(SelectObject(s.dc(), stock), stock);
    EXPECT_EQ(GdiLiveObjectCount(), before);
}

TEST(GdiLayerObjects, FreshContextDrawsWithTheStockBlackPen) {
    Surface s;
    MoveToEx(s.dc(), 0, 3, nullptr);
    EXPECT_NE(LineTo(s.dc(), 3, 3), 0);
    // Row 3 starts at index 3 * 10 because of the stride. Columns 0 to 2 turn black without any
    // pen being selected, and column 3, the end point, keeps the background.
    for (int x = 0; x < 3; ++x) EXPECT_EQ(s.raw().pixels[3 * 10 + x], 0u) << x;
    EXPECT_EQ(s.raw().pixels[3 * 10 + 3], kBackground);
}

}  // namespace
