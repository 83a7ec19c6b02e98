/*
 * Holds the two tables that tie command names and demo titles to the functions that carry them
 * out. A row's set-up function registers options and a callback on its sub-command, and that
 * callback later sets the exit code; a demo row's function runs its section and answers whether it
 * went well. Both tables are constant and are read through the declarations in the header,
 * together with a row count for each. A new command needs its set-up function declared there and a
 * row here.
 */
#include "cli/commands.h"

namespace velmarix {
namespace cli {

// Row order is the --help order. The last value of a row is throughBlocks, which chooses the heap
// policy before the job starts, so it must fit the way the command uses memory. The header's
// extern declaration is what makes this const table visible to other files; by itself a const at
// this level would be local.
const Command kCommands[] = {
    {"methods", "The registered script methods, in order, and the interface version", SetUpMethods,
     false},
    {"sha1", "SHA-1 digest of TEXT (up to its first zero byte) as 40 hexadecimal digits", SetUpSha1,
     true},
    {"hex", "Upper-case hexadecimal text of TEXT (up to its first zero byte)", SetUpHex, true},
    {"keygen",
     "Write a fresh key file DIR/Clefs/NAME.<year - 1900> for trials and tests "
     "(real key files come from the scheme's key authority); never overwrites",
     SetUpKeygen, true},
    {"keys",
     "Table of the key files in DIR/Clefs: what is used, and what is left before "
     "the key stream wraps",
     SetUpKeys, false},
    {"encrypt",
     "Encipher a message with the master key and the user's key of this year; "
     "the text to mail goes to standard output or to -o FILE. Under a UTF-8 "
     "locale the message and the fields are taken in UTF-8 and sent in the "
     "message's Windows-1252 (a text that is no UTF-8 is sent as it is)",
     SetUpEncrypt, true},
    {"decrypt",
     "Decipher a mailed message (its armoured block is found anywhere in the "
     "text); the message goes to standard output or to -o FILE. Under a UTF-8 "
     "locale it is given in UTF-8; at a terminal its control characters are "
     "shown escaped",
     SetUpDecrypt, true},
    {"inspect",
     "Show the layers of a mailed message or an encrypted attachment file from "
     "the outside in: key, year, version, start position, length, MID, and "
     "whether the key file is in the key folder",
     SetUpInspect, true},
    {"attach",
     "Pack files into one encrypted attachment file (RBVelmarixerPJ), stored under "
     "their base names in the order given",
     SetUpAttach, false},
    {"extract",
     "Decrypt an attachment file and write its files into a folder "
     "(RBVelDecrypterPJ), then list them with their sizes; a file of the "
     "same name already in the folder is replaced",
     SetUpExtract, false},
    {"translate",
     "Re-encipher an attachment file for another user's key (RBTranslationPJ); "
     "the container inside passes unchanged",
     SetUpTranslate, false},
    {"list",
     "Show an attachment file's user name, recipients, format and files (name, "
     "size) without writing any file",
     SetUpList, false},
    {"demime",
     "Split a received mail into its text body (corps.txt), HTML body (corps.html), "
     "RTF body (message.rtf) and attachments (the splitter of RBDEMIMER), list the files "
     "written, and every part that could not be written with the reason (exit 1); "
     "missing folders are made; a file of the same name already in a folder is replaced",
     SetUpDemime, true},
    {"words",
     "Decode the encoded words (=?charset?B|Q?...?=) of TEXT (RBDeISOChaine) and print the "
     "decoded text, its bytes as the method gives them, then the charset kind found",
     SetUpWords, true},
    {"hprim",
     "Open a laboratory report record with its key (RBDHPRIM): the report, then "
     "the sender and the physician",
     SetUpHprim, true},
    {"box",
     "Make a Box control through the host, redraw it and print its pixels "
     "('#' black, 'o' its colour, '.' not drawn)",
     SetUpBox, false},
};

// Worked out here because only this file sees the array's full size; elsewhere it is declared
// without one. The 16 rows give 16, and a new row is counted by itself.
const size_t kCommandCount = sizeof kCommands / sizeof kCommands[0];

// Sections run from top to bottom. The message section moves the demo key files on, so the
// sections after it find later key positions.
const DemoSection kDemoSections[] = {
    {"Foundation: registration, SHA-1, hexadecimal text, key files", FoundationDemo},
    {"Messages: encipher, mail, decipher, inspect", MessageDemo},
    {"Attachments: files packed for dupont, translated to martin, extracted", AttachmentDemo},
    {"Mail: a multipart mail split into its bodies and attachment", MailDemo},
    {"Lab report: a laboratory record opened with its key", LabReportDemo},
    {"Box control: drawing, MakeRed and the Action event", BoxDemo},
};

// Follows the rows in the same way: six sections give 6.
const size_t kDemoSectionCount = sizeof kDemoSections / sizeof kDemoSections[0];

}  // namespace cli
}  // namespace velmarix
