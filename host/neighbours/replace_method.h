// Method replacement moved into the object runtime; this name stays for code written before the
// move and goes once nothing includes it.
#pragma once

#include "platform/runtime/replace_method.h"
