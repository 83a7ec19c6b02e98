// The redraw deletes every drawing object it makes. The plug-in exports only
// its entry point, so the control, the entry-point wrappers and the drawing
// layer are built into this test and driven by a minimal host of its own,
// with the instance's data at an odd offset (the host chooses it).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/box_control.h"
#include "plugin/gdi_layer.h"
#include "plugin/host_entry.h"

namespace {

struct Host {
    Rect16 bounds{};
    bool runtime = false;
    bool hasSurface = true;
    std::vector<uint32_t> pixels;
    GdiSurface surface{};
    unsigned char instance[32] = {};
};

Host *gHost = nullptr;

void Bounds(ControlInstance, Rect16 *out) { *out = gHost->bounds; }
int32_t InRuntime() { return gHost->runtime ? 1 : 0; }
void PosSetter(ControlInstance, int32_t, int32_t) {}
void *Graphics(ControlInstance) { return gHost; }
void *GraphicsDC(void *) { return gHost->hasSurface ? &gHost->surface : nullptr; }
void *EventInstance(ControlInstance, intptr_t) { return nullptr; }

void *Resolve(const char *name) {
    const std::string n = name;
    if (n == "GetControlBounds") return reinterpret_cast<void *>(Bounds);
    if (n == "REALinRuntime") return reinterpret_cast<void *>(InRuntime);
    if (n == "ctlPosSetter") return reinterpret_cast<void *>(PosSetter);
    if (n == "REALGetControlGraphics") return reinterpret_cast<void *>(Graphics);
    if (n == "REALGraphicsDC") return reinterpret_cast<void *>(GraphicsDC);
    if (n == "GetEventInstance") return reinterpret_cast<void *>(EventInstance);
    return nullptr;
}

struct ObjectsCase {
    const char *name;
    int16_t width, height;
    bool runtime;
    bool hasSurface;
};

class RedrawObjects : public ::testing::TestWithParam<ObjectsCase> {};

TEST_P(RedrawObjects, EveryObjectMadeIsDeleted) {
    const ObjectsCase &c = GetParam();
    Host host;
    host.bounds = Rect16{0, 0, c.height, c.width};
    host.runtime = c.runtime;
    host.hasSurface = c.hasSurface;
    host.pixels.assign(48 * 48, 0x00FFFFFF);
    host.surface = GdiSurface{host.pixels.data(), 48, 48, 48};
    gHost = &host;
    velmarix::plugin::StartSession(Resolve);

    ControlDefinition *definition = velmarix::plugin::BoxControlDefinition();
    definition->hostWord = 5;
    const int32_t colour = 0x336699;
    std::memcpy(host.instance + 5, &colour, sizeof colour);
    auto redraw = reinterpret_cast<void (*)(ControlInstance)>(definition->behaviour->handler[2]);

    const int before = GdiLiveObjectCount();
    redraw(host.instance);
    EXPECT_EQ(GdiLiveObjectCount(), before);
    // Something was drawn whenever there was a surface: the frame's corner.
    EXPECT_EQ(host.pixels[0], c.hasSurface ? 0u : 0x00FFFFFFu);

    velmarix::plugin::StartSession(nullptr);
    gHost = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Shapes, RedrawObjects,
                         ::testing::Values(ObjectsCase{"square", 32, 32, false, true},
                                           ObjectsCase{"wide_in_runtime", 40, 20, true, true},
                                           ObjectsCase{"tall_in_runtime", 20, 40, true, true},
                                           ObjectsCase{"one_pixel", 1, 1, false, true},
                                           ObjectsCase{"no_surface", 32, 32, false, false}),
                         [](const ::testing::TestParamInfo<ObjectsCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
