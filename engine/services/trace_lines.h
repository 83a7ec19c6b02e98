// TraceLines: the fixed progress lines an engine operation prints on
// standard output when its caller turns its trace switch on. The lines
// read byte for byte as they always have (callers and their logs compare
// them), so each is given whole, with its own line end.
#ifndef VELMARIX_TRACE_LINES_H
#define VELMARIX_TRACE_LINES_H

#include <cstdarg>
#include <cstdio>

namespace velmarix {

class TraceLines {
public:
    explicit TraceLines(bool on) : on_(on) {}

    bool on() const { return on_; }

    // One line, printf-formatted; nothing when the switch is off.
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    void
    Line(const char *format, ...) const {
        if (!on_) return;
        va_list args;
        va_start(args, format);
        std::vprintf(format, args);
        va_end(args);
    }

    // A fixed text as it stands (it may hold a '%').
    void Text(const char *text) const {
        if (on_) std::fputs(text, stdout);
    }

private:
    bool on_;
};

}  // namespace velmarix

#endif
