// Small text helpers the tests share: a whole file read or written as bytes,
// and a fixture written with "\n" turned into the CR LF that mail and
// engine texts use.
#ifndef VELMARIX_TESTS_SUPPORT_TEXT_FILES_H
#define VELMARIX_TESTS_SUPPORT_TEXT_FILES_H

#include <fstream>
#include <iterator>
#include <string>

namespace velmarix {
namespace test {

// The file's bytes; empty when it cannot be read.
inline std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Makes or empties the file and writes text into it.
inline void WriteText(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

// text with every "\n" written as "\r\n".
inline std::string Crlf(const std::string &text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

}  // namespace test
}  // namespace velmarix

#endif
