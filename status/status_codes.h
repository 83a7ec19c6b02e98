// Status codes of the velmarix engine and of the script methods.
//
// Every engine operation and most script methods answer one of these signed
// 32-bit values: 0 is success, a negative value a failure. The values are
// seen by host applications and stored by them in their own logs, so they
// never move. This header depends on nothing.
#ifndef VELMARIX_STATUS_CODES_H
#define VELMARIX_STATUS_CODES_H

#include <cstdint>

namespace velmarix {

using StatusCode = int32_t;

enum : StatusCode {
    kOk = 0,  // success
    kGeneralFailure =
        -1,  // object cannot be made or attached, a file operation failed, index out of range
    kNotOpen = -2,  // file object not open; base64 capacity too small
    kCheckMismatch =
        -3,           // armour check value mismatch; mail splitter wrote nothing or not everything
    kBadArmour = -4,  // input shorter than a layer header, or no well-formed armoured block
    kKeyFileMissing = -5,       // the key file named by a layer header is missing
    kBadHeaderVersion = -6,     // layer header version is not 1
    kNoMemory = -7,             // memory or an engine object cannot be had; empty attachment source
    kBadKeyPosition = -8,       // key file's key length or position invalid
    kCannotCreateOutput = -13,  // an output file cannot be opened for writing
    kCompressFailed = -14,      // LZO compression or decompression failed
    kLzoInitFailed = -15,       // LZO failed to initialise
    kShortSourceRead = -23,     // a source file cannot be read in full (or is malformed)
    kShortOutputWrite = -24,    // an output file cannot be written in full
    kFileNotFound = -43,        // a key file or a listed source file cannot be opened
    kSourceTooLarge = -53,      // an encrypted attachment is 20,000,000 bytes or longer
    kNoFiles = -73,             // the container holds no files
    kNotProvided = -999,        // signing is not provided by this library
};

// Second names for values that carry a second meaning. A host reads the
// same number either way, so the values stay shared; code that answers the
// second meaning says so with these names.
enum : StatusCode {
    kCapacityTooSmall = kNotOpen,         // a base64 output buffer is too small
    kNotAllWritten = kCheckMismatch,      // the mail splitter wrote nothing or not everything
    kShortLayerInput = kBadArmour,        // input shorter than a layer header
    kEmptySource = kNoMemory,             // an attachment source file holds no bytes
    kMalformedSource = kShortSourceRead,  // a source file's contents are malformed
};

// One-line English meaning of a status code, for the command-line tool and
// test failure messages. Unknown codes get a generic text; never null.
const char *StatusText(StatusCode code);

}  // namespace velmarix

#endif
