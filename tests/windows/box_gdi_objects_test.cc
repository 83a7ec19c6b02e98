// On Windows the Box draws with the system's GDI into the memory device
// context the stand-in host hands out: every brush and pen a redraw makes is
// deleted again, whatever the bounds and whether or not there is a surface.
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <memory>
#include <string>

#include "host/stand_in_host.h"

namespace {

// GDI objects this process holds. GetGuiResources answers that on Windows;
// Wine answers 0 there, so then the handle table is walked: every handle
// value whose object type is known (Wine takes a handle without its upper
// word for the object at that index).
int LiveGdiObjects() {
    const DWORD counted = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    if (counted != 0) return static_cast<int>(counted);
    int live = 0;
    for (UINT_PTR index = 1; index <= 0xFFFF; ++index) {
        if (GetObjectType(reinterpret_cast<HGDIOBJ>(index)) != 0) ++live;
    }
    return live;
}

class BoxGdiObjects : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(host_.Load(VELMARIX_TEST_PLUGIN_PATH, &error)) << error;
    }
    void TearDown() override {
        for (const std::string &fault : host_.Faults()) ADD_FAILURE() << "host fault: " << fault;
    }
    velmarix::host::StandInHost host_;
};

TEST_F(BoxGdiObjects, CountingSeesObjectsMadeAndDeleted) {
    const int before = LiveGdiObjects();
    HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
    HPEN pen = CreatePen(PS_SOLID, 1, 0);
    EXPECT_EQ(LiveGdiObjects(), before + 2);
    DeleteObject(brush);
    DeleteObject(pen);
    EXPECT_EQ(LiveGdiObjects(), before);
}

TEST_F(BoxGdiObjects, RedrawDeletesEveryObjectItMakes) {
    struct Shape {
        int16_t width, height;
        bool runtime, surface;
    } shapes[] = {{40, 20, false, true}, {20, 40, true, true}, {30, 30, false, true},
                  {0, 0, false, true},   {1, 1, true, true},   {40, 20, false, false}};
    for (const Shape &s : shapes) {
        SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height));
        host_.SetInRuntime(s.runtime);
        velmarix::host::BoxInstance *box = host_.CreateControl("Box", s.width, s.height);
        ASSERT_NE(box, nullptr);
        box->SetHasSurface(s.surface);
        const int before = LiveGdiObjects();
        for (int round = 0; round < 3; ++round) {
            box->Redraw();
            box->MakeRed();
        }
        EXPECT_EQ(LiveGdiObjects(), before);
    }
}

}  // namespace
