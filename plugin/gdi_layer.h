// The drawing calls of the Box control. On Windows they are the system's own
// GDI and USER calls from <windows.h>. Elsewhere this header and
// gdi_layer.cc give a small layer with the same names, types and pixel rules
// that draws into the host's GdiSurface (host_interface.h): there a device
// context is the surface pointer the host hands out, and every pixel holds a
// Windows colour 0x00BBGGRR.
//
// Pixel rules, as GDI's: a fill covers [left, right) x [top, bottom); a
// frame is the one-pixel ring just inside the rectangle; a line is drawn
// from its start point up to, not including, its end point; whatever falls
// outside the surface is clipped. An empty or inverted rectangle draws
// nothing.
//
// What the layer does not do: pens are solid (or null) and one pixel wide;
// only pens are selected into a context; coordinates are limited to 27 bits
// as in GDI's own engine (a line beyond them fails). A line picks the pixel
// nearest to the ideal line at every step of its major axis, a tie going
// away from the start point; GDI may break such ties the other way.
#ifndef VELMARIX_GDI_LAYER_H
#define VELMARIX_GDI_LAYER_H

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN  // GDI and USER stay; the rest is not needed here
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <stdint.h>

#include "plugin/host_interface.h"

typedef int BOOL;
typedef uint32_t COLORREF;  // 0x00BBGGRR
typedef void *HGDIOBJ;
typedef struct GdiBrushObject *HBRUSH;
typedef struct GdiPenObject *HPEN;
typedef GdiSurface *HDC;  // the host's surface

typedef struct {
    int32_t left, top, right, bottom;
} RECT;
typedef RECT *LPRECT;
typedef struct {
    int32_t x, y;
} POINT;
typedef POINT *LPPOINT;

constexpr int PS_SOLID = 0;
constexpr int PS_NULL = 5;

// Objects: a failure answers NULL (create, select) or 0 (the others). An
// object selected into a context cannot be deleted; the stock pen every
// context starts with is never counted and deleting it does nothing.
HBRUSH CreateSolidBrush(COLORREF colour);
// style PS_SOLID or PS_NULL, width 0 or 1; anything else answers NULL.
HPEN CreatePen(int style, int width, COLORREF colour);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);  // answers the previous pen
BOOL DeleteObject(HGDIOBJ object);

BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom);
int FillRect(HDC dc, const RECT *rect, HBRUSH brush);
int FrameRect(HDC dc, const RECT *rect, HBRUSH brush);
BOOL MoveToEx(HDC dc, int x, int y, LPPOINT previous);
BOOL LineTo(HDC dc, int x, int y);

// Objects created and not yet deleted, for tests that check nothing leaks.
int GdiLiveObjectCount();
#endif

#endif
