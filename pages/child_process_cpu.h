// How much processor time each of the page engine's renderer processes has used: the browser
// program's direct children whose command line marks them as page renderers (not extension
// renderers), read from /proc. A process id and its start time name one process, since ids are
// reused; a child whose start time changes while it is read is left out of that sample.
#pragma once

#include <functional>
#include <string>

#include "base/value.h"

namespace pages {

namespace ChildProcessCpu {

// At most this many children are examined per sample.
inline constexpr size_t childLimit = 1024;

// Samples once on the probe's serial queue ("velto.child-process-cpu") and calls `completion`
// there with one {"pid", "started" (the kernel's start time in clock ticks since boot), "cpuMs"}
// per renderer; never fails, every error only shortens the list.
void sample(std::function<void(velto::Value::Array)> completion);

// One sample of the children of `parent` under a /proc tree, at once (the probe's queue runs it
// with "/proc" and this process). Renderer answers are cached per id and start time.
velto::Value::Array read(const std::string& procRoot, int parent);

// Whether a command line (NUL-separated arguments) is a page renderer's.
bool isRendererCommandLine(std::string commandLine);

}  // namespace ChildProcessCpu

}  // namespace pages
