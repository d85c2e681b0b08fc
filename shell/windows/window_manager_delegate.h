// The delegate of the windows the registry makes itself (auxiliary, intro and fallback browser
// windows): their close button asks the registry whether they may close.
#pragma once

#include "platform/runtime/object.h"

namespace WindowManagerDelegate {

runtime::Id shared();

}  // namespace WindowManagerDelegate
