/*
 * Enciphers and deciphers data in two layers, the result going to a new block, back into the
 * caller's block or, when enciphering, to a sink. The public functions describe the wanted route
 * in a CoreOutput and hand it to EncipherCore or DecipherCore. These open a session for the one
 * call, check the arguments and pick the two-layer routine that fits the route. No state is kept
 * here between calls.
 */
#include "engine/cipher/crypt_cores.h"

#include <new>

#include "engine/cipher/two_layers.h"
#include "engine/services/key_header.h"
#include "engine/services/session_services.h"
#include "engine/services/system_services.h"
#include "engine/services/trace_lines.h"

namespace velmarix {

namespace {

constexpr int32_t kTwoLayerHeaders = 2 * kKeyHeaderSize;

// Where a core's result goes: a new block (*outBlock, *outLength), or, with
// inPlace set, the caller's block itself (data then at inPlace + 448), or,
// with a source, its sink.
struct CoreOutput {
    uint8_t **outBlock;
    int32_t *outLength;
    uint8_t *inPlace;
    OwnedBlock<uint8_t> *released;
    // Null by default, so a brace list of four values leaves streaming off.
    PlainSource *source = nullptr;
    LayerSink *sink = nullptr;
};

StatusCode EncipherBuffer(const uint8_t *data, int32_t length, const CoreOutput &output,
                          const char *userName, const char *keyFolder, bool trace) {
    // Checked and cleared before the session or the arguments can fail, so that an early failure
    // leaves the caller null and 0 instead of old values.
    if (output.outBlock == nullptr || output.outLength == nullptr) return kGeneralFailure;
    *output.outBlock = nullptr;
    *output.outLength = 0;
    SessionServices session;
    WinSystemServices *services = session.get();
    if (services == nullptr) return kGeneralFailure;
    // Null data passes when length is 0 or when a source supplies the bytes. A negative length
    // must stop here: cast to uint32_t below, -1 would become 4294967295.
    if (length < 0 || (data == nullptr && length > 0 && output.source == nullptr) ||
        userName == nullptr || keyFolder == nullptr) {
        return kGeneralFailure;
    }
    char masterComment[256] = {0};
    char userComment[256] = {0};
    // A source takes precedence over inPlace. Neither of these two routes is given outBlock, so it
    // stays null even on success.
    if (output.source != nullptr) {
        return EncipherTwoLayersStreamed(services, keyFolder, userName, output.source,
                                         static_cast<uint32_t>(length), output.sink, masterComment,
                                         userComment, trace);
    }
    if (output.inPlace != nullptr) {
        return EncipherTwoLayersInPlace(services, keyFolder, userName, output.inPlace,
                                        static_cast<uint32_t>(length), masterComment, userComment,
                                        trace);
    }
    return EncipherTwoLayers(services, keyFolder, userName, data, static_cast<uint32_t>(length),
                             output.outBlock, output.outLength, masterComment, userComment, trace,
                             output.released);
}

StatusCode EncipherCore(const uint8_t *data, int32_t length, const CoreOutput &output,
                        const char *userName, const char *keyFolder, int32_t trace) {
    // The session lives inside EncipherBuffer and has ended by the time the closing line is
    // traced. That line follows a failure too.
    const StatusCode status = EncipherBuffer(data, length, output, userName, keyFolder, trace != 0);
    TraceLines(trace != 0).Text("End of encoding process\n");
    return status;
}

StatusCode DecipherCore(const uint8_t *data, int32_t length, const CoreOutput &output,
                        const char *keyFolder, int32_t trace) {
    if (output.outBlock == nullptr || output.outLength == nullptr) return kGeneralFailure;
    *output.outBlock = nullptr;
    *output.outLength = 0;
    SessionServices session;
    WinSystemServices *services = session.get();
    if (services == nullptr) return kGeneralFailure;
    // A refused key folder ends the call before the title line is traced.
    if (services->SetKeyFolder(keyFolder) != kOk) return kGeneralFailure;
    TraceLines(trace != 0).Text("VELMARIX DECRYPTAGE - v1.01 - KESTOR\n");
    // Answers the short-input status, where enciphering gives kGeneralFailure for a negative
    // length.
    if (length < 0) return kShortLayerInput;
    if (output.inPlace != nullptr) {
        return DecipherTwoLayersInPlace(services, output.inPlace, static_cast<uint32_t>(length),
                                        output.outBlock, output.outLength, trace != 0);
    }
    return DecipherTwoLayers(services, data, static_cast<uint32_t>(length), output.outBlock,
                             output.outLength, trace != 0, output.released);
}

}  // namespace

StatusCode crypterbinaireMem2(const uint8_t *data, int32_t length, uint8_t **outBlock,
                              int32_t *outLength, const char *userName, const char *keyFolder,
                              int32_t trace) {
    return EncipherCore(data, length, {outBlock, outLength, nullptr, nullptr}, userName, keyFolder,
                        trace);
}

StatusCode decrypterbinaireMem2(const uint8_t *data, int32_t length, uint8_t **outBlock,
                                int32_t *outLength, const char *keyFolder, int32_t trace) {
    return DecipherCore(data, length, {outBlock, outLength, nullptr, nullptr}, keyFolder, trace);
}

StatusCode EncipherReleasingInput(OwnedBlock<uint8_t> *input, uint8_t **outBlock,
                                  int32_t *outLength, const char *userName, const char *keyFolder,
                                  int32_t trace) {
    // input is read before any check, so it must not be null. Its block goes along twice: as the
    // data, and as the owner in released.
    return EncipherCore(input->data, input->length, {outBlock, outLength, nullptr, input}, userName,
                        keyFolder, trace);
}

StatusCode DecipherReleasingInput(OwnedBlock<uint8_t> *input, uint8_t **outBlock,
                                  int32_t *outLength, const char *keyFolder, int32_t trace) {
    return DecipherCore(input->data, input->length, {outBlock, outLength, nullptr, input},
                        keyFolder, trace);
}

StatusCode EncipherInPlace(uint8_t *block, int32_t length, const char *userName,
                           const char *keyFolder, int32_t trace) {
    // Tested before the headers' size is added, since the sum would no longer compare equal to
    // null further on.
    if (block == nullptr) return kGeneralFailure;
    // EncipherBuffer refuses null output pointers, so it gets these two to clear; the result
    // itself lands in block.
    uint8_t *unused = nullptr;
    int32_t unusedLength = 0;
    // length counts only the data, which the caller has placed after 448 free bytes: 100 data
    // bytes need a block of at least 548.
    return EncipherCore(block + kTwoLayerHeaders, length, {&unused, &unusedLength, block, nullptr},
                        userName, keyFolder, trace);
}

StatusCode EncipherStreamed(PlainSource *source, int32_t length, LayerSink *sink,
                            const char *userName, const char *keyFolder, int32_t trace) {
    if (source == nullptr || sink == nullptr) return kGeneralFailure;
    uint8_t *unused = nullptr;
    int32_t unusedLength = 0;
    // With null data, a positive length gets through EncipherBuffer's check only because source is
    // set.
    return EncipherCore(nullptr, length, {&unused, &unusedLength, nullptr, nullptr, source, sink},
                        userName, keyFolder, trace);
}

StatusCode DecipherInPlace(uint8_t *block, int32_t length, uint8_t **plain, int32_t *plainLength,
                           const char *keyFolder, int32_t trace) {
    if (block == nullptr) return kGeneralFailure;
    // length counts from the start of block, headers included, unlike in EncipherInPlace. The
    // result is reported through plain and plainLength, so neither may be null.
    return DecipherCore(block, length, {plain, plainLength, block, nullptr}, keyFolder, trace);
}

}  // namespace velmarix
