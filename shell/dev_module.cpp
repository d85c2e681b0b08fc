/*
 * Builds the definition for DevModule by finishing a declared definition from the DevNative
 * declarations.
 */
#include "shell/dev_module.h"

#include "shell/declarations.h"

modules::ModuleDefinition DevModule::definition() {
  modules::ModuleDefinition d;
  shell::DeclaredDefinition declared(shell::declarations::DevNative(), d);
  declared.finish();
  return d;
}
