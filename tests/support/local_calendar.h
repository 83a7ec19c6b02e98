// The local calendar time of a time_t, which the two runtimes spell
// differently.
#ifndef VELMARIX_TESTS_SUPPORT_LOCAL_CALENDAR_H
#define VELMARIX_TESTS_SUPPORT_LOCAL_CALENDAR_H

#include <ctime>

namespace velmarix {
namespace test {

inline std::tm LocalCalendar(std::time_t when) {
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &when);
#else
    localtime_r(&when, &local);
#endif
    return local;
}

}  // namespace test
}  // namespace velmarix

#endif
