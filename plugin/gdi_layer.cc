// The drawing layer outside Windows (see gdi_layer.h). Objects are heap
// records whose address is the handle; the set of live records makes every
// handle checkable, so a stale or foreign handle fails instead of being
// followed. Each context the layer has seen keeps its selected pen and
// current position, as a GDI device context does.
#ifndef _WIN32

#include "plugin/gdi_layer.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>

namespace {

enum class ObjectKind { Brush, Pen };

struct GdiObject {
    ObjectKind kind;
    COLORREF colour;
    int style;
};

struct ContextState {
    HGDIOBJ pen;
    int32_t x = 0;
    int32_t y = 0;
};

// The stock black pen every context starts with; never counted, never freed.
GdiObject stockPen{ObjectKind::Pen, 0, PS_SOLID};

// Lines are limited to coordinates of 27 bits, as in GDI's engine, which
// keeps the rounding arithmetic of LineTo well inside 64 bits.
constexpr int64_t kCoordinateLimit = int64_t{1} << 27;

struct Registry {
    std::mutex lock;
    std::set<GdiObject *> live;
    std::map<HDC, ContextState> contexts;

    GdiObject *Find(HGDIOBJ handle, ObjectKind kind) {
        auto *object = static_cast<GdiObject *>(handle);
        if (object == &stockPen) return kind == ObjectKind::Pen ? object : nullptr;
        auto it = live.find(object);
        return it != live.end() && (*it)->kind == kind ? *it : nullptr;
    }

    ContextState &Context(HDC dc) {
        auto it = contexts.find(dc);
        if (it == contexts.end()) it = contexts.emplace(dc, ContextState{&stockPen}).first;
        return it->second;
    }

    bool Selected(const GdiObject *object) const {
        for (const auto &entry : contexts)
            if (entry.second.pen == object) return true;
        return false;
    }
};

Registry &Objects() {
    static Registry registry;
    return registry;
}

COLORREF PixelColour(COLORREF colour) { return colour & 0x00FFFFFFu; }

// A surface the layer can draw on: pixels present whenever there is an
// area, rows no longer than the stride.
bool Usable(HDC dc) {
    if (dc == nullptr || dc->width < 0 || dc->height < 0 || dc->stride < dc->width) return false;
    return dc->pixels != nullptr || dc->width == 0 || dc->height == 0;
}

void Plot(HDC dc, int64_t x, int64_t y, COLORREF colour) {
    if (x < 0 || y < 0 || x >= dc->width || y >= dc->height) return;
    dc->pixels[y * int64_t{dc->stride} + x] = colour;
}

// Fills [left, right) x [top, bottom), clipped to the surface.
void FillArea(HDC dc, int64_t left, int64_t top, int64_t right, int64_t bottom, COLORREF colour) {
    left = std::max<int64_t>(left, 0);
    top = std::max<int64_t>(top, 0);
    right = std::min<int64_t>(right, dc->width);
    bottom = std::min<int64_t>(bottom, dc->height);
    for (int64_t y = top; y < bottom; ++y)
        for (int64_t x = left; x < right; ++x) dc->pixels[y * int64_t{dc->stride} + x] = colour;
}

// The steps i in [0, count) whose coordinate start + step * i lies in
// [0, limit).
void ClipSteps(int64_t start, int64_t step, int64_t count, int64_t limit, int64_t *first,
               int64_t *end) {
    if (step > 0) {
        *first = std::max<int64_t>(0, -start);
        *end = std::min<int64_t>(count, limit - start);
    } else {
        *first = std::max<int64_t>(0, start - limit + 1);
        *end = std::min<int64_t>(count, start + 1);
    }
}

// One pixel per step of the major axis, from (x0, y0) up to but not
// including (x1, y1); the minor coordinate is the ideal one rounded to the
// nearest pixel. Only the steps that land inside the surface on the major
// axis are visited.
void DrawLine(HDC dc, int64_t x0, int64_t y0, int64_t x1, int64_t y1, COLORREF colour) {
    const int64_t dx = x1 > x0 ? x1 - x0 : x0 - x1;
    const int64_t dy = y1 > y0 ? y1 - y0 : y0 - y1;
    const int64_t sx = x1 >= x0 ? 1 : -1;
    const int64_t sy = y1 >= y0 ? 1 : -1;
    const bool xMajor = dx >= dy;
    const int64_t major = xMajor ? dx : dy;
    const int64_t minor = xMajor ? dy : dx;
    if (major == 0) return;
    int64_t first = 0, end = 0;
    if (xMajor)
        ClipSteps(x0, sx, major, dc->width, &first, &end);
    else
        ClipSteps(y0, sy, major, dc->height, &first, &end);
    for (int64_t i = first; i < end; ++i) {
        const int64_t offset = (2 * i * minor + major) / (2 * major);
        if (xMajor)
            Plot(dc, x0 + sx * i, y0 + sy * offset, colour);
        else
            Plot(dc, x0 + sx * offset, y0 + sy * i, colour);
    }
}

}  // namespace

HBRUSH CreateSolidBrush(COLORREF colour) {
    Registry &registry = Objects();
    std::lock_guard<std::mutex> hold(registry.lock);
    auto *object = new GdiObject{ObjectKind::Brush, PixelColour(colour), PS_SOLID};
    registry.live.insert(object);
    return reinterpret_cast<HBRUSH>(object);
}

HPEN CreatePen(int style, int width, COLORREF colour) {
    if ((style != PS_SOLID && style != PS_NULL) || width < 0 || width > 1) return nullptr;
    Registry &registry = Objects();
    std::lock_guard<std::mutex> hold(registry.lock);
    auto *object = new GdiObject{ObjectKind::Pen, PixelColour(colour), style};
    registry.live.insert(object);
    return reinterpret_cast<HPEN>(object);
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    if (!Usable(dc)) return nullptr;
    Registry &registry = Objects();
    std::lock_guard<std::mutex> hold(registry.lock);
    GdiObject *pen = registry.Find(object, ObjectKind::Pen);
    if (pen == nullptr) return nullptr;
    ContextState &context = registry.Context(dc);
    HGDIOBJ previous = context.pen;
    context.pen = pen;
    return previous;
}

BOOL DeleteObject(HGDIOBJ object) {
    if (object == &stockPen) return 1;
    Registry &registry = Objects();
    std::lock_guard<std::mutex> hold(registry.lock);
    auto it = registry.live.find(static_cast<GdiObject *>(object));
    if (it == registry.live.end() || registry.Selected(*it)) return 0;
    delete *it;
    registry.live.erase(it);
    return 1;
}

BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom) {
    if (rect == nullptr) return 0;
    *rect = RECT{left, top, right, bottom};
    return 1;
}

namespace {

// The colour of a live brush, for painting a rectangle on a usable
// context; false when any of the three is not to be had.
bool BrushColour(HDC dc, const RECT *rect, HBRUSH brush, COLORREF *colour) {
    if (!Usable(dc) || rect == nullptr) return false;
    Registry &registry = Objects();
    std::lock_guard<std::mutex> hold(registry.lock);
    const GdiObject *object = registry.Find(brush, ObjectKind::Brush);
    if (object == nullptr) return false;
    *colour = object->colour;
    return true;
}

}  // namespace

int FillRect(HDC dc, const RECT *rect, HBRUSH brush) {
    COLORREF c;
    if (!BrushColour(dc, rect, brush, &c)) return 0;
    FillArea(dc, rect->left, rect->top, rect->right, rect->bottom, c);
    return 1;
}

int FrameRect(HDC dc, const RECT *rect, HBRUSH brush) {
    COLORREF c;
    if (!BrushColour(dc, rect, brush, &c)) return 0;
    const int64_t l = rect->left, t = rect->top, r = rect->right, b = rect->bottom;
    if (r <= l || b <= t) return 1;
    FillArea(dc, l, t, r, t + 1, c);
    FillArea(dc, l, b - 1, r, b, c);
    FillArea(dc, l, t, l + 1, b, c);
    FillArea(dc, r - 1, t, r, b, c);
    return 1;
}

BOOL MoveToEx(HDC dc, int x, int y, LPPOINT previous) {
    if (!Usable(dc)) return 0;
    Registry &registry = Objects();
    std::lock_guard<std::mutex> hold(registry.lock);
    ContextState &context = registry.Context(dc);
    if (previous != nullptr) *previous = POINT{context.x, context.y};
    context.x = x;
    context.y = y;
    return 1;
}

BOOL LineTo(HDC dc, int x, int y) {
    if (!Usable(dc)) return 0;
    Registry &registry = Objects();
    std::lock_guard<std::mutex> hold(registry.lock);
    ContextState &context = registry.Context(dc);
    for (int64_t v : {int64_t{context.x}, int64_t{context.y}, int64_t{x}, int64_t{y}})
        if (v <= -kCoordinateLimit || v >= kCoordinateLimit) return 0;
    const auto *pen = static_cast<const GdiObject *>(context.pen);
    if (pen->style != PS_NULL) DrawLine(dc, context.x, context.y, x, y, pen->colour);
    context.x = x;
    context.y = y;
    return 1;
}

int GdiLiveObjectCount() {
    Registry &registry = Objects();
    std::lock_guard<std::mutex> hold(registry.lock);
    return static_cast<int>(registry.live.size());
}

#endif
