// AttachedObject: an engine object made with new and given the services
// object, as every operation makes its cipher, armour and file objects; it
// is told Release and deleted on every path out of the scope.
#ifndef VELMARIX_ATTACHED_OBJECT_H
#define VELMARIX_ATTACHED_OBJECT_H

#include <new>

#include "status/status_codes.h"

namespace velmarix {

class SystemServices;

template <typename T>
class AttachedObject {
public:
    // status() is whenNotMade when the object cannot be created, -1 when
    // SetServices refuses it, else 0.
    AttachedObject(SystemServices *services, StatusCode whenNotMade)
        : AttachedObject(new (std::nothrow) T, services, whenNotMade) {}
    // The same for an object made elsewhere (a factory a test can fail);
    // made may be null.
    AttachedObject(T *made, SystemServices *services, StatusCode whenNotMade) : object_(made) {
        if (object_ == nullptr) {
            status_ = whenNotMade;
        } else if (object_->SetServices(services) != kOk) {
            status_ = kGeneralFailure;
        }
    }
    ~AttachedObject() {
        if (object_ == nullptr) return;
        object_->Release();
        delete object_;
    }
    AttachedObject(const AttachedObject &) = delete;
    AttachedObject &operator=(const AttachedObject &) = delete;

    StatusCode status() const { return status_; }
    T *get() const { return object_; }
    T *operator->() const { return object_; }

private:
    T *object_;
    StatusCode status_ = kOk;
};

}  // namespace velmarix

#endif
