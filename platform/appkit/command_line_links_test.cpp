// Links another program opens by starting the browser with them on its command line reach the
// delegate's open-URLs callback while launching finishes, as links from other apps do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/appkit/application.h"
#include "platform/appkit/testing.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/process_info.h"
#include "platform/foundation/run_loop.h"
#include "platform/runtime/class.h"
#include "platform/runtime/object.h"

namespace appkit {
namespace {

using Args = std::vector<std::string>;

TEST(CommandLineLinks, TheArgumentsThatAreNotSwitches) {
  struct Case {
    Args arguments;
    Args links;
  };
  const Case cases[] = {
      {{"velto"}, {}},
      {{"velto", "https://a.test/", "mailto:x@y.test"}, {"https://a.test/", "mailto:x@y.test"}},
      {{"velto", "--user-data-dir=/d", "https://a.test/", "--incognito"}, {"https://a.test/"}},
      // A system option takes its value along; a process serial number or "-5" takes none.
      {{"velto", "-NSDocumentRevisionsDebugMode", "YES", "-psn_0_42", "b.test", "-5", "c.test"}, {"b.test", "c.test"}},
      // After "--" everything is a link, even what looks like a switch.
      {{"velto", "--", "--looks-like-a-switch", "https://d.test/"}, {"--looks-like-a-switch", "https://d.test/"}},
      {{"velto", "", "https://e.test/", "-NSLast"}, {"https://e.test/"}},
      // Bytes that aren't UTF-8 drop that argument alone.
      {{"velto", "https://f.test/", "https://g.test/\xff\xfe", "https://h.test/\xc3\xa9"},
       {"https://f.test/", "https://h.test/\xc3\xa9"}},
  };
  for (const Case& c : cases) EXPECT_EQ(NSApplication::linksOnCommandLine(c.arguments), c.links);
}

TEST(CommandLineLinks, ReachTheDelegateWhileLaunchingFinishesBeforeLaterLinks) {
  dispatch::adoptMainThread();
  foundation::Clock::useVirtualTime();
  testing::reset();
  auto& process = foundation::ProcessInfo::processInfo();
  Args saved = process.arguments();
  process.setArguments(Args{"velto", "--flag", "https://from-command-line.test/"});

  static std::vector<std::vector<std::string>>* heard = nullptr;
  std::vector<std::vector<std::string>> batches;
  heard = &batches;
  runtime::Class* existing = runtime::Class::named("CommandLineLinksDelegate");
  runtime::Class& cls = existing ? *existing : runtime::Class::define("CommandLineLinksDelegate", &runtime::Object::rootClass());
  if (!existing) {
    cls.method(sel::applicationOpenURLs, [](runtime::Object&, const std::vector<std::string>& urls) {
      heard->push_back(urls);
      if (NSApplication::shared().currentAppleEvent()) heard->push_back({"with an Apple event"});
    });
  }
  auto delegate = std::make_shared<runtime::Object>(cls);
  auto& app = NSApplication::shared();
  app.setDelegate(delegate);
  app.openURLs({"https://opened-early.test/"});
  app.finishLaunching();
  foundation::RunLoop::main().runUntilIdle();

  // One delivery: the command line's link first, no sender (no Apple event is being handled).
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0], (Args{"https://from-command-line.test/", "https://opened-early.test/"}));

  process.setArguments(saved);
  testing::reset();
  foundation::Clock::useRealTime();
}

}  // namespace
}  // namespace appkit
