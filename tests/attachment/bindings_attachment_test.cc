// The three attachment methods through the stand-in host, as an
// application calls them: out to one user, across to another, and back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/stand_in_host.h"
#include "tests/attachment/attachment_fixture.h"

namespace velmarix {
namespace {

using test::AttachFolder;
using test::AttachmentWorkspace;
using test::ContainerOf;
using test::LoadContainer;
using test::ReadText;
using velmarix::host::Arg;

// Drives the three attachment methods by name through a plug-in host and checks the status each
// returns and the files it leaves. SetUp loads the plug-in before each test, and the Encrypt,
// Decrypt and Translate helpers pack their arguments in the order each method expects and go
// through Call. The key folder comes from the shared workspace, so a container written by one
// helper can be read by the next. One test makes the full round trip in both formats; the others
// pin the status returned for bad, empty, oversized or null input.
class AttachmentMethods : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(host.Load(VELMARIX_TEST_PLUGIN_PATH, &error)) << error;
    }

    // Fails the test if the host could not make the call or got no result, which is separate from
    // the status the method returns. The checks are EXPECT because gtest's fatal ASSERT cannot be
    // used in a function that returns a value.
    int32_t Call(const std::string &method, const std::vector<Arg> &args) {
        const velmarix::host::CallResult r = host.Call(method, args);
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_TRUE(r.hasResult);
        return r.result;
    }
    int32_t Encrypt(const std::string &files, const std::string &target, int32_t format,
                    const std::string &user = "dupont") {
        return Call("RBVelmarixerPJ",
                    {Arg::Str(files), Arg::Str(target), Arg::Str(user), Arg::Str(ws.keys.Path()),
                     Arg::Str("dr.martin@cabinet.test"), Arg::Int(format)});
    }
    int32_t Decrypt(const std::string &source, const std::string &dest) {
        return Call("RBVelDecrypterPJ",
                    {Arg::Str(source), Arg::Str(dest), Arg::Str(ws.keys.Path())});
    }
    // Arguments are positional: here the key folder comes before the user, while Encrypt passes
    // the user before the key folder.
    int32_t Translate(const std::string &source, const std::string &target,
                      const std::string &user) {
        return Call("RBTranslationPJ",
                    {Arg::Str(source), Arg::Str(target), Arg::Str(ws.keys.Path()), Arg::Str(user)});
    }

    velmarix::host::StandInHost host;
    AttachmentWorkspace ws;
};

TEST_F(AttachmentMethods, FilesGoOutAcrossToAnotherUserAndBack) {
    // The line is 42 characters long, so the loop stops after 953 copies, at 40026 bytes.
    std::string report;
    while (report.size() < 40000) report += "NFS: hematies 4,5 T/l; leucocytes 6,2 G/l\r";
    // The explicit length of 13 is needed because the text starts with a zero byte; without it the
    // string would be empty.
    const std::string bytes("\x00\x01\xFF\x80 binary \xE9", 13);
    const std::string a = ws.Source("compte-rendu.txt", report);
    const std::string b = ws.Source("image.bin", bytes);
    for (int32_t format : {1, 2}) {
        SCOPED_TRACE(format);
        const std::string target = ws.work / ("out" + std::to_string(format) + ".vmz");
        // The list is one string with paths separated by a bar. Naming the first file again at the
        // end makes the container hold two entries from one path.
        ASSERT_EQ(Encrypt(a + "|" + b + "|" + a, target, format), kOk);
        const auto loaded = LoadContainer(ContainerOf(target, ws.keys.Path()));
        EXPECT_EQ(loaded.format, format);
        EXPECT_EQ(loaded.recipients, "dr.martin@cabinet.test");
        ASSERT_EQ(loaded.files.size(), 3u) << "the same path twice is stored twice, in list order";
        EXPECT_EQ(loaded.files[0].name, "compte-rendu.txt");
        EXPECT_EQ(loaded.files[1].name, "image.bin");
        EXPECT_EQ(loaded.files[2].name, "compte-rendu (2).txt") << "numbered, not lost";

        AttachFolder first;
        ASSERT_EQ(Decrypt(target, first.Path()), kOk);
        EXPECT_EQ(ReadText(first / "compte-rendu.txt"), report);
        EXPECT_EQ(ReadText(first / "compte-rendu (2).txt"), report);
        EXPECT_EQ(ReadText(first / "image.bin"), bytes);

        // Both passes of the loop use this name, so the second translation writes over the file
        // left by the first.
        const std::string translated = ws.work / "martin.vmz";
        ASSERT_EQ(Translate(target, translated, "martin"), kOk);
        // Translating for another user must leave the size of the container unchanged.
        EXPECT_EQ(ReadText(translated).size(), ReadText(target).size());
        AttachFolder second;
        ASSERT_EQ(Decrypt(translated, second.Path()), kOk);
        EXPECT_EQ(second.Entries(), first.Entries());
        EXPECT_EQ(ReadText(second / "compte-rendu.txt"), report);
        EXPECT_EQ(ReadText(second / "image.bin"), bytes);
    }
}

TEST_F(AttachmentMethods, StatusesPassThroughUnchanged) {
    const std::string a = ws.Source("a.txt", "abc");
    const std::string target = ws.work / "out.vmz";
    // Two bars in a row make an empty entry, which is reported as a missing file instead of being
    // skipped.
    EXPECT_EQ(Encrypt(a + "||" + a, target, 1), kFileNotFound);
    EXPECT_EQ(Encrypt(a, target, 1, std::string(64, 'u')), kGeneralFailure);
    EXPECT_EQ(Decrypt(ws.work / "missing.vmz", ws.out.Path()), kFileNotFound);
    EXPECT_EQ(Translate(ws.work / "missing.vmz", target, "martin"), kFileNotFound);
    // An empty list still succeeds and writes a container without files. The next two checks
    // depend on it, replacing nothing else at this path: decrypting it gives kNoFiles, and
    // translating it for an unknown user gives the same status as a missing source.
    ASSERT_EQ(Encrypt("", target, 1), kOk);
    EXPECT_EQ(Decrypt(target, ws.out.Path()), kNoFiles);
    EXPECT_EQ(Translate(target, ws.work / "t.vmz", "nobody"), kFileNotFound);
    EXPECT_TRUE(ws.out.Entries().empty());
}

TEST_F(AttachmentMethods, SourceAndOutputStatusesPassThrough) {
    const std::string a = ws.Source("a.txt", "abc");
    const std::string attachment = ws.work / "a.vmz";
    ASSERT_EQ(Encrypt(a, attachment, 2), kOk);
    // A listed file with no content is refused with kNoMemory, unlike an empty list, which
    // succeeds.
    EXPECT_EQ(Encrypt(ws.Source("empty.txt", ""), ws.work / "e.vmz", 1), kNoMemory);
    // A destination folder that does not exist: the file cannot be created.
    const std::string missing = (std::filesystem::path(ws.work / "no-such") / "").string();
    EXPECT_EQ(Decrypt(attachment, missing), kCannotCreateOutput);
    // 20,000,000 bytes or more are refused before anything is read.
    const std::string large = ws.Source("large.vmz", "");
    // Growing an empty file sets the exact size cheaply. 20000000 is the smallest refused size, so
    // this tests the boundary itself.
    std::filesystem::resize_file(large, 20000000);
    EXPECT_EQ(Decrypt(large, ws.out.Path()), kSourceTooLarge);
    EXPECT_EQ(Translate(large, ws.work / "t.vmz", "martin"),
              kNoMemory);  // translation's own answer
    EXPECT_TRUE(ws.out.Entries().empty());
}

TEST_F(AttachmentMethods, NullStringsAreEmptyTexts) {
    // Calls the host directly because the helpers wrap every text in Arg::Str and cannot pass a
    // null. The call itself must succeed, with the null source reported like a path that does not
    // exist.
    const velmarix::host::CallResult r =
        host.Call("RBVelDecrypterPJ", {Arg::NullStr(), Arg::NullStr(), Arg::NullStr()});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.result, kFileNotFound);
}

}  // namespace
}  // namespace velmarix
