// Control instances of the stand-in host and the entry points the control
// calls on them.
#include <algorithm>
#include <cstring>

#include "host/host_impl.h"
#include "host/stand_in_host.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace velmarix {
namespace host {

namespace {

// The ControlData lies this far into the instance memory; the words before
// it hold the instance's state address.
constexpr intptr_t kControlDataOffset = 2 * sizeof(intptr_t);
// White reads the same with red and blue exchanged, so the Windows surface can be filled with it
// without SwapRedAndBlue.
constexpr uint32_t kWhite = 0x00FFFFFF;
// Bounds reach 32767; the surface stops here (drawing beyond it is clipped).
constexpr int32_t kMaxSurfaceSide = 4096;

// GetEventInstanceEntry hands this function's address to the control as its Action handler. Each
// call appends its argument to the instance's list, which ActionCalls() returns, so the order of
// the calls is kept.
void ActionRecorder(ControlInstance instance, int32_t red) {
    StandInHost::Impl *host = CurrentHost();
    if (host == nullptr) return;
    if (BoxInstance::State *s = host->FindInstance(instance, "Action handler")) {
        s->actionCalls.push_back(red);
    }
}

// The function of the control method declared with this name, or null.
void *ControlMethod(const ControlDefinition *definition, const char *name) {
    // The first declaration whose parsed name matches wins. Records with a null declaration, or
    // one that does not parse, are skipped.
    for (int32_t i = 0; definition->methods != nullptr && i < definition->methodCount; ++i) {
        const MethodRecord &m = definition->methods[i];
        MethodInfo info;
        if (m.declaration != nullptr && ParseDeclaration(m.declaration, &info) &&
            info.name == name) {
            // This may itself be null, so callers cannot tell a missing method from one declared
            // without a function; both end in their fault.
            return m.function;
        }
    }
    return nullptr;
}

}  // namespace

// Writes the words the host later relies on: ControlData() adds the definition's word to the
// instance memory, and GetEventInstanceEntry finds an event by its word. The event counter belongs
// to the host, so events of different controls get different words: with the counter at 5, three
// events get 5, 6 and 7, and the next control starts at 8.
void AssignHostWords(StandInHost::Impl *host, ControlDefinition *definition) {
    definition->hostWord = kControlDataOffset;
    for (int32_t i = 0; definition->events != nullptr && i < definition->eventCount; ++i) {
        definition->events[i].hostWord = host->nextEventWord++;
    }
}

BoxInstance::State *StandInHost::Impl::FindInstance(ControlInstance instance,
                                                    const char *entryPoint) {
    // The handle is looked up as a plain address before anything is read through it, so an unknown
    // pointer gives a fault, not a stray read.
    if (instanceHandles.count(instance) == 0) {
        Fault(std::string(entryPoint) + ": unknown control instance");
        return nullptr;
    }
    // The first word of the instance memory is the State address that CreateControl copied there.
    return *static_cast<BoxInstance::State **>(instance);
}

unsigned char *BoxInstance::State::ControlData() const {
    // The host word counts bytes, hence the cast before adding: with 8-byte words the data starts
    // 16 bytes in.
    return reinterpret_cast<unsigned char *>(memory.get()) + definition->hostWord;
}

#if defined(_WIN32)
namespace {
// A DIB section's pixel (0x00RRGGBB) from a Windows colour (0x00BBGGRR) and back.
uint32_t SwapRedAndBlue(uint32_t c) {
    // Green and the top byte stay in place while the outer two change sides: 0x00112233 becomes
    // 0x00332211. Applying it twice gives the first value back, so one function serves both
    // directions.
    return (c & 0xFF00FF00u) | ((c & 0xFFu) << 16) | ((c >> 16) & 0xFFu);
}
}  // namespace

void BoxInstance::State::ReleaseBitmap() {
    if (bitmap == nullptr) return;
    // GDI does not delete a bitmap properly while it is selected into a DC, so the DC gets its
    // initial bitmap back first.
    SelectObject(static_cast<HDC>(dc), static_cast<HGDIOBJ>(initialBitmap));
    DeleteObject(static_cast<HGDIOBJ>(bitmap));
    bitmap = nullptr;
    initialBitmap = nullptr;
}

BoxInstance::State::~State() {
    // The bitmap goes before the DC, because releasing it still selects into the DC.
    ReleaseBitmap();
    if (dc != nullptr) DeleteDC(static_cast<HDC>(dc));
}

void BoxInstance::State::ResizeSurface() {
    // The surface runs from 0 to the right and bottom edges, not from left and top, so control
    // coordinates index it directly: left 10 and right 50 give 50 columns. Negative edges give 0.
    const int32_t width = std::clamp<int32_t>(bounds.right, 0, kMaxSurfaceSide);
    const int32_t height = std::clamp<int32_t>(bounds.bottom, 0, kMaxSurfaceSide);
    ReleaseBitmap();
    // Cleared before any step that can fail: the old pixels went with the bitmap, and each early
    // return must leave a null, zero-sized surface, which Pixel and ClearSurface check for.
    surface = GdiSurface{nullptr, 0, 0, 0};
    // The DC is made once and kept across resizes; only the bitmap is replaced.
    if (dc == nullptr) dc = CreateCompatibleDC(nullptr);
    if (dc == nullptr) {
        host->Fault("CreateCompatibleDC failed");
        return;
    }
    if (width == 0 || height == 0) return;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down: row 0 first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    HBITMAP made = CreateDIBSection(static_cast<HDC>(dc), &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (made == nullptr || bits == nullptr) {
        if (made != nullptr) DeleteObject(made);
        host->Fault("CreateDIBSection failed");
        return;
    }
    bitmap = made;
    initialBitmap = SelectObject(static_cast<HDC>(dc), made);
    // Rows of 32-bit pixels need no padding, so the stride equals the width.
    surface = GdiSurface{static_cast<uint32_t *>(bits), width, height, width};
    std::fill(surface.pixels,
              surface.pixels + static_cast<size_t>(width) * static_cast<size_t>(height), kWhite);
}
#else
void BoxInstance::State::ResizeSurface() {
    const int32_t width = std::clamp<int32_t>(bounds.right, 0, kMaxSurfaceSide);
    const int32_t height = std::clamp<int32_t>(bounds.bottom, 0, kMaxSurfaceSide);
    pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), kWhite);
    // Rebuilt after every assign, which may move the pixels to another block.
    surface = GdiSurface{pixels.empty() ? nullptr : pixels.data(), width, height, width};
}
#endif

// ---------------------------------------------------------------------------
// Entry points

void GetControlBoundsEntry(ControlInstance instance, Rect16 *bounds) {
    StandInHost::Impl *host = CurrentHost();
    if (host == nullptr) return;
    BoxInstance::State *s = host->FindInstance(instance, "GetControlBounds");
    if (s == nullptr) return;
    if (bounds == nullptr) {
        host->Fault("GetControlBounds: null rectangle");
        return;
    }
    *bounds = s->bounds;
}

void *GetEventInstanceEntry(ControlInstance instance, intptr_t eventHostWord) {
    StandInHost::Impl *host = CurrentHost();
    if (host == nullptr) return nullptr;
    BoxInstance::State *s = host->FindInstance(instance, "GetEventInstance");
    if (s == nullptr) return nullptr;
    const ControlDefinition *d = s->definition;
    for (int32_t i = 0; d->events != nullptr && i < d->eventCount; ++i) {
        if (d->events[i].hostWord != eventHostWord) continue;
        const char *declaration = d->events[i].declaration;
        // The parenthesis is part of the comparison, so an event whose name merely starts with
        // Action does not match.
        const bool action = declaration != nullptr && std::strncmp(declaration, "Action(", 7) == 0;
        return action && s->hasAction ? reinterpret_cast<void *>(&ActionRecorder) : nullptr;
    }
    // Only a word that belongs to none of the control's events is a fault; a known event without a
    // handler quietly answers null.
    host->Fault("GetEventInstance: host word " + std::to_string(eventHostWord) + " is no event's");
    return nullptr;
}

void *GetControlGraphicsEntry(ControlInstance instance) {
    StandInHost::Impl *host = CurrentHost();
    if (host == nullptr) return nullptr;
    BoxInstance::State *s = host->FindInstance(instance, "REALGetControlGraphics");
    return s != nullptr && s->hasSurface ? &s->graphics : nullptr;
}

void *GraphicsDCEntry(void *graphics) {
    StandInHost::Impl *host = CurrentHost();
    if (host == nullptr || graphics == nullptr) return nullptr;
    auto *g = static_cast<const GraphicsObject *>(graphics);
    // Membership is tested by address alone, so the owner is read only from an object this host
    // registered.
    if (host->graphicsObjects.count(g) == 0) {
        host->Fault("REALGraphicsDC: not a graphics object of this host");
        return nullptr;
    }
#if defined(_WIN32)
    return g->owner->hasSurface ? g->owner->dc : nullptr;
#else
    return g->owner->hasSurface ? &g->owner->surface : nullptr;
#endif
}

void PosSetterEntry(ControlInstance instance, int32_t selector, int32_t value) {
    StandInHost::Impl *host = CurrentHost();
    if (host == nullptr) return;
    if (BoxInstance::State *s = host->FindInstance(instance, "ctlPosSetter")) {
        s->posCalls.push_back({selector, value});
    }
}

// ---------------------------------------------------------------------------
// StandInHost::CreateControl and BoxInstance

BoxInstance *StandInHost::CreateControl(const std::string &name, int16_t width, int16_t height) {
    ControlDefinition *definition = FindControl(name);
    if (definition == nullptr) return nullptr;
    auto state = std::make_unique<BoxInstance::State>();
    state->host = impl_.get();
    state->definition = definition;
    const size_t dataSize = static_cast<size_t>(std::max<int32_t>(0, definition->dataSize));
    // The division rounds down and the added word makes up for it: with 8-byte words and 4 data
    // bytes, (16 + 4) / 8 + 1 = 3 words. Even with no data, one word follows the offset, enough
    // for the four bytes Color() reads.
    const size_t words =
        (static_cast<size_t>(kControlDataOffset) + dataSize) / sizeof(intptr_t) + 1;
    state->memory = std::make_unique<intptr_t[]>(words);  // zero-filled
    BoxInstance::State *raw = state.get();
    // The State stays at this address when its unique_ptr is moved into the BoxInstance below, so
    // the copied pointer remains valid.
    std::memcpy(state->memory.get(), &raw, sizeof raw);
    state->bounds = Rect16{0, 0, height, width};
    state->graphics.owner = raw;
    state->ResizeSurface();

    impl_->instances.push_back(std::make_unique<BoxInstance>(std::move(state)));
    BoxInstance *instance = impl_->instances.back().get();
    impl_->instanceHandles.insert(instance->handle());
    impl_->graphicsObjects.insert(&raw->graphics);
    // Runs last, because the control's handler may call entry points, which accept only a
    // registered handle and graphics object.
    instance->Construct();
    return instance;
}

BoxInstance::BoxInstance(std::unique_ptr<State> state) : state_(std::move(state)) {}

BoxInstance::~BoxInstance() {
    // The host must still exist here: both registrations are withdrawn while the state, whose
    // addresses are the keys, is alive.
    StandInHost::Impl *host = state_->host;
    host->instanceHandles.erase(handle());
    host->graphicsObjects.erase(&state_->graphics);
}

ControlInstance BoxInstance::handle() const { return state_->memory.get(); }

int32_t BoxInstance::Color() const {
    int32_t colour;
    std::memcpy(&colour, state_->ControlData(), sizeof colour);
    return colour;
}

void BoxInstance::SetColor(int32_t colour) {
    std::memcpy(state_->ControlData(), &colour, sizeof colour);
}

void BoxInstance::SetBounds(int16_t top, int16_t left, int16_t bottom, int16_t right) {
    state_->bounds = Rect16{top, left, bottom, right};
    // The new surface is white and earlier drawing is lost; nothing is redrawn until Redraw() is
    // called.
    state_->ResizeSurface();
}

void BoxInstance::SetActionHandler(bool present) { state_->hasAction = present; }
const std::vector<int32_t> &BoxInstance::ActionCalls() const { return state_->actionCalls; }
const std::vector<BoxInstance::PosCall> &BoxInstance::PosCalls() const { return state_->posCalls; }
void BoxInstance::SetHasSurface(bool present) { state_->hasSurface = present; }

uint32_t BoxInstance::Pixel(int32_t x, int32_t y) const {
    const GdiSurface &s = state_->surface;
    // The answer for a point outside has its top byte set, so it differs from any 0x00RRGGBB
    // colour.
    if (x < 0 || y < 0 || x >= s.width || y >= s.height) return 0xFFFFFFFFu;
#if defined(_WIN32)
    GdiFlush();  // drawing GDI has batched reaches the bits first
#endif
    const uint32_t pixel =
        s.pixels[static_cast<size_t>(y) * static_cast<size_t>(s.stride) + static_cast<size_t>(x)];
#if defined(_WIN32)
    return SwapRedAndBlue(pixel);
#else
    return pixel;
#endif
}

int32_t BoxInstance::SurfaceWidth() const { return state_->surface.width; }
int32_t BoxInstance::SurfaceHeight() const { return state_->surface.height; }

void BoxInstance::ClearSurface(uint32_t colour) {
    const GdiSurface &s = state_->surface;
    if (s.pixels == nullptr) return;
#if defined(_WIN32)
    // Batched drawing is finished first, or it could land on top of the fill.
    GdiFlush();
    colour = SwapRedAndBlue(colour);
#endif
    std::fill(s.pixels, s.pixels + static_cast<size_t>(s.stride) * static_cast<size_t>(s.height),
              colour);
}

namespace {
// A control without behaviour or without this handler is left alone, with no fault. The scope
// covers the handler's whole run.
void CallHandler(BoxInstance::State *s, int index) {
    const ControlBehaviour *b = s->definition->behaviour;
    if (b == nullptr || b->handler[index] == nullptr) return;
    Scope scope(s->host);
    reinterpret_cast<void (*)(ControlInstance)>(b->handler[index])(s->memory.get());
}
}  // namespace

void BoxInstance::Construct() { CallHandler(state_.get(), 0); }
void BoxInstance::Redraw() { CallHandler(state_.get(), 2); }

void BoxInstance::MakeRed() {
    void *fn = ControlMethod(state_->definition, "MakeRed");
    if (fn == nullptr) {
        state_->host->Fault("control has no method MakeRed");
        return;
    }
    Scope scope(state_->host);
    // The method was matched by name only, so its function must really have this signature; the
    // parameters declared are not compared.
    reinterpret_cast<void (*)(ControlInstance)>(fn)(handle());
}

int32_t BoxInstance::ColorComponent(int32_t v) {
    void *fn = ControlMethod(state_->definition, "ColorComponent");
    if (fn == nullptr) {
        state_->host->Fault("control has no method ColorComponent");
        // Zero can also be a genuine result, so only the fault tells that the method was missing.
        return 0;
    }
    Scope scope(state_->host);
    return reinterpret_cast<int32_t (*)(ControlInstance, int32_t)>(fn)(handle(), v);
}

}  // namespace host
}  // namespace velmarix
