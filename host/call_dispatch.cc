// The call dispatch of the stand-in host: a script method called by name,
// its arguments checked against the declaration, turned into the words and
// integers of the plug-in function's C signature, and its ByRef variables
// read back.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "host/host_impl.h"
#include "host/stand_in_host.h"

namespace velmarix {
namespace host {

// A script method's C signature follows from its declaration: each argument
// is a word (a string handle, a folder item, the address of a ByRef
// variable) or a 32-bit integer. The dispatch below picks, argument by
// argument, a word or an integer parameter, as a host written in C does.
// A ByRef argument is a HostString* in the plug-in and a plain word here:
// the same in every calling convention we build for, but not the same C++
// type, so clang's check of indirect call types is off for this one call.

namespace {

#if defined(__clang__)
#define VELMARIX_NO_CALL_TYPE_CHECK __attribute__((no_sanitize("function")))
#else
#define VELMARIX_NO_CALL_TYPE_CHECK
#endif

template <typename R, typename... A>
VELMARIX_NO_CALL_TYPE_CHECK R Dispatch(void *function, const CallSlot *slot, size_t left,
                                       A... done) {
    if constexpr (sizeof...(A) < kMaxCallSlots) {
        if (left > 0) {
            if (slot->isInteger) {
                return Dispatch<R, A..., int32_t>(function, slot + 1, left - 1, done...,
                                                  slot->integer);
            }
            return Dispatch<R, A..., void *>(function, slot + 1, left - 1, done..., slot->word);
        }
    }
    return reinterpret_cast<R (*)(A...)>(function)(done...);
}

}  // namespace

int32_t InvokeInteger(void *function, const std::vector<CallSlot> &slots) {
    return Dispatch<int32_t>(function, slots.data(), slots.size());
}

void InvokeVoid(void *function, const std::vector<CallSlot> &slots) {
    Dispatch<void>(function, slots.data(), slots.size());
}

namespace {

// Why `name` cannot be called with these arguments; "" when it can.
std::string CallRefusal(const std::string &name, const MethodInfo *method,
                        const std::vector<Arg> &args) {
    if (method == nullptr) return "no method " + name + " is registered";
    if (method->record == nullptr || method->record->function == nullptr) {
        return name + " has no function";
    }
    if (args.size() != method->params.size()) {
        return name + " takes " + std::to_string(method->params.size()) + " arguments, " +
               std::to_string(args.size()) + " given";
    }
    if (args.size() > kMaxCallSlots) return name + " has more arguments than the host can pass";
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i].kind != method->params[i]) {
            return name + ": argument " + std::to_string(i + 1) + " (" + method->paramNames[i] +
                   ") must be " + KindName(method->params[i]) + ", not " + KindName(args[i].kind);
        }
    }
    return {};
}

// One slot per argument. A string argument becomes a host string, taken
// over from `movable` (the same vector as args) when given, so a large text
// exists once. A ByRef argument becomes a variable in refVars, reserved
// first so that the addresses handed to the plug-in do not move.
std::vector<CallSlot> ArgumentSlots(StandInHost::Impl *host, const std::vector<Arg> &args,
                                    std::vector<Arg> *movable, std::vector<HostString> *refVars) {
    refVars->reserve(args.size());
    std::vector<CallSlot> slots;
    for (size_t i = 0; i < args.size(); ++i) {
        const Arg &a = args[i];
        CallSlot slot;
        switch (a.kind) {
        case ParamKind::String:
            if (!a.bytes) {
                slot.word = nullptr;
            } else if (movable != nullptr) {
                slot.word = host->AdoptString(std::move(*(*movable)[i].bytes));
            } else {
                slot.word = host->NewString(a.bytes->data(), a.bytes->size());
            }
            break;
        case ParamKind::Integer:
            slot.isInteger = true;
            slot.integer = a.integer;
            break;
        case ParamKind::FolderItem: slot.word = a.folder; break;
        case ParamKind::ByRefString:
            refVars->push_back(a.bytes ? host->NewString(a.bytes->data(), a.bytes->size())
                                       : nullptr);
            slot.word = &refVars->back();
            break;
        }
        slots.push_back(slot);
    }
    return slots;
}

// Calls the method's function; the result is kept when it is declared
// "as integer".
void Invoke(const MethodInfo &method, const std::vector<CallSlot> &slots, CallResult *result) {
    result->hasResult = method.returnsInteger;
    if (method.returnsInteger) {
        result->result = InvokeInteger(method.record->function, slots);
    } else {
        InvokeVoid(method.record->function, slots);
    }
}

// A ByRef variable ends with the call: its text is moved out to the caller,
// unless the same string also stands in a later variable.
std::vector<std::optional<std::string>> TakeRefs(StandInHost::Impl *host,
                                                 const std::vector<HostString> &refVars) {
    std::vector<std::optional<std::string>> refs;
    for (size_t i = 0; i < refVars.size(); ++i) {
        HostStringRec *rec = host->FindString(refVars[i]);
        if (rec == nullptr) {
            refs.push_back(std::nullopt);
            continue;
        }
        const bool sharedLater = std::find(refVars.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                           refVars.end(), refVars[i]) != refVars.end();
        refs.push_back(sharedLater ? rec->bytes : std::move(rec->bytes));
    }
    return refs;
}

}  // namespace

CallResult StandInHost::Call(const std::string &name, const std::vector<Arg> &args) {
    return CallImpl(name, args, nullptr);
}

CallResult StandInHost::Call(const std::string &name, std::vector<Arg> &&args) {
    return CallImpl(name, args, &args);
}

CallResult StandInHost::CallImpl(const std::string &name, const std::vector<Arg> &args,
                                 std::vector<Arg> *movable) {
    CallResult result;
    const MethodInfo *method = FindMethod(name);
    result.error = CallRefusal(name, method, args);
    if (!result.error.empty()) return result;

    Scope scope(impl_.get());
    std::vector<HostString> refVars;  // the ByRef variables, alive during the call
    const std::vector<CallSlot> slots = ArgumentSlots(impl_.get(), args, movable, &refVars);
    result.ok = true;
    Invoke(*method, slots, &result);
    result.refs = TakeRefs(impl_.get(), refVars);
    return result;
}

}  // namespace host
}  // namespace velmarix
