// Box, the library's sample control: a square filled with the instance's
// colour, framed in black and crossed by one diagonal, that keeps itself
// square. It has one property (BackColor, the instance's 32-bit colour
// 0x00RRGGBB, read and written by the host itself), one event
// ("Action(Red As Integer)") and two methods (MakeRed, ColorComponent).
#ifndef VELMARIX_BOX_CONTROL_H
#define VELMARIX_BOX_CONTROL_H

#include "plugin/host_interface.h"

namespace velmarix {
namespace plugin {

// The control's definition with its property, event, method and behaviour
// records, handed to PluginRegisterControl. The records are static and stay
// at the same address while the library is loaded; the host fills in the
// host words of the definition and of the event.
ControlDefinition *BoxControlDefinition();

}  // namespace plugin
}  // namespace velmarix

#endif
