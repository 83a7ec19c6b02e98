// The registration table: every script method and the Box control, in the
// order the host registers them. The declarations are handed over byte for
// byte ("As" and "as" mixed, no blank after some commas); the host parses
// them. The records stay at the same address for as long as the library is
// loaded, as the host may keep the pointers.
#include "plugin/bindings.h"
#include "plugin/box_control.h"
#include "plugin/host_entry.h"
#include "plugin/registration.h"

namespace velmarix {
namespace plugin {
namespace {

// One row: a script method's record, or the control's definition.
struct Row {
    // Held by value inside the row, so the address RegisterAll hands to the host points into
    // gTable itself. Moving the record out, or building rows in a temporary, would change how long
    // that address stays valid.
    MethodRecord method;
    // Null in a method's row. RegisterAll tests this one field to tell the two kinds of row apart,
    // so a control's row needs a function here. The definition is fetched by calling it at
    // registration, not while the table is being set up.
    ControlDefinition *(*control)();
};

// F is deduced from the function, so functions of different signatures share this one helper. The
// cast then drops the signature: the compiler cannot compare it with the declaration text, so a
// changed parameter must be changed in both places by hand.
template <typename F>
Row Method(F *function, const char *declaration) {
    // The declaration is kept as a pointer, not copied. The table passes string literals, which
    // live as long as the library; a string built at run time would have to live that long too.
    return Row{{reinterpret_cast<void *>(function), nullptr, declaration}, nullptr};
}

// Leaves the method record empty; RegisterAll does not look at it once the control field is set.
Row Control(ControlDefinition *(*definition)()) {
    return Row{{nullptr, nullptr, nullptr}, definition};
}

// Not const, so &row.method is a pointer to a modifiable record. Position matters: the Box control
// sits between RBHexadecimal and RBMacToWin and is registered there, not after the methods.
Row gTable[] = {
    Method(RBSignInit, "RBSignInit as integer"),
    Method(RBSignKill, "RBSignKill as integer"),
    Method(RBSignMem,
           "RBSignMem (donnees as string, ByRef resultat as string, idmessage as string, mode as "
           "integer, codeporteur as string) as integer"),
    Method(RBGetX509Auth, "RBGetX509Auth (ByRef resultat as string) as integer"),
    Method(RBAuth, "RBAuth (x509AuthHex as string, CodePorteur as string) as integer"),
    Method(RBSha1, "RBSha1 (donnees As string,ByRef resultat As string) as integer"),
    Method(RBHexadecimal, "RBHexadecimal (donnees As string,ByRef resultat As string)"),
    Control(BoxControlDefinition),
    Method(RBMacToWin, "RBMacToWin (donnees As string,ByRef resultat As string)"),
    Method(RBAppendToFile, "RBAppendToFile (fichier As folderitem, chaine as string) as integer"),
    Method(RBWinToMac, "RBWinToMac (donnees As string,ByRef resultat As string)"),
    Method(RBTest, "RBTest (donnees As string,ByRef resultat As string) as integer"),
    Method(RBGetEIMSFromDest,
           "RBGetEIMSFromDest (fichier As folderitem, byref from As string, byref dest as string) "
           "as integer"),
    Method(RBWriteCryptedFile,
           "RBWriteCryptedFile (donnees As string,from As string, dest as string) as integer"),
    Method(RBWriteCryptedFile2,
           "RBWriteCryptedFile2 (uniqueidname As string, rootfolder As string, donnees As "
           "string,from As string, dest as string) as integer"),
    Method(RBVelmarixer,
           "RBVelmarixer (donnees As string,ByRef resultat As string, username As string,keypath "
           "As string, fieldto As String, fieldcc As String, fieldBCC as string) As integer"),
    Method(RBVelmarixerPerso,
           "RBVelmarixerPerso (donnees As string,ByRef resultat As string, username As "
           "string,keypath As string, fieldto As String, fieldcc As String, fieldBCC as string, "
           "param as string) As integer"),
    Method(RBVelmarixerPJ,
           "RBVelmarixerPJ (FilesToCrypt as string, targetfilename As string, username As "
           "string,keypath As string, fieldto As String, format as integer) As integer"),
    Method(RBVelDecrypter,
           "RBVelDecrypter (donnees As string, ByRef resultat As string,keypath As string) As "
           "integer"),
    Method(RBVelDecrypterParam,
           "RBVelDecrypterParam (donnees As string, ByRef resultat As string,keypath As string, "
           "ByRef param as string) As integer"),
    Method(RBVelDecrypterPJ,
           "RBVelDecrypterPJ (sourceFile As string, pathDestFiles As string, path As string) As "
           "integer"),
    Method(RBDHPRIM,
           "RBDHPRIM (donnees As string, len as integer, ByRef resultat As string, key As "
           "string,ByRef labo As string,ByRef destinataire As string) As integer"),
    Method(RBTranslationPJ,
           "RBTranslationPJ (sourceFile As string, pathDestFile As string, path As string, "
           "username as string) As integer"),
    Method(RBDEMIMER,
           "RBDEMIMER (medonnees as string, mailfolder as string, htmlfolder as string, pjfolder "
           "as string, foldersarefiles as integer) As integer"),
    Method(RBDeISOChaine, "RBDeISOChaine (source as string, ByRef resultat as string)"),
};

}  // namespace

void RegisterAll() {
    // By reference, not by value: a copy would live for one turn of the loop, and the host would
    // be left with a pointer to a dead record.
    for (Row &row : gTable) {
        if (row.control != nullptr) {
            RegisterControl(row.control());
        } else {
            RegisterMethod(&row.method);
        }
    }
}

}  // namespace plugin
}  // namespace velmarix
