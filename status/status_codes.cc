/*
 * Turns a numeric status into a fixed English phrase through a single switch, without state or
 * allocation, so the returned text lives as long as the program and must not be freed.
 */
#include "status/status_codes.h"

namespace velmarix {

// Values with two names have one case, as two labels of the same value do not compile. Their
// phrase covers both meanings: -3 reads "check value mismatch, or not everything could be
// written".
const char *StatusText(StatusCode code) {
    switch (code) {
    case kOk: return "success";
    case kGeneralFailure: return "general failure (an object, a file operation or an index failed)";
    case kNotOpen: return "file not open, or encoding capacity too small";
    case kCheckMismatch: return "check value mismatch, or not everything could be written";
    case kBadArmour: return "no well-formed armoured block, or data shorter than a layer header";
    case kKeyFileMissing: return "the key file named by the message is not in the key folder";
    case kBadHeaderVersion: return "layer header version is not 1";
    case kNoMemory: return "out of memory, or an empty source file";
    case kBadKeyPosition: return "key file's key length or position is invalid";
    case kCannotCreateOutput: return "an output file cannot be opened for writing";
    case kCompressFailed: return "LZO compression or decompression failed";
    case kLzoInitFailed: return "LZO failed to initialise";
    case kShortSourceRead: return "a source file cannot be read in full, or is malformed";
    case kShortOutputWrite: return "an output file cannot be written in full";
    case kFileNotFound: return "a key file or a source file cannot be opened (missing)";
    case kSourceTooLarge: return "the encrypted attachment is 20,000,000 bytes or longer";
    case kNoFiles: return "the container holds no files";
    case kNotProvided: return "not provided by this library";
    // Takes numbers without a case, such as 1 or -9, so the result is not null for them either.
    default: return "unknown status";
    }
}

}  // namespace velmarix
