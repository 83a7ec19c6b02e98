// SessionServices: the services object of one engine operation. Every
// operation makes its own, initialises it and deletes it on every path out;
// this holder does the three, so no operation spells them out again.
//
//     SessionServices session;
//     if (session.get() == nullptr) return kGeneralFailure;  // or -7, as the operation answers
//     WinSystemServices *services = session.get();
#ifndef VELMARIX_SESSION_SERVICES_H
#define VELMARIX_SESSION_SERVICES_H

#include <new>

#include "engine/services/system_services.h"

namespace velmarix {

class SessionServices {
public:
    SessionServices() : services_(new (std::nothrow) WinSystemServices) {
        if (services_ != nullptr) services_->Initialize(0);
    }
    // Takes a services object made elsewhere (a test's double), initialises
    // it and deletes it like its own.
    explicit SessionServices(WinSystemServices *services) : services_(services) {
        if (services_ != nullptr) services_->Initialize(0);
    }
    ~SessionServices() { delete services_; }
    SessionServices(const SessionServices &) = delete;
    SessionServices &operator=(const SessionServices &) = delete;

    // Null when no services object could be had.
    WinSystemServices *get() const { return services_; }
    WinSystemServices *operator->() const { return services_; }

private:
    WinSystemServices *services_;
};

}  // namespace velmarix

#endif
