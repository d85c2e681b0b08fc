// libvelto_core.so is made of the sync core's static library, taken whole; only its velto_*
// functions leave the library (see velto_core.map).
#include "sync/core/velto_core.h"
