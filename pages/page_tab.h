// The one interface through which the UI's page views drive a tab of either page engine. The
// page tab host starts and closes it; every prop and function of the page view calls exactly one
// requirement. All requirements are called on the main thread; each completion is called once,
// on any thread. The two engines' tabs implement it in their own subsystems.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/value.h"
#include "platform/appkit/view.h"
#include "platform/modules/color.h"

namespace pages {

class PageTab {
 public:
  using MenuItem = std::map<std::string, std::string>;

  virtual ~PageTab() = default;

  // The view that shows the page; the host lays it out at its own bounds.
  virtual appkit::ViewRef view() = 0;

  // Written by the host's props (and "setFrozen"); the host keeps no copy and never reads back.
  virtual void setInitialURL(std::optional<std::string> url) = 0;
  virtual void setProfile(std::string profile) = 0;
  virtual void setAdoptId(std::optional<std::string> id) = 0;
  virtual void setTransferKey(std::optional<std::string> key) = 0;
  virtual void setStandalone(bool standalone) = 0;
  virtual void setTemporary(bool temporary) = 0;
  virtual void setTemporarySource(std::optional<std::string> source) = 0;
  virtual void setExtensionHost(std::optional<std::string> extension) = 0;
  virtual void setVisible(bool visible) = 0;
  virtual void setSelected(bool selected) = 0;
  virtual void setWarm(bool warm) = 0;
  virtual void setNeighbour(bool neighbour) = 0;
  virtual void setPageBackgroundColor(std::optional<modules::Color> color) = 0;
  virtual void setPageColor(std::optional<std::string> color) = 0;
  virtual void setContentsBackgroundColor(std::optional<modules::Color> color) = 0;
  virtual void setShownURL(std::optional<std::string> url) = 0;
  virtual void setAutoPictureInPicture(bool allowed) = 0;
  virtual void setPageMenuItems(std::vector<MenuItem> items) = 0;
  virtual void setFrozen(bool frozen) = 0;
  // The screen or window source the page captures, if any.
  virtual std::optional<std::string> mediaCaptureSourceId() = 0;

  // Once, after the first props update, with the page in place.
  virtual void startPage() = 0;
  // Once, when the host goes; nothing is called afterwards.
  virtual void closePage() = 0;

  virtual void loadURL(const std::string& url, bool userInitiated) = 0;
  virtual void goBack() = 0;
  virtual void goForward() = 0;
  virtual void goToHistoryOffset(int64_t offset) = 0;
  virtual void reload() = 0;
  virtual void reloadIgnoringCache() = 0;
  virtual void stopLoading() = 0;
  virtual void focusPage() = 0;
  virtual bool focusPageIfUnfocused() = 0;
  virtual void setMuted(bool muted) = 0;
  virtual void zoomStep(int64_t step) = 0;
  virtual void find(const std::string& text, bool forward, bool findNext) = 0;
  virtual void stopFinding(bool keepSelection) = 0;
  virtual void print() = 0;
  // Unknown words do nothing.
  virtual void runPageCommand(const std::string& command) = 0;
  virtual void showDevTools(const std::optional<std::string>& panel) = 0;
  virtual void executeJavaScript(const std::string& script) = 0;
  virtual void evaluate(const std::string& script, std::function<void(std::optional<std::string>)> completion) = 0;
  virtual void navigationEntries(std::function<void(velto::Value::Array)> completion) = 0;
  virtual void capturePicture(double scale, std::function<void(std::optional<velto::Value::Object>)> completion) = 0;
  virtual void downloadFavicon(const std::string& url,
                               std::function<void(std::optional<velto::Value::Object>)> completion) = 0;
  virtual void downloadImage(const std::string& url, int64_t maxPixels,
                             std::function<void(std::optional<velto::Value::Object>)> completion) = 0;
  virtual void mediaCommand(const std::string& action, double seconds) = 0;
  virtual void requestPictureInPicture(double clickAt, int64_t control, std::function<void(bool)> completion) = 0;
  virtual bool takeControlPress(double clickAt, int64_t control) = 0;
  virtual void exitPictureInPicture() = 0;
  virtual double armElementPick() = 0;
  virtual bool takeElementPick(double token) = 0;
  virtual void securityInfo(std::function<void(velto::Value::Object)> completion) = 0;
  virtual void pageCookies(const std::vector<std::string>& urls,
                           std::function<void(std::optional<velto::Value::Array>)> completion) = 0;
  virtual void siteData(const velto::Value::Object& request,
                        std::function<void(std::optional<velto::Value::Object>)> completion) = 0;
  virtual void openBlockedPopup(const std::string& url, bool always) = 0;
  // An error text means the data could not be cleared.
  virtual void clearSiteData(std::function<void(std::optional<velto::Value>, std::optional<std::string>)> completion) = 0;
  virtual void resolvePasswordPrompt(const std::string& answer, const std::optional<std::string>& username,
                                     const std::optional<std::string>& password) = 0;
  virtual void resolveAutofillPrompt(int64_t promptId, const std::string& action) = 0;
  virtual bool answerAutofillPrompt(int64_t promptId, const std::string& action) = 0;
  virtual std::optional<std::string> executeExtensionAction(const std::string& extensionId) = 0;
  virtual void resolveDisplayMedia(const std::string& requestId, const std::optional<std::string>& sourceId,
                                   bool audio) = 0;
  virtual void notificationAction(const std::string& notificationId, const std::string& action) = 0;
  virtual void resolveUnresponsive(bool terminate) = 0;
  // "discarded", "already", "refused" or "unsupported".
  virtual std::string discard(bool unload) = 0;
  virtual std::vector<double> sleepIfHidden(double seconds) = 0;
};

}  // namespace pages
