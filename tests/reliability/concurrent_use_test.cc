// Many processes at once on one key folder, each through its own stand-in
// host as separate applications would be: message encryption, attachment
// encryption and translation mixed, for a bounded time. Afterwards every
// output deciphers to what was put in, no two layers took the same key
// bytes (read from the layers' own headers), and each key file counts
// exactly the layers made with it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/cipher/armour_codec.h"
#include "engine/cipher/message_cipher.h"
#include "engine/cipher/message_operations.h"
#include "engine/services/system_services.h"
#include "host/stand_in_host.h"
#include "tests/attachment/attachment_fixture.h"
#include "tests/support/key_fixture.h"
#include "tests/support/temp_folder.h"

namespace velmarix {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using velmarix::host::Arg;

#if defined(__SANITIZE_ADDRESS__)
#define VELMARIX_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer through __has_feature, GCC through the macro tested above. The test
// is nested because a compiler without __has_feature could not parse this call in the outer
// condition.
#define VELMARIX_TEST_SANITIZED 1
#endif
#endif
#ifdef VELMARIX_TEST_SANITIZED
constexpr auto kDuration = std::chrono::seconds(4);  // the sanitizer suite runs it too
#else
constexpr auto kDuration = std::chrono::seconds(10);
#endif

constexpr int kProcesses = 16;
// A pause of up to 20 ms between operations spreads each process's work
// over the whole time; the cap bounds the key bytes taken (under 1 KB per
// layer), so that no key stream wraps.
constexpr int kMaxOperationsEach = 1000;
// 16,777,216 bytes. With 16 processes, 1000 operations each and one layer of at most 1024 bytes
// per operation, a key gives out at most 16,384,000 bytes and does not wrap.
constexpr int32_t kKeyLength = 16 << 20;

// What process p puts in at its step i.
std::string MessageText(int p, int i) {
    // Depends on p and i alone, so the checking side can rebuild the text from the file name. For
    // p = 2 and i = 5 the tail is (74 + 55) % 300 = 129 letters 'f'.
    return "Message " + std::to_string(p) + "/" + std::to_string(i) + ": " +
           std::string(static_cast<size_t>((p * 37 + i * 11) % 300),
                       'a' + static_cast<char>(i % 26));
}
std::string AttachmentText(int p, int i) {
    return "Compte rendu " + std::to_string(p) + "/" + std::to_string(i) + "\r\n" +
           std::string(static_cast<size_t>((p * 13 + i * 7) % 400),
                       '0' + static_cast<char>(i % 10));
}
// Messages alternate between the two users, so both user keys are contended for as well as Master.
const char *UserOf(int i) { return i % 2 == 0 ? "dupont" : "martin"; }

// Output names: m-p-i (a mailed message), a-p-i (an attachment of the
// text AttachmentText(p, i)), t-p-i-j (a translation of a-p-j).
std::string Name(char kind, int p, int i, int j = -1) {
    std::string name = std::string(1, kind) + "-" + std::to_string(p) + "-" + std::to_string(i);
    if (j >= 0) name += "-" + std::to_string(j);
    return name;
}

// One process's work; answers the number of operations that failed.
int Work(int p, const std::string &keys, const std::string &out,
         std::chrono::steady_clock::time_point deadline) {
    velmarix::host::StandInHost host;
    std::string error;
    // A failed load counts as one failed operation, so the parent sees a non-zero exit status.
    if (!host.Load(VELMARIX_TEST_PLUGIN_PATH, &error)) return 1;
    int failures = 0;
    // The step of this process's latest good attachment, or -1 while there is none. A translation
    // step that finds -1 makes an attachment instead, as process 2 does at its first step.
    int lastAttachment = -1;
    // The factor p + 1 gives each process a different pause sequence. The unsigned arithmetic
    // wraps by definition.
    uint32_t random = 2654435761u * static_cast<uint32_t>(p + 1);
    for (int i = 0; i < kMaxOperationsEach && std::chrono::steady_clock::now() < deadline; ++i) {
        // Neighbouring processes start on different kinds, so the three operations overlap from
        // the beginning.
        const int kind = (p + i) % 3;
        if (kind == 0) {
            const auto r = host.Call(
                "RBVelmarixerPerso",
                {Arg::Str(MessageText(p, i)), Arg::Ref(), Arg::Str(UserOf(i)), Arg::Str(keys),
                 Arg::Str("labo@example.test"), Arg::Str(""), Arg::Str(""), Arg::Str("p")});
            if (!r.ok || r.result != kOk || !r.refs[0]) {
                ++failures;
            } else {
                test::WriteText(out + Name('m', p, i), *r.refs[0]);
            }
        } else if (kind == 1 || lastAttachment < 0) {
            const std::string source =
                out + "source-" + std::to_string(p) + "-" + std::to_string(i) + ".txt";
            test::WriteText(source, AttachmentText(p, i));
            const auto r =
                host.Call("RBVelmarixerPJ",
                          {Arg::Str(source), Arg::Str(out + Name('a', p, i)), Arg::Str("dupont"),
                           Arg::Str(keys), Arg::Str("dr.martin"), Arg::Int(1)});
            // The source must go even after a failure: the check later parses every name in this
            // folder, and "source-…" does not fit the pattern.
            fs::remove(source);
            if (!r.ok || r.result != kOk) {
                ++failures;
            } else {
                lastAttachment = i;
            }
        } else {
            // The input is an attachment this same process has finished, so it cannot be a file
            // another process is still writing.
            const auto r =
                host.Call("RBTranslationPJ", {Arg::Str(out + Name('a', p, lastAttachment)),
                                              Arg::Str(out + Name('t', p, i, lastAttachment)),
                                              Arg::Str(keys), Arg::Str("martin")});
            if (!r.ok || r.result != kOk) ++failures;
        }
        random = random * 1664525u + 1013904223u;
        std::this_thread::sleep_for(std::chrono::microseconds((random >> 8) % 20000));
    }
    return failures;
}

// The key bytes one layer used, from start up to but not including start + length.
struct Range {
    int64_t start;
    int64_t length;
    int32_t count;  // the layer's MID
};

// The key and key-stream range of both layers of a two-layer block, outside
// in; deciphers the block into *plain.
void ReadLayers(const Bytes &block, const std::string &keys,
                std::map<std::string, std::vector<Range>> *ranges, Bytes *plain) {
    WinSystemServices services;
    services.Initialize(0);
    services.SetKeyFolder(keys.c_str());
    MessageCipher cipher;
    cipher.SetServices(&services);
    Bytes layer = block;
    // Deciphering the outer layer yields the inner one. With a 43-byte payload the inner layer is
    // 267 bytes and used 43 key bytes, and the outer is 491 bytes and used 267.
    for (int depth = 0; depth < 2; ++depth) {
        ASSERT_GE(layer.size(), 224u);
        const KeyHeader header = test::ParseHeader(layer.data());
        // The clamp keeps a negative or huge length in a damaged header from becoming the size of
        // the string.
        const std::string key(header.name,
                              static_cast<size_t>(std::clamp(header.nameLength, 0, 40)));
        (*ranges)[key].push_back(
            {header.position, static_cast<int64_t>(layer.size()) - 224, header.messageCount});
        uint8_t *inner = nullptr;
        int32_t innerLength = 0;
        const StatusCode status =
            cipher.Decrypt(layer.data(), static_cast<uint32_t>(layer.size()), &inner, &innerLength);
        // Copied before the block is freed, and freed before the status is asserted, so a failed
        // layer does not leak.
        Bytes next(inner, inner + (inner ? innerLength : 0));
        void *raw = inner;
        services.Free(&raw, innerLength);
        ASSERT_EQ(status, kOk) << key;
        layer = std::move(next);
    }
    *plain = std::move(layer);
}

Bytes Unarmour(const std::string &text) {
    WinSystemServices services;
    services.Initialize(0);
    ArmourCodec codec;
    codec.SetServices(&services);
    uint8_t *data = nullptr;
    uint32_t length = 0;
    const StatusCode status =
        codec.Decode(text.data(), static_cast<int32_t>(text.size()), &data, &length);
    // A failed decode gives no bytes, which ReadLayers then rejects by its minimum size, so
    // callers need no status.
    Bytes bytes(data, data + (status == kOk && data ? length : 0));
    void *raw = data;
    services.Free(&raw, static_cast<int32_t>(length));
    return bytes;
}

TEST(ConcurrentUse, SixteenProcessesShareOneKeyFolder) {
    test::KeyFolder keys;
    const int32_t year = test::CurrentYear();
    for (const auto &[name, seed] :
         {std::pair<const char *, uint32_t>{"Master", 11}, {"dupont", 12}, {"martin", 13}}) {
        test::KeyFileFields fields;
        fields.name = name;
        fields.year = year;
        fields.keyLength = kKeyLength;
        fields.seed = seed;
        keys.WriteKey(fields);
    }
    test::TempFolder outputs("outputs");
    const std::string out = outputs.withSeparator();

    // Set once before forking, so all children stop by the same clock however late they start.
    const auto deadline = std::chrono::steady_clock::now() + kDuration;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // Only the low eight bits of an exit status survive, so 256 failures would read as success
        // without the cap. _exit skips the exit handlers and buffered output inherited from the
        // parent.
        if (pid == 0) _exit(std::min(Work(p, keys.Path(), out, deadline), 100));
        children.push_back(pid);
    }
    // Every child must have ended before outputs and key headers are read, or the counts would
    // still be moving.
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "a process failed " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1)
            << " operations";
    }

    std::map<std::string, std::vector<Range>> ranges;
    int outputsRead = 0;
    for (const auto &entry : fs::directory_iterator(out)) {
        const std::string name = entry.path().filename();
        SCOPED_TRACE(name);
        int p = 0, i = 0, j = -1;
        // Skips the letter and dash. Messages and attachments fill two numbers and leave j at -1;
        // translations fill three.
        ASSERT_GE(std::sscanf(name.c_str() + 2, "%d-%d-%d", &p, &i, &j), 2);
        const Bytes file = test::ReadFileBytes(entry.path());
        Bytes plain;
        if (name[0] == 'm') {
            ReadLayers(Unarmour(std::string(file.begin(), file.end())), keys.Path(), &ranges,
                       &plain);
            char *text = nullptr;
            ASSERT_EQ(DecryptMessage(std::string(file.begin(), file.end()).c_str(), &text,
                                     keys.Path().c_str()),
                      kOk);
            EXPECT_EQ(std::string(text), MessageText(p, i));
            ReleaseText(text);
        } else {
            ReadLayers(file, keys.Path(), &ranges, &plain);
            const auto loaded = test::LoadContainer(std::string(plain.begin(), plain.end()));
            ASSERT_EQ(loaded.files.size(), 1u);
            // A translation keeps the content of its source, so t-3-7-4 is compared with
            // AttachmentText(3, 4).
            EXPECT_EQ(loaded.files[0].bytes, AttachmentText(p, name[0] == 't' ? j : i));
        }
        // A fatal assertion inside ReadLayers ends only that function, so the loop has to stop
        // itself.
        if (HasFatalFailure()) return;
        ++outputsRead;
    }
    // Guards against a run that passes because it hardly did anything: more than 48 outputs are
    // needed.
    EXPECT_GT(outputsRead, kProcesses * 3);

    for (const char *key : {"Master", "dupont", "martin"}) {
        SCOPED_TRACE(key);
        std::vector<Range> &used = ranges[key];
        // Once sorted by start, comparing each range with the one before it is enough to find an
        // overlap. Ranges that merely touch are allowed.
        std::sort(used.begin(), used.end(),
                  [](const Range &a, const Range &b) { return a.start < b.start; });
        int64_t total = 0;
        for (size_t k = 0; k < used.size(); ++k) {
            total += used[k].length;
            ASSERT_LE(used[k].start + used[k].length, kKeyLength) << "the test's key must not wrap";
            if (k > 0) {
                EXPECT_LE(used[k - 1].start + used[k - 1].length, used[k].start)
                    << "layers with MID " << used[k - 1].count << " and " << used[k].count
                    << " share key bytes";
            }
        }
        std::vector<int32_t> counts;
        for (const Range &r : used) counts.push_back(r.count);
        // Sorted, the MIDs must read 1, 2, 3 and so on, so a repeated or skipped number shows at
        // its place.
        std::sort(counts.begin(), counts.end());
        for (size_t k = 0; k < counts.size(); ++k)
            EXPECT_EQ(counts[k], static_cast<int32_t>(k + 1));
        const KeyHeader header = keys.Header(key, year);
        EXPECT_EQ(header.messageCount, static_cast<int32_t>(used.size()));
        // The key advanced by exactly what its layers used: two layers of 43 and 267 bytes leave
        // it at 310 with a count of 2.
        EXPECT_EQ(header.position, total);
    }
}

}  // namespace
}  // namespace velmarix
