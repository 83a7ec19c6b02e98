// Registration of the script methods and the Box control with the host.
#ifndef VELMARIX_REGISTRATION_H
#define VELMARIX_REGISTRATION_H

namespace velmarix {
namespace plugin {

// Registers every row of the registration table, in the table's order,
// through PluginRegisterMethod and PluginRegisterControl.
void RegisterAll();

}  // namespace plugin
}  // namespace velmarix

#endif
