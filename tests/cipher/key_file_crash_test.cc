// A crash at any point of an encryption, with the system losing every write
// that was not flushed to stable storage: no layer that was handed out may
// have its key bytes used again by an encryption after the restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cipher/message_cipher.h"
#include "engine/services/engine_file.h"
#include "engine/services/system_services.h"
#include "tests/support/key_fixture.h"

namespace velmarix {
namespace {

using test::Bytes;

// The key file as a disk holds it, and what the system's cache shows of it.
struct Disk {
    Bytes stable;  // what survives a crash
    Bytes cache;   // stable plus the writes made since the last flush
};

// A key file on such a disk. Every operation is one step; at step crashAt
// the machine goes down before the step runs: the cache falls back to what
// is stable, and that step and every later one fail.
class CrashingFile : public EngineFile {
public:
    CrashingFile(Disk *disk, int crashAt) : disk_(disk), crashAt_(crashAt) {}

    StatusCode Open(int32_t mode) override {
        if (!Step()) return kGeneralFailure;
        open_ = mode == OpenRead || mode == OpenReadWrite;
        position_ = 0;
        return open_ ? kOk : kGeneralFailure;
    }
    StatusCode GetSize(int32_t *size) override {
        if (!Step() || !open_) return kGeneralFailure;
        *size = static_cast<int32_t>(disk_->cache.size());
        return kOk;
    }
    StatusCode Seek(int32_t position) override {
        if (!Step() || !open_) return kGeneralFailure;
        position_ = static_cast<size_t>(position);
        return kOk;
    }
    StatusCode Read(void *buffer, int32_t count) override {
        if (!Step() || !open_ || position_ + count > disk_->cache.size()) return kGeneralFailure;
        std::memcpy(buffer, disk_->cache.data() + position_, static_cast<size_t>(count));
        position_ += static_cast<size_t>(count);
        return kOk;
    }
    StatusCode Write(const void *buffer, int32_t count) override {
        if (!Step() || !open_) return kGeneralFailure;
        if (position_ + count > disk_->cache.size()) disk_->cache.resize(position_ + count);
        std::memcpy(disk_->cache.data() + position_, buffer, static_cast<size_t>(count));
        position_ += static_cast<size_t>(count);
        return kOk;
    }
    StatusCode Close() override {
        const bool up = Step();
        open_ = false;
        return up ? kOk : kGeneralFailure;
    }
    StatusCode Exists() override { return Step() ? kOk : kGeneralFailure; }
    StatusCode LockExclusive() override { return Step() && open_ ? kOk : kGeneralFailure; }
    StatusCode Unlock() override { return Step() ? kOk : kGeneralFailure; }
    StatusCode Flush() override {
        if (!Step() || !open_) return kGeneralFailure;
        disk_->stable = disk_->cache;
        return kOk;
    }

    // The crash after the last step, when the layer has already left.
    void CrashNow() {
        if (!crashed_) disk_->cache = disk_->stable;
        crashed_ = true;
    }
    int steps() const { return steps_; }

private:
    bool Step() {
        if (steps_++ == crashAt_) CrashNow();
        return !crashed_;
    }

    Disk *disk_;
    int crashAt_;
    int steps_ = 0;
    bool crashed_ = false;
    bool open_ = false;
    size_t position_ = 0;
};

struct KeyRange {
    int64_t start, length;
};

constexpr int32_t kKeyLength = 100000;  // nothing here wraps

class KeyFileCrashTest : public ::testing::Test {
protected:
    void SetUp() override {
        services_.Initialize(0);
        cipher_.SetServices(&services_);
    }

    // Enciphers length bytes with the key file of the disk; the key bytes
    // of the layer when it was handed out (status 0).
    bool Encipher(CrashingFile *file, int32_t length, KeyRange *range) {
        const Bytes data(static_cast<size_t>(length), 'p');
        uint8_t *layer = nullptr;
        int32_t layerLength = 0;
        const StatusCode status =
            cipher_.Encrypt(data.data(), static_cast<uint32_t>(length), &layer, &layerLength, file);
        if (status == kOk) {
            *range = {test::ParseHeader(layer).position, length};
        }
        void *raw = layer;
        services_.Free(&raw, layerLength);
        return status == kOk;
    }

    static Disk FreshDisk() {
        test::KeyFileFields fields;
        fields.keyLength = kKeyLength;
        fields.position = 5000;
        fields.messageCount = 41;
        Disk disk;
        disk.stable = test::HeaderBytes(fields);
        const Bytes key = test::SeededBytes(3, kKeyLength);
        disk.stable.insert(disk.stable.end(), key.begin(), key.end());
        disk.cache = disk.stable;
        return disk;
    }

    WinSystemServices services_;
    MessageCipher cipher_;
};

TEST_F(KeyFileCrashTest, NoHandedOutLayerShareKeyBytesWithOneAfterACrash) {
    // How many steps one encryption takes, with no crash.
    int steps = 0;
    {
        Disk disk = FreshDisk();
        CrashingFile file(&disk, -1);
        KeyRange range;
        ASSERT_TRUE(Encipher(&file, 300, &range));
        steps = file.steps();
        ASSERT_GT(steps, 5);
    }
    // A crash before every step, and one after the last (the layer already
    // handed out, the cache not yet written out by the system).
    for (int crashAt = 0; crashAt <= steps; ++crashAt) {
        SCOPED_TRACE("crash at step " + std::to_string(crashAt));
        Disk disk = FreshDisk();
        std::vector<KeyRange> handedOut;
        {
            CrashingFile file(&disk, crashAt);
            KeyRange range;
            if (Encipher(&file, 300, &range)) handedOut.push_back(range);
            file.CrashNow();
        }
        // The disk holds the key file as it was or as it was advanced.
        const KeyHeader header = test::ParseHeader(disk.stable.data());
        const bool advanced = header.position == 5300 && header.messageCount == 42;
        EXPECT_TRUE(advanced || (header.position == 5000 && header.messageCount == 41))
            << "torn header: position " << header.position << ", count " << header.messageCount;
        EXPECT_EQ(disk.stable.size(), static_cast<size_t>(224 + kKeyLength));

        // After the restart: more encryptions on what survived.
        for (int32_t length : {120, 2000}) {
            CrashingFile file(&disk, -1);
            KeyRange later;
            ASSERT_TRUE(Encipher(&file, length, &later));
            for (const KeyRange &earlier : handedOut) {
                EXPECT_TRUE(later.start >= earlier.start + earlier.length ||
                            later.start + later.length <= earlier.start)
                    << "key bytes " << later.start << ".." << later.start + later.length
                    << " reuse those of a layer handed out before the crash (" << earlier.start
                    << ".." << earlier.start + earlier.length << ")";
            }
            handedOut.push_back(later);
        }
        if (HasFailure()) return;  // one crash point's report is enough
    }
}

}  // namespace
}  // namespace velmarix
