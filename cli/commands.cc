#include "cli/commands.h"

namespace velmarix {
namespace cli {

const CommandFile kCommandFiles[] = {
    {"methods sha1 hex keygen keys", AddFoundationCommands,
     "Foundation: registration, SHA-1, hexadecimal text, key files", FoundationDemo},
    {"encrypt decrypt inspect", AddMessageCommands, "Messages: encipher, mail, decipher, inspect",
     MessageDemo},
    {"attach extract translate list", AddAttachmentCommands,
     "Attachments: files packed for dupont, translated to martin, extracted", AttachmentDemo},
    {"demime words", AddMailCommands, "Mail: a multipart mail split into its bodies and attachment",
     MailDemo},
    {"hprim", AddLabReportCommands, "Lab report: a laboratory record opened with its key",
     LabReportDemo},
    {"box", AddBoxCommands, "Box control: drawing, MakeRed and the Action event", BoxDemo},
};

const size_t kCommandFileCount = sizeof kCommandFiles / sizeof kCommandFiles[0];

}  // namespace cli
}  // namespace velmarix
