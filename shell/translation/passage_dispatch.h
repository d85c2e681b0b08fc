// Translates the pieces of one passage within a length limit: the whole passage as one marked
// text when it is short enough, else in groups of neighbouring pieces, and a lone long piece
// sentence run by sentence run. It is given the functions that talk to the service and asks its
// cancellation between groups and between runs, never during a call.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/translation/cancellation.h"
#include "shell/translation/packed_passages.h"

namespace translation::PassageDispatch {

template <typename T>
using Answer = std::function<void(std::optional<T>)>;
using Plain = std::function<void(const std::string&, Answer<std::string>)>;
using Linked = std::function<void(const Passage&, Answer<Passage>)>;

// Main thread; `linked` may be empty, and then a passage of two or more pieces answers absent.
void translate(const Passage& pieces, size_t limit, Plain plain, Linked linked, Cancellation cancellation,
               Answer<Passage> done);

// Ranges of neighbouring pieces whose lengths add up to at most the limit (a longer piece alone).
std::vector<PackRange> groups(const Passage& pieces, size_t limit);

}  // namespace translation::PassageDispatch
