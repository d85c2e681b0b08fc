// The animated scene: a page shipped in the app's "VeltoMeadow.bundle", drawn by a web view over
// a still poster that covers the time until the page's first frame. The view loads the page in a
// day or night variant, tells it when the UI switches, and passes the page's "ready", "boom" and
// "tone" moments to the UI. It never takes mouse events or focus. The UI places it through
// "VeltoMeadow", which also answers two debugging functions.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/value.h"
#include "platform/appkit/image.h"
#include "platform/modules/module.h"
#include "platform/modules/react_view.h"
#include "platform/modules/view.h"
#include "platform/webkit/navigation.h"
#include "platform/webkit/script_message.h"
#include "platform/webkit/web_view.h"

namespace effects {

// One poster picture of the scene bundle's poster list.
struct MeadowPoster {
  std::string state;  // "dawn" or "morning"
  std::string file;   // relative to the scene bundle's resource folder
  double aspect = 1;  // width ÷ height
  double horizon = 0; // which part of a picture taller than the view stays: 0 the top, 1 the bottom
  bool operator==(const MeadowPoster&) const = default;

  // The scene bundle's resource folder, found once; none when the bundle is missing.
  static const std::optional<std::string>& sceneFolder();
  // The decoded poster list, read once; empty when anything of it is missing or malformed.
  static const std::vector<MeadowPoster>& all();
  // A poster list from its JSON text: empty when it isn't an array of valid entries.
  static std::vector<MeadowPoster> parse(std::string_view json);
  // The poster for a view of that width-to-height ratio: "morning" pictures when motion is to be
  // reduced, else "dawn", the closest by logarithmic distance, the earlier on a tie.
  static std::optional<MeadowPoster> nearest(const std::vector<MeadowPoster>& posters, double aspect, bool reduceMotion);
  std::optional<std::string> path() const;
  // Decodes the picture off the main thread; the completion gets it (or null) on the main queue.
  void decode(std::function<void(appkit::CGImageRef)> completion) const;
};

class MeadowView;

// The page's message handler and navigation guard for one load of a view's page.
class MeadowMessages : public webkit::WKScriptMessageHandler, public webkit::WKNavigationDelegate {
 public:
  MeadowMessages(std::weak_ptr<MeadowView> view, std::string page) : view(std::move(view)), page(std::move(page)) {}
  std::weak_ptr<MeadowView> view;
  std::string page;  // the page's file URL, without fragment

  // The "state" of a page's message body: none unless the body is an object with a text state.
  static std::optional<std::string> stateOf(const velto::Value& body);
  // Only the page itself, in the main frame, whatever its fragment.
  static bool allows(const std::string& url, const std::string& page, bool mainFrame);

  void userContentController(webkit::WKUserContentController&, const webkit::WKScriptMessage& message) override;
  void decidePolicyForNavigationAction(webkit::WKWebView&, const webkit::WKNavigationAction& action,
                                       std::function<void(webkit::WKNavigationActionPolicy)> decide) override;
  void didFailNavigation(webkit::WKWebView&, const webkit::NSError&) override;
  void webContentProcessDidTerminate(webkit::WKWebView&) override;
};

class MeadowView : public modules::ReactView, public modules::View {
 public:
  static runtime::Class& runtimeClass();
  explicit MeadowView(std::shared_ptr<modules::AppContext> context = nullptr);
  ~MeadowView() override;
  void didMake() override;

  modules::EventDispatcher onTone{this, "onTone"}, onReady{this, "onReady"}, onBoom{this, "onBoom"};
  std::shared_ptr<appkit::NSView> clip, pageHost, poster;
  std::optional<MeadowPoster> posterChoice;
  appkit::CGImageRef posterImage;
  std::shared_ptr<webkit::WKWebView> webView;
  std::shared_ptr<MeadowMessages> messages;
  bool ready = false;
  bool pageNight = false;
  bool night = false;
  bool creeper = false;
  velto::Value::Object timeline;  // milestones of this load, in milliseconds since creation
  double created;

  // The view that most recently loaded its page, and the timeline any view wrote last.
  static std::weak_ptr<MeadowView>& live();
  static velto::Value::Object& lastTimeline();

  const std::shared_ptr<webkit::WKWebView>& page() const { return webView; }
  void setNight(bool value);
  void setCreeper(bool value);
  void load();
  void tearDown();
  void fitPage();
  void placePoster();
  void pageSaid(const std::string& state, const velto::Value& body);
  void sendNight();
  // What "onTone" carries for a "tone" message: its text tone and its numeric halo (else null);
  // none without a text tone.
  static std::optional<velto::Value> tonePayload(const velto::Value& body);
  void mark(const std::string& name);
  // The fragment the page is loaded with.
  std::string fragment() const;

  void movedToWindow();
  void frameSizeChanged();

 private:
  uint64_t scaleObserver_ = 0;
};

class MeadowModule : public modules::Module {
 public:
  modules::ModuleDefinition definition() override;
};

}  // namespace effects
