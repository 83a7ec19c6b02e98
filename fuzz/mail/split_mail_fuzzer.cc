// SplitMail of arbitrary bytes into a scratch folder. The first byte picks
// the destinations: folders (bit 0 clear) or files (bit 0 set), the files
// inside the scratch folder. Every file written must land directly in the
// scratch folder; it is emptied after each input.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "mail/mime_splitter.h"

namespace {

namespace fs = std::filesystem;

struct ScratchFolder {
    std::string path;
    ScratchFolder() {
        char pattern[] = "/tmp/split_mail_fuzz_XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        path = std::string(pattern) + "/";
    }
    ~ScratchFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    // Aborts when anything but a plain file sits in the folder.
    void CheckAndEmpty() const {
        for (const auto &entry : fs::directory_iterator(path)) {
            FUZZ_CHECK(entry.is_regular_file(), "something but a plain file in the folder");
            fs::remove(entry.path());
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const ScratchFolder scratch;
    if (size == 0) return 0;
    const bool files = (data[0] & 1) != 0;
    const std::string_view mail(reinterpret_cast<const char *>(data) + 1, size - 1);
    const std::string text = files ? scratch.path + "text" : scratch.path;
    const std::string html = files ? scratch.path + "html" : scratch.path;
    const std::string pj = files ? scratch.path + "pj" : scratch.path;
    const velmarix::StatusCode status =
        velmarix::mail::SplitMail(mail, velmarix::mail::Destinations{text, html, pj, files});
    FUZZ_CHECK(status == velmarix::kOk || status == velmarix::kGeneralFailure ||
                   status == velmarix::kCheckMismatch,
               "a status SplitMail does not answer");
    scratch.CheckAndEmpty();
    return 0;
}
