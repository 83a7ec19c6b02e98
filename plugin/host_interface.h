// The binary contract between the plug-in and any host: plain C types,
// natural alignment, the platform's default C calling convention. Shared by
// the plug-in and the stand-in host; nothing of C++ crosses this line.
#ifndef VELMARIX_HOST_INTERFACE_H
#define VELMARIX_HOST_INTERFACE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void *HostString;                        /* opaque; NULL is the null handle */
typedef void *ControlInstance;                   /* opaque */
typedef void *(*HostResolver)(const char *name); /* entry point by name, or NULL */

typedef struct {
    int16_t top, left, bottom, right;
} Rect16;

typedef struct {
    void *function;
    void *setter;
    const char *declaration;
} MethodRecord;

typedef struct {
    const char *group;
    const char *name;
    const char *type;
    int32_t flags;
    intptr_t getter;
    intptr_t setter;
    intptr_t parameter;
    void *editor;
    int32_t enumCount;
    const char **enumList;
} PropertyRecord;

typedef struct {
    const char *declaration;
    intptr_t hostWord;
} EventRecord;

typedef struct {
    void *handler[24];
} ControlBehaviour; /* [0] constructor, [1] destructor,
                       [2] redraw; the rest NULL */
typedef struct {
    int32_t version;
    const char *name;
    int32_t dataSize;
    int32_t flags;
    int32_t toolbarPicture;
    int32_t toolbarDownPicture;
    int32_t defaultWidth;
    int32_t defaultHeight;
    PropertyRecord *properties;
    int32_t propertyCount;
    MethodRecord *methods;
    int32_t methodCount;
    EventRecord *events;
    int32_t eventCount;
    ControlBehaviour *behaviour;
    intptr_t hostWord;        /* filled by the host: ControlData = instance + hostWord */
    intptr_t hostReserved[8]; /* further host fields, zero */
} ControlDefinition;

/* Drawing surface handed out by REALGraphicsDC outside Windows. */
typedef struct {
    uint32_t *pixels; /* row-major, each pixel a Windows colour 0x00BBGGRR */
    int32_t width;    /* pixels per row in use */
    int32_t height;   /* rows */
    int32_t stride;   /* pixels from one row to the next */
} GdiSurface;

/* Entry points the host offers, by name. */
typedef void (*RegisterPluginVersionFn)(int32_t version);
typedef void (*PluginRegisterMethodFn)(MethodRecord *record);
typedef void (*PluginRegisterControlFn)(ControlDefinition *definition);
typedef const char *(*StringGetCStringFn)(HostString s);
typedef HostString (*REALBuildStringFn)(const char *bytes, int32_t length);
typedef int32_t (*REALinRuntimeFn)(void);
typedef void *(*GetEventInstanceFn)(ControlInstance instance, intptr_t eventHostWord);
typedef void (*GetControlBoundsFn)(ControlInstance instance, Rect16 *bounds);
typedef void *(*REALGetControlGraphicsFn)(ControlInstance instance);
typedef void *(*REALGraphicsDCFn)(void *graphics);
typedef void (*ctlPosSetterFn)(ControlInstance instance, int32_t selector, int32_t value);
typedef void (*ActionEventFn)(ControlInstance instance, int32_t red);

typedef void (*REALPluginMainFn)(HostResolver resolve);

#ifdef __cplusplus
}
#endif

#endif
