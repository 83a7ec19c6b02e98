// What the plug-in registers, as the host records it: the interface version,
// and the methods and the control in the host's order with byte-exact
// declarations.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/stand_in_host.h"

namespace {

// The complete registration in the host's order: each method's declaration,
// byte for byte; nullptr stands for the Box control.
const char *const kTable[] = {
    "RBSignInit as integer",
    "RBSignKill as integer",
    "RBSignMem (donnees as string, ByRef resultat as string, idmessage as string, mode as integer, "
    "codeporteur as string) as integer",
    "RBGetX509Auth (ByRef resultat as string) as integer",
    "RBAuth (x509AuthHex as string, CodePorteur as string) as integer",
    "RBSha1 (donnees As string,ByRef resultat As string) as integer",
    "RBHexadecimal (donnees As string,ByRef resultat As string)",
    nullptr,
    "RBMacToWin (donnees As string,ByRef resultat As string)",
    "RBAppendToFile (fichier As folderitem, chaine as string) as integer",
    "RBWinToMac (donnees As string,ByRef resultat As string)",
    "RBTest (donnees As string,ByRef resultat As string) as integer",
    "RBGetEIMSFromDest (fichier As folderitem, byref from As string, byref dest as string) as "
    "integer",
    "RBWriteCryptedFile (donnees As string,from As string, dest as string) as integer",
    "RBWriteCryptedFile2 (uniqueidname As string, rootfolder As string, donnees As string,from As "
    "string, dest as string) as integer",
    "RBVelmarixer (donnees As string,ByRef resultat As string, username As string,keypath As "
    "string, fieldto As String, fieldcc As String, fieldBCC as string) As integer",
    "RBVelmarixerPerso (donnees As string,ByRef resultat As string, username As string,keypath As "
    "string, fieldto As String, fieldcc As String, fieldBCC as string, param as string) As integer",
    "RBVelmarixerPJ (FilesToCrypt as string, targetfilename As string, username As string,keypath "
    "As string, fieldto As String, format as integer) As integer",
    "RBVelDecrypter (donnees As string, ByRef resultat As string,keypath As string) As integer",
    "RBVelDecrypterParam (donnees As string, ByRef resultat As string,keypath As string, ByRef "
    "param as string) As integer",
    "RBVelDecrypterPJ (sourceFile As string, pathDestFiles As string, path As string) As integer",
    "RBDHPRIM (donnees As string, len as integer, ByRef resultat As string, key As string,ByRef "
    "labo As string,ByRef destinataire As string) As integer",
    "RBTranslationPJ (sourceFile As string, pathDestFile As string, path As string, username as "
    "string) As integer",
    "RBDEMIMER (medonnees as string, mailfolder as string, htmlfolder as string, pjfolder as "
    "string, foldersarefiles as integer) As integer",
    "RBDeISOChaine (source as string, ByRef resultat as string)",
};

// Turns a registration into text that can be compared with a kTable row. The kind decides which
// member is read: a control gives "control " and its name, while a method gives its declaration
// unchanged.
std::string Describe(const velmarix::host::Registration &r) {
    return r.kind == velmarix::host::Registration::Control
               ? std::string("control ") + r.control->name
               : r.method.declaration;
}

// Each test gets its own host with the plug-in newly loaded, so the counts and registrations it
// sees come from a single load.
class RegistrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to
        // inspect a host that failed to load.
        ASSERT_TRUE(host.Load(VELMARIX_TEST_PLUGIN_PATH, &error)) << error;
    }
    velmarix::host::StandInHost host;
};

TEST_F(RegistrationTest, TellsVersionSixOnce) {
    EXPECT_EQ(host.Version(), 6);
    // Three views of one event: the value told, how often it was told, and how often its entry
    // point was looked up. A repeated registration would leave the value at 6 and show only in the
    // counts.
    EXPECT_EQ(host.VersionCalls(), 1);
    EXPECT_EQ(host.ResolveCount("RegisterPluginVersion"), 1);
}

// The registrations are the table's rows in order, byte for byte.
TEST_F(RegistrationTest, RowsInHostOrderWithByteExactDeclarations) {
    // The streamed message is evaluated only when the expectation fails, so front() is not called
    // on an empty list.
    EXPECT_TRUE(host.Faults().empty()) << host.Faults().front();
    std::vector<std::string> expected;
    // The null row becomes "control Box", the same text Describe builds for the control, so the
    // control's place in the order is compared along with the methods.
    for (const char *row : kTable) expected.push_back(row != nullptr ? row : "control Box");
    std::vector<std::string> registered;
    for (const velmarix::host::Registration &r : host.Registrations()) {
        registered.push_back(Describe(r));
    }
    // Comparing whole vectors checks number, order and bytes at once. When a declaration changes
    // on purpose, its kTable row has to change with it.
    EXPECT_EQ(registered, expected) << "a row is missing, extra, moved or differs in a byte";
}

TEST_F(RegistrationTest, MethodRecordsHaveFunctionAndNoSetter) {
    for (const velmarix::host::Registration &r : host.Registrations()) {
        // The control is skipped because the checks below read the method record.
        if (r.kind != velmarix::host::Registration::Method) continue;
        SCOPED_TRACE(r.method.declaration);
        // Fatal, unlike the two checks after it, because they dereference the record.
        ASSERT_NE(r.method.record, nullptr);
        EXPECT_NE(r.method.record->function, nullptr);
        EXPECT_EQ(r.method.record->setter, nullptr);
    }
}

TEST_F(RegistrationTest, ControlSitsBetweenTheSeventhAndEighthMethod) {
    const std::vector<velmarix::host::Registration> &all = host.Registrations();
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].kind != velmarix::host::Registration::Control) continue;
        // The index counts from zero: RBSignInit to RBHexadecimal take 0 to 6, the control takes
        // 7, and RBMacToWin follows at 8. A second control would fail here too, while a missing
        // one is caught by the table comparison above.
        EXPECT_EQ(i, 7u) << "the control follows exactly seven methods";
        EXPECT_STREQ(all[i].control->name, "Box");
        EXPECT_EQ(all[i].control->version, 6);
    }
}

}  // namespace
