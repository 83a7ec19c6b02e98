// Inner state of the stand-in host, shared by its source files.
//
// The entry points the host offers are plain C functions without a context
// argument, so each thread keeps the host it is calling the plug-in for
// (CurrentHost, set by a Scope around every call into the plug-in). Control
// instances carry their state's address in their first word, so the control
// entry points find it from the instance handle alone.
#ifndef VELMARIX_HOST_IMPL_H
#define VELMARIX_HOST_IMPL_H

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "host/plugin_loader.h"
#include "host/stand_in_host.h"

namespace velmarix {
namespace host {

// One host string: its bytes, zeros included, with a NUL after them.
struct HostStringRec {
    std::string bytes;
};

// What REALGetControlGraphics hands out; REALGraphicsDC maps it to the surface.
struct GraphicsObject {
    BoxInstance::State *owner;
};

struct StandInHost::Impl {
    HostOptions options;
    void *library = nullptr;
    LoadedFiles files;
    int32_t version = -1;
    int versionCalls = 0;
    std::vector<Registration> registrations;
    std::vector<std::unique_ptr<BoxInstance>> instances;
    std::set<ControlInstance> instanceHandles;
    std::set<const GraphicsObject *> graphicsObjects;
    intptr_t nextEventWord = 0x100;

    // Guarded by mutex: strings, faults and resolve counts may be touched
    // by calls from several threads.
    mutable std::mutex mutex;
    std::vector<std::unique_ptr<HostStringRec>> strings;
    std::unordered_set<const void *> stringHandles;
    std::vector<std::string> faults;
    std::map<std::string, int> resolveCounts;

    HostString NewString(const char *bytes, size_t length);
    HostString AdoptString(std::string &&bytes);
    // The record of a handle this host made; null for the null handle or an
    // unknown one (recorded as a fault).
    HostStringRec *FindString(HostString s);
    void Fault(const std::string &what);
    // The state of an instance handle this host made, else null (a fault).
    BoxInstance::State *FindInstance(ControlInstance instance, const char *entryPoint);
};

// The host whose plug-in this thread is calling; null outside such calls.
StandInHost::Impl *CurrentHost();

// Makes `host` current for the lifetime of the scope.
class Scope {
public:
    explicit Scope(StandInHost::Impl *host);
    ~Scope();
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

private:
    StandInHost::Impl *previous_;
};

// Calls a plug-in function with word-sized and 32-bit arguments
// (call_dispatch.cc).
struct CallSlot {
    bool isInteger = false;
    int32_t integer = 0;
    void *word = nullptr;
};
int32_t InvokeInteger(void *function, const std::vector<CallSlot> &slots);
void InvokeVoid(void *function, const std::vector<CallSlot> &slots);
constexpr size_t kMaxCallSlots = 9;

struct BoxInstance::State {
    StandInHost::Impl *host = nullptr;
    ControlDefinition *definition = nullptr;
    std::unique_ptr<intptr_t[]> memory;  // first word: this State's address
    Rect16 bounds{0, 0, 0, 0};
    bool hasSurface = true;
    std::vector<uint32_t> pixels;
    GdiSurface surface{nullptr, 0, 0, 0};
#if defined(_WIN32)
    // On Windows the control draws with the system's GDI: REALGraphicsDC
    // hands out a memory device context with a top-down 32-bit DIB section
    // selected, whose bits surface.pixels then points at (0x00RRGGBB each).
    void *dc = nullptr;             // HDC
    void *bitmap = nullptr;         // HBITMAP, selected into dc
    void *initialBitmap = nullptr;  // dc's own, put back before deleting
    ~State();
    void ReleaseBitmap();
#endif
    GraphicsObject graphics{nullptr};
    bool hasAction = false;
    std::vector<int32_t> actionCalls;
    std::vector<PosCall> posCalls;

    unsigned char *ControlData() const;
    void ResizeSurface();
};

// The control entry points (box_instance.cc).
void GetControlBoundsEntry(ControlInstance instance, Rect16 *bounds);
void *GetEventInstanceEntry(ControlInstance instance, intptr_t eventHostWord);
void *GetControlGraphicsEntry(ControlInstance instance);
void *GraphicsDCEntry(void *graphics);
void PosSetterEntry(ControlInstance instance, int32_t selector, int32_t value);

// Assigns the host words of a control definition being registered.
void AssignHostWords(StandInHost::Impl *host, ControlDefinition *definition);

}  // namespace host
}  // namespace velmarix

#endif
