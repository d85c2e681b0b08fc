// The helpers every exported function uses at the C boundary: checking a text argument, handing
// a result or a failure detail over to the caller's output record, and copying a text result into
// a buffer the call owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "sync/core/failure.h"
#include "sync/core/outcome.h"
#include "sync/core/velto_core.h"
#include "sync/core/wiping.h"

namespace velto_core {

using velto_crypto::Wiping;
using velto_sync_core::Outcome;

// Too long, 2 "tooLarge"; empty (whatever the pointer); null, 1 "argument"; not UTF-8, 1 "utf8".
Outcome<std::string_view, Failure> text(const char* pointer, size_t length, size_t limit);

// The same order for byte arguments, which aren't checked as UTF-8.
Outcome<std::span<const uint8_t>, Failure> bytes(const uint8_t* pointer, size_t length, size_t limit);

// Puts the result into the (empty) output: nothing for an empty result, else one block of exactly
// its length. Returns success.
velto_status give(velto_buf* output, Wiping result);

// Writes the failure's detail as compact JSON into the output and returns its status.
velto_status fail(velto_buf* output, const Failure& failure);

Wiping owned(std::string_view text);
// The same for a working text the call made itself, which is zeroed over its whole room before
// it goes away, like every other buffer that held a result.
Wiping owned(std::string&& text);

}  // namespace velto_core
