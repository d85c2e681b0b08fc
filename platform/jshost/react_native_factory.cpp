#include "platform/jshost/react_native_factory.h"

#include "platform/jshost/bundle_location.h"
#include "platform/jshost/js_host.h"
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

ReactNativeFactory::ReactNativeFactory(std::shared_ptr<ReactNativeFactoryDelegate> delegate,
                                       const modules::ModulesProvider& provider)
    : delegate_(std::move(delegate)),
      rootViewFactory_(new RootViewFactory(delegate_, provider)) {}

ReactNativeFactory::~ReactNativeFactory() = default;

}  // namespace jshost
