// Process-wide state of the engine bridge, the profile tables, the event path and the engine
// services put back as at launch, so each test starts from an empty table.
#pragma once

namespace velto_host::testing {

void ResetProfileTables();
void ResetEngineEvents();
void ResetEventPath();
void ResetServices();
void ResetHostFacade();
// All of the above.
void ResetBridge();

}  // namespace velto_host::testing
