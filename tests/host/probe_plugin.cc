// A small plug-in for testing the stand-in host on its own: methods with
// every kind of argument in mixed orders, one that misuses the interface,
// and a control "Probe" that uses every control entry point.
#include <cstdint>
#include <string>

#include "plugin/host_interface.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace {

HostResolver gResolve = nullptr;

template <typename F>
F Entry(const char *name) {
    return reinterpret_cast<F>(gResolve(name));
}

std::string Text(HostString s) {
    const char *t = Entry<StringGetCStringFn>("StringGetCString")(s);
    return t != nullptr ? t : "<null>";
}

HostString Build(const std::string &s) {
    return Entry<REALBuildStringFn>("REALBuildString")(s.data(), static_cast<int32_t>(s.size()));
}

// Answers n * 1000 + m; r becomes a's text, '|', the int the folder item
// points at.
int32_t Mix(HostString a, int32_t n, void *folder, HostString *r, int32_t m) {
    *r =
        Build(Text(a) + "|" + std::to_string(folder != nullptr ? *static_cast<int *>(folder) : -1));
    return n * 1000 + m;
}

// The sum of each argument times its place, so a swapped pair shows.
int32_t Nine(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f, int32_t g, int32_t h,
             int32_t i) {
    return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h + 9 * i;
}

void Zeros(HostString *r) { *r = Entry<REALBuildStringFn>("REALBuildString")("a\0b", 3); }

// Both variables get the one string built, then b also gets a's old value.
void Twice(HostString *a, HostString *b, HostString *c) {
    const HostString old = *a;
    *a = Build("both");
    *b = *a;
    *c = old;
}

void Misuse(HostString *r) {
    *r = Entry<REALBuildStringFn>("REALBuildString")("x", -1);
    Entry<StringGetCStringFn>("StringGetCString")(reinterpret_cast<HostString>(r));
}

MethodRecord gMethods[] = {
    {reinterpret_cast<void *>(&Mix), nullptr,
     "Mix(a As String, n as integer, f As FolderItem, ByRef r as string, m AS INTEGER) As Integer"},
    {reinterpret_cast<void *>(&Nine), nullptr,
     "Nine (a as integer,b as integer,c as integer,d as integer,e as integer,f as integer,"
     "g as integer,h as integer,i as integer) as integer"},
    {reinterpret_cast<void *>(&Zeros), nullptr, "Zeros (ByRef r as string)"},
    {reinterpret_cast<void *>(&Misuse), nullptr, "Misuse (ByRef r as string)"},
    {reinterpret_cast<void *>(&Twice), nullptr,
     "Twice (ByRef a as string, ByRef b as string, ByRef c as string)"},
};

// The control.
ControlDefinition gProbe;
EventRecord gEvents[] = {{"Action(Red As Integer)", 0}, {"Other()", 0}};

int32_t *Data(ControlInstance instance) {
    return reinterpret_cast<int32_t *>(static_cast<char *>(instance) + gProbe.hostWord);
}

void Construct(ControlInstance instance) { *Data(instance) = 7; }

void Redraw(ControlInstance instance) {
    Rect16 b{0, 0, 0, 0};
    Entry<GetControlBoundsFn>("GetControlBounds")(instance, &b);
    if ((Entry<REALinRuntimeFn>("REALinRuntime")() & 0xFF) != 0) {
        Entry<ctlPosSetterFn>("ctlPosSetter")(instance, 2, b.right - b.left);
    }
    void *graphics = Entry<REALGetControlGraphicsFn>("REALGetControlGraphics")(instance);
    const uint32_t colour = static_cast<uint32_t>(*Data(instance));
#ifdef _WIN32
    // On Windows the host hands out a device context.
    auto dc = static_cast<HDC>(Entry<REALGraphicsDCFn>("REALGraphicsDC")(graphics));
    if (dc == nullptr) return;
    SetPixel(dc, b.left, b.top, colour);
    SetPixel(dc, b.right - 1, b.bottom - 1, colour);
#else
    auto *s = static_cast<GdiSurface *>(Entry<REALGraphicsDCFn>("REALGraphicsDC")(graphics));
    if (s == nullptr) return;
    s->pixels[b.top * s->stride + b.left] = colour;
    s->pixels[(b.bottom - 1) * s->stride + b.right - 1] = colour;
#endif
}

void Fire(ControlInstance instance) {
    void *handler = Entry<GetEventInstanceFn>("GetEventInstance")(instance, gEvents[0].hostWord);
    if (handler != nullptr) reinterpret_cast<ActionEventFn>(handler)(instance, *Data(instance));
}

// v == -1 asks for an event by a host word the host never handed out.
int32_t Peek(ControlInstance instance, int32_t v) {
    if (v == -1) Entry<GetEventInstanceFn>("GetEventInstance")(instance, 0);
    return *Data(instance) + v;
}

MethodRecord gControlMethods[] = {
    {reinterpret_cast<void *>(&Fire), nullptr, "MakeRed"},
    {reinterpret_cast<void *>(&Peek), nullptr, "ColorComponent(v as integer) as integer"},
};

ControlBehaviour gBehaviour = {
    {reinterpret_cast<void *>(&Construct), nullptr, reinterpret_cast<void *>(&Redraw)}};

}  // namespace

extern "C" __attribute__((visibility("default"))) void REALPluginMain(HostResolver resolve) {
    gResolve = resolve;
    Entry<RegisterPluginVersionFn>("RegisterPluginVersion")(6);
    for (MethodRecord &m : gMethods) Entry<PluginRegisterMethodFn>("PluginRegisterMethod")(&m);
    gProbe.version = 6;
    gProbe.name = "Probe";
    gProbe.dataSize = 4;
    gProbe.methods = gControlMethods;
    gProbe.methodCount = 2;
    gProbe.events = gEvents;
    gProbe.eventCount = 2;
    gProbe.behaviour = &gBehaviour;
    Entry<PluginRegisterControlFn>("PluginRegisterControl")(&gProbe);
}
