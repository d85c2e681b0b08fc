// The module the UI knows as "VeltoShell": it holds the shell-wide channels "onOpenURLs" (links
// from other apps, through the URL inbox) and "onAppEvent" (loss of activity, screen lock and
// sleep, a cancelled quit, release of the tab switcher's modifiers), and serves dictation, the
// pasteboard and the bang-list download. Making it installs the shell's process-wide toolkit
// adjustments and starts the window-management watchers. Only the newest instance acts.
//
// The appearance is the application's (which follows the desktop's colour scheme unless the UI
// set one); each change of the effective appearance is an "appearance" event. The application
// stand-in has no modal windows or attached sheets, so none counts as up. fetchBangList downloads
// the list through BangListFetch (bang_list_fetch.h): it resolves with the answer's record and
// rejects with "ERR_BANG_LIST" and the failure's description.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/modules/module.h"
#include "platform/modules/promise.h"
#include "platform/runtime/object.h"

class ModuleLifetime;

class ShellModule : public modules::Module {
 public:
  ShellModule();
  ~ShellModule() override;

  modules::ModuleDefinition definition() override;

  // The type-level operations behind the functions.
  static void setAppearance(const std::string& name);
  static bool isDarkAppearance();
  static void startDictation();
  static void fetchBangList(const std::optional<std::string>& etag, const modules::Promise& promise);
  static void copyText(const std::string& text);
  static void copyURL(const std::string& text);
  static std::string readText();

  const std::shared_ptr<ModuleLifetime>& lifetime() const { return lifetime_; }

 private:
  enum class Centre { application, distributed, workspace };
  struct Observation {
    Centre centre;
    uint64_t token;
  };

  void created();
  void destroyed();
  void deferredStart();
  void observeForSidebar();
  void teardown();

  std::shared_ptr<ModuleLifetime> lifetime_;
  std::vector<Observation> sidebarObservers_;
  std::optional<uint64_t> flagsMonitor_;
  std::shared_ptr<runtime::Observation> appearanceObservation_;
};
