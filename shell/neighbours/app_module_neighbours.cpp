#include "shell/neighbours/app_module_neighbours.h"

#include "platform/foundation/dispatch.h"

namespace SharePicker {
void show(const std::string&, const std::optional<std::string>&, const std::optional<std::string>&,
          const std::optional<std::vector<double>>&, std::function<void()> done) {
  if (done) done();
}
void showText(const std::string&, const std::optional<std::string>&, const std::optional<std::vector<double>>&,
              std::function<void()> done) {
  if (done) done();
}
void perform(const std::string&, const std::string&, const std::optional<std::string>&,
             const std::optional<std::string>&) {}
}  // namespace SharePicker
