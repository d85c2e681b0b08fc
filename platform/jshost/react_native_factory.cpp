#include "platform/jshost/react_native_factory.h"

#include "platform/jshost/bundle_location.h"
#include "platform/jshost/js_host.h"
#include "platform/modules/root_view.h"
#include "platform/modules/ui_manager.h"
#include "platform/modules/ui_runtime.h"

namespace jshost {

ReactNativeFactoryDelegate::~ReactNativeFactoryDelegate() = default;

std::optional<std::string> ReactNativeFactoryDelegate::bundleURL() { return detail::mainBundleResource(); }

std::optional<std::string> ReactNativeFactoryDelegate::sourceURL(const std::optional<std::string>& bridgeBundleURL) {
  if (bridgeBundleURL) return bridgeBundleURL;
  return bundleURL();
}

RootViewFactory::RootViewFactory(std::shared_ptr<ReactNativeFactoryDelegate> delegate,
                                 const modules::ModulesProvider& provider)
    : delegate_(std::move(delegate)),
      runtime_(std::make_unique<modules::UIRuntime>(provider)),
      host_(std::make_unique<JSHost>(*runtime_)) {}

RootViewFactory::~RootViewFactory() {
  host_->stop();
  runtime_->stop();
}

void RootViewFactory::initializeReactHost() {
  if (started_) return;
  started_ = true;
  runtime_->start();
  host_->start(delegate_->sourceURL(detail::runTimeBundleLocation()));
}

std::shared_ptr<modules::RootView> RootViewFactory::viewWithModuleName(const std::string& moduleName,
                                                                      velto::Value::Object initialProperties) {
  auto root = modules::RootView::make(moduleName, initialProperties);
  int64_t tag = runtime_->uiManager().registerRootView(root);
  host_->runApplication(moduleName, tag, initialProperties);
  return root;
}

ReactNativeFactory::ReactNativeFactory(std::shared_ptr<ReactNativeFactoryDelegate> delegate,
                                       const modules::ModulesProvider& provider)
    : delegate_(std::move(delegate)),
      rootViewFactory_(new RootViewFactory(delegate_, provider)) {}

ReactNativeFactory::~ReactNativeFactory() = default;

}  // namespace jshost
