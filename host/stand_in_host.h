// StandInHost: our own host of the plug-in, used by the tests, the
// benchmarks and the command-line tool. It follows the host interface from
// the host's side: it loads the plug-in by path, offers every entry point
// (any optional one can be left out), owns the host strings, records the
// interface version and the registrations in order, calls script methods by
// name with typed arguments checked against their declaration, and creates
// Box control instances.
#ifndef VELMARIX_STAND_IN_HOST_H
#define VELMARIX_STAND_IN_HOST_H

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/declaration.h"
#include "plugin/host_interface.h"

namespace velmarix {
namespace host {

struct HostOptions {
    // Entry-point names the resolver answers NULL for.
    std::set<std::string> omit;
    // What REALinRuntime answers (true: a built application). The answer's
    // upper bytes are not zero, as a host's boolean in an int may be: only
    // its low byte is defined.
    bool inRuntime = false;
};

// One argument of a script method call.
struct Arg {
    ParamKind kind = ParamKind::String;
    std::optional<std::string> bytes;  // String / ByRefString; nullopt = null handle
    int32_t integer = 0;               // Integer
    void *folder = nullptr;            // FolderItem

    static Arg Str(std::string b) {
        Arg a;
        a.bytes = std::move(b);
        return a;
    }
    static Arg NullStr() { return Arg{}; }
    static Arg Int(int32_t v) {
        Arg a;
        a.kind = ParamKind::Integer;
        a.integer = v;
        return a;
    }
    static Arg Folder(void *f) {
        Arg a;
        a.kind = ParamKind::FolderItem;
        a.folder = f;
        return a;
    }
    // A ByRef string variable holding `initial` before the call.
    static Arg Ref(std::string initial = {}) {
        Arg a;
        a.kind = ParamKind::ByRefString;
        a.bytes = std::move(initial);
        return a;
    }
    static Arg NullRef() {
        Arg a;
        a.kind = ParamKind::ByRefString;
        return a;
    }
};

struct CallResult {
    bool ok = false;  // false: the call was refused (error says why)
    std::string error;
    bool hasResult = false;  // the declaration ends in "as integer"
    int32_t result = 0;
    // The ByRef variables after the call, in argument order; nullopt = null handle.
    std::vector<std::optional<std::string>> refs;
};

struct Registration {
    enum Kind { Method, Control } kind;
    MethodInfo method;                     // kind == Method
    ControlDefinition *control = nullptr;  // kind == Control
};

class BoxInstance;

class StandInHost {
public:
    explicit StandInHost(HostOptions options = {});
    ~StandInHost();
    StandInHost(const StandInHost &) = delete;
    StandInHost &operator=(const StandInHost &) = delete;

    // Loads the plug-in and calls REALPluginMain; false with a message when
    // the file or the export cannot be had.
    bool Load(const std::string &path, std::string *error);

    // Interface version told by the plug-in, -1 when none was told; how
    // many times it was told.
    int32_t Version() const;
    int VersionCalls() const;
    const std::vector<Registration> &Registrations() const;
    const MethodInfo *FindMethod(const std::string &name) const;
    ControlDefinition *FindControl(const std::string &name) const;

    // Calls a script method by name; arguments must match its declaration.
    CallResult Call(const std::string &name, const std::vector<Arg> &args);
    // The same, taking the string arguments over instead of copying them.
    CallResult Call(const std::string &name, std::vector<Arg> &&args);

    // Host strings: owned by the host, valid for the host's lifetime.
    HostString MakeString(const std::string &bytes);
    std::optional<std::string> StringBytes(HostString s) const;

    // Creates an instance of a registered control (Box), with its
    // instance memory, bounds (0, 0, height, width), surface and no Action
    // handler, and runs the control's constructor as a host does. Null
    // when no such control is registered. The host owns the instance.
    BoxInstance *CreateControl(const std::string &name, int16_t width, int16_t height);

    // Changes the runtime flag or the entry points left out after loading
    // (the plug-in resolves a missing entry point again on its next use).
    void SetInRuntime(bool inRuntime);
    void SetOmitted(const std::string &entryPoint, bool omitted);
    // How many times the plug-in resolved an entry point by this name.
    int ResolveCount(const std::string &entryPoint) const;

    // Misuse of the interface the host noticed (an unknown string handle, a
    // negative length, an unparsable declaration, an unknown instance, an
    // event host word it never handed out...), in order. Empty for a
    // well-behaved plug-in.
    std::vector<std::string> Faults() const;

    struct Impl;
    Impl *impl() const { return impl_.get(); }

private:
    CallResult CallImpl(const std::string &name, const std::vector<Arg> &args,
                        std::vector<Arg> *movable);
    std::unique_ptr<Impl> impl_;
};

// A control instance the host made: instance memory with the ControlData at
// the definition's host word, bounds, a pixel surface, and a log of the
// ctlPosSetter calls the plug-in made (the host only logs them; the bounds
// stay as they are).
//
// The surface stands for the window the control lies in: it spans window
// coordinates from (0, 0) to the bounds' bottom-right corner, so with the
// bounds at the origin (as CreateControl makes them) it has the bounds'
// size (at most 4096 pixels a side). It starts white (0x00FFFFFF). REALGetControlGraphics answers
// the instance's graphics object and REALGraphicsDC that object's surface.
class BoxInstance {
public:
    struct PosCall {
        int32_t selector;
        int32_t value;
    };

    ControlInstance handle() const;
    int32_t Color() const;
    void SetColor(int32_t colour);
    void SetBounds(int16_t top, int16_t left, int16_t bottom, int16_t right);
    // Gives the instance an Action handler that records each value it gets.
    void SetActionHandler(bool present);
    const std::vector<int32_t> &ActionCalls() const;
    const std::vector<PosCall> &PosCalls() const;
    void SetHasSurface(bool present);
    uint32_t Pixel(int32_t x, int32_t y) const;  // 0x00BBGGRR; 0xFFFFFFFF outside
    int32_t SurfaceWidth() const;
    int32_t SurfaceHeight() const;
    void ClearSurface(uint32_t colour);

    void Redraw();     // the behaviour's redraw handler
    void Construct();  // the behaviour's constructor
    void MakeRed();    // control method "MakeRed"
    int32_t ColorComponent(int32_t v);

    struct State;
    explicit BoxInstance(std::unique_ptr<State> state);
    ~BoxInstance();
    State *state() const { return state_.get(); }

private:
    std::unique_ptr<State> state_;
};

// Where the native build leaves the plug-in: the folder of the running
// executable first, then the build folder the tests were built for.
std::string DefaultPluginPath();

}  // namespace host
}  // namespace velmarix

#endif
