/*
 * Both page-veil calls are empty and ignore their tab and URL.
 */
#include "host/neighbours/early_window.h"

void VeltoEarlyWindow::dropPage(const engine::TabRef&) {}

void VeltoEarlyWindow::pageNavigated(const engine::TabRef&, const std::string&) {}
