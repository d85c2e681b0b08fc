// The UI framework's factory as the application delegate uses it: its delegate says where the
// bundle is; `rootViewFactory().initializeReactHost()` starts the UI runtime and the JavaScript
// host on that bundle, and `rootViewFactory().viewWithModuleName()` makes the root views that
// windows show the UI in.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/value.h"

namespace modules {
class ModulesProvider;
class RootView;
class UIRuntime;
}

namespace jshost {

class JSHost;

class ReactNativeFactoryDelegate {
 public:
  virtual ~ReactNativeFactoryDelegate();
  // The bundle the app ships; by default the main bundle's resource "main.jsbundle".
  virtual std::optional<std::string> bundleURL();
  // The bundle to load: one set at run time (`bridgeBundleURL`, from UI_BUNDLE) when there is one,
  // otherwise bundleURL().
  virtual std::optional<std::string> sourceURL(const std::optional<std::string>& bridgeBundleURL);
};

class RootViewFactory {
 public:
  ~RootViewFactory();
  // Starts the UI runtime (making the provider's modules) and runs the bundle on the host; a
  // second call does nothing.
  void initializeReactHost();
  // On the main thread: a new root view (zero frame; the window sizes it) registered with the UI
  // manager, which runs the bundle's `moduleName` entry with `initialProperties` as soon as the
  // bundle has run.
  std::shared_ptr<modules::RootView> viewWithModuleName(const std::string& moduleName,
                                                        velto::Value::Object initialProperties);
  modules::UIRuntime& runtime() { return *runtime_; }
  JSHost& host() { return *host_; }

 private:
  friend class ReactNativeFactory;
  RootViewFactory(std::shared_ptr<ReactNativeFactoryDelegate> delegate, const modules::ModulesProvider& provider);
  std::shared_ptr<ReactNativeFactoryDelegate> delegate_;
  std::unique_ptr<modules::UIRuntime> runtime_;
  std::unique_ptr<JSHost> host_;
  bool started_ = false;
};

class ReactNativeFactory {
 public:
  ReactNativeFactory(std::shared_ptr<ReactNativeFactoryDelegate> delegate, const modules::ModulesProvider& provider);
  ~ReactNativeFactory();
  RootViewFactory& rootViewFactory() { return *rootViewFactory_; }
  const std::shared_ptr<ReactNativeFactoryDelegate>& delegate() const { return delegate_; }

 private:
  std::shared_ptr<ReactNativeFactoryDelegate> delegate_;
  std::unique_ptr<RootViewFactory> rootViewFactory_;
};

}  // namespace jshost
