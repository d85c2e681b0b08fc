// For tests: watch the migration's named points (to stop the process at each in turn), and make
// the durable write or the staging copy fail as a full disk or a failing device would.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace MigrationFiles::testing {

// Called with each point's name as the migration reaches it; empty to stop watching.
void setStepObserver(std::function<void(std::string_view step)> observer);

enum class Operation { write, flush, copy };
// Answers an errno to make that operation on that path fail with, or 0 to let it run.
using Fault = std::function<int(Operation, const std::string& path)>;
void setFault(Fault fault);
// The errno the installed fault answers for the operation, or 0.
int injected(Operation operation, const std::string& path);

}  // namespace MigrationFiles::testing
