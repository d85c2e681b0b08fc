// The least the quit flow needs of the updater until it is built: the updater never started
// (dropping a staged update answers on the next turn of the main queue).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace AppUpdater {
bool started();
void dropOffChannelStagedUpdateBeforeQuit(std::function<void()> then);
}  // namespace AppUpdater

