// The Box control's handlers and records. The same code draws with the
// system's GDI on Windows and with the drawing layer elsewhere
// (gdi_layer.h).
#include "plugin/box_control.h"

#include <cstdint>
#include <cstring>

#include "plugin/gdi_layer.h"
#include "plugin/host_entry.h"

namespace velmarix {
namespace plugin {
namespace {

constexpr int32_t kPureRed = 0xFF0000;
constexpr int32_t kWidthSelector = 2;
constexpr int32_t kHeightSelector = 3;

void BoxConstruct(ControlInstance instance);
void BoxRedraw(ControlInstance instance);
void BoxMakeRed(ControlInstance instance);
int32_t BoxColorComponent(ControlInstance instance, int32_t v);

template <typename F>
void *Handler(F *function) {
    return reinterpret_cast<void *>(function);
}

PropertyRecord gProperties[] = {
    // The colour is the 32-bit word at the start of the instance's data;
    // the host reads and writes it itself (no getter, no setter).
    {"Appearance", "BackColor", "Color", 1, -1, -1, 0, nullptr, 0, nullptr},
};

EventRecord gEvents[] = {
    {"Action(Red As Integer)", 0},
};

MethodRecord gMethods[] = {
    {Handler(BoxMakeRed), nullptr, "MakeRed"},
    {Handler(BoxColorComponent), nullptr, "ColorComponent(v as integer) as integer"},
};

ControlBehaviour gBehaviour = {{Handler(BoxConstruct), nullptr, Handler(BoxRedraw)}};

ControlDefinition gDefinition = {
    6,  // record version
    "Box",
    4,                 // instance data: one 32-bit colour
    0,                 // flags
    128,         129,  // toolbar pictures, normal and pressed
    32,          32,   // default width and height
    gProperties, 1,   gMethods, 2, gEvents, 1, &gBehaviour,
    0,  // host word, filled in by the host
    {},
};

// The instance's data lies at the instance plus the definition's host word;
// the host chooses that offset, so the word is copied, never assumed aligned.
unsigned char *Data(ControlInstance instance) {
    return static_cast<unsigned char *>(instance) + gDefinition.hostWord;
}

int32_t ReadColour(ControlInstance instance) {
    int32_t colour;
    std::memcpy(&colour, Data(instance), sizeof colour);
    return colour;
}

void WriteColour(ControlInstance instance, int32_t colour) {
    std::memcpy(Data(instance), &colour, sizeof colour);
}

// 0x00RRGGBB to the Windows order 0x00BBGGRR.
COLORREF WindowsColour(int32_t colour) {
    const uint32_t c = static_cast<uint32_t>(colour);
    return ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu);
}

// The objects of one redraw; whatever was made is deleted on every way out.
struct DrawingObjects {
    HBRUSH fill = nullptr;
    HBRUSH frame = nullptr;
    HPEN pen = nullptr;
    DrawingObjects() = default;
    DrawingObjects(const DrawingObjects &) = delete;
    DrawingObjects &operator=(const DrawingObjects &) = delete;
    ~DrawingObjects() {
        if (fill != nullptr) DeleteObject(fill);
        if (frame != nullptr) DeleteObject(frame);
        if (pen != nullptr) DeleteObject(pen);
    }
};

void BoxConstruct(ControlInstance) {}

void BoxRedraw(ControlInstance instance) {
    Rect16 bounds{};
    if (instance == nullptr || !GetControlBounds(instance, &bounds)) return;
    // Sides in 32 bits, so edges far apart cannot wrap around.
    int32_t top = bounds.top, left = bounds.left, bottom = bounds.bottom, right = bounds.right;
    const int32_t height = bottom - top;
    const int32_t width = right - left;
    // Inverted bounds hold no square, and asking the host for a negative
    // side would be worse than drawing nothing.
    if (width < 0 || height < 0) return;

    // Keep the control square; a built application also tells the host.
    if (width < height) {
        bottom = top + width;
        if (InRuntime()) PosSetter(instance, kHeightSelector, width);
    } else if (height < width) {
        right = left + height;
        if (InRuntime()) PosSetter(instance, kWidthSelector, height);
    }

    const int32_t colour = ReadColour(instance);
    HDC dc = static_cast<HDC>(GraphicsDC(GetControlGraphics(instance)));
    if (dc == nullptr) return;

    DrawingObjects objects;
    objects.fill = CreateSolidBrush(WindowsColour(colour));
    objects.frame = CreateSolidBrush(0);
    objects.pen = CreatePen(PS_SOLID, 1, 0);
    if (objects.fill == nullptr || objects.frame == nullptr || objects.pen == nullptr) return;

    RECT square;
    SetRect(&square, left, top, right, bottom);
    FillRect(dc, &square, objects.fill);
    FrameRect(dc, &square, objects.frame);

    // The diagonal ends just inside the bottom-right corner; the pen is
    // deselected again before it is deleted.
    HGDIOBJ previous = SelectObject(dc, objects.pen);
    if (previous == nullptr) return;
    MoveToEx(dc, left, top, nullptr);
    LineTo(dc, right - 1, bottom - 1);
    SelectObject(dc, previous);
}

// Turns the colour pure red and raises Action with its red component. The
// new colour shows at the next redraw; no redraw is asked for.
void BoxMakeRed(ControlInstance instance) {
    if (instance == nullptr) return;
    WriteColour(instance, kPureRed);
    void *handler = GetEventInstance(instance, gEvents[0].hostWord);
    if (handler != nullptr) reinterpret_cast<ActionEventFn>(handler)(instance, kPureRed >> 16);
}

// v = 0: the colour shifted right by 16 (arithmetic, not masked: the red
// byte for colours 0x00RRGGBB); v = 1: the green byte; any other v: the
// blue byte.
int32_t BoxColorComponent(ControlInstance instance, int32_t v) {
    if (instance == nullptr) return 0;
    const int32_t colour = ReadColour(instance);
    if (v == 0) return colour >> 16;
    if (v == 1) return (colour >> 8) & 0xFF;
    return colour & 0xFF;
}

}  // namespace

ControlDefinition *BoxControlDefinition() { return &gDefinition; }

}  // namespace plugin
}  // namespace velmarix
