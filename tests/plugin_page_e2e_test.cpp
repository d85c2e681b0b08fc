// A plug-in's own page end to end: a bundle run by the program (the UI probe, for its window)
// starts a JavaScript plug-in under bwrap and mounts the plug-in page view on the plug-in's page
// in a window. The page reads the context the UI gave it, its message reaches the run, and the
// run's answer comes back into the page, which shows it in its title; the page, kept off the
// network, can't reach the loopback server; the developer snapshot writes what the page shows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "base/crypto.h"
#include "base/encoding.h"
#include "platform/appkit/image.h"
#include "platform/webkit/http_server_testing.h"
#include "tests/program_run.h"

namespace {

namespace fs = std::filesystem;
using velto_tests::replaced;
using ::testing::HasSubstr;

const char* kPlugin = R"JS(
__veltoBridge.onLine((l) => {
  const m = JSON.parse(l);
  if (m.pageMessage !== undefined && m.pageMessage.hi !== undefined)
    __veltoBridge.send(JSON.stringify({method: 'page.post', id: 1, params: {message: {echo: m.pageMessage.hi}, view: m.view}}));
});
__veltoBridge.send(JSON.stringify({ready: true}));
)JS";

const char* kPage = R"HTML(<!doctype html><title>page</title><body style="background: rgb(0, 128, 255)"><script>
velto.addEventListener('message', (e) => { document.title = 'echo ' + e.data.echo; });
fetch('@PING@').then(() => velto.send({net: 'reached'}), () => velto.send({net: 'refused'}));
velto.send({hi: velto.context.greeting});
</script>)HTML";

const char* kBundle = R"JS(
const P = NativeModules.VeltoPlugins;
const fail = (why) => { console.log('failed: ' + why); __platform.exit(4); };
let snapped = false;
new NativeEventEmitter(P).addListener('onLine', (e) => { console.log('line ' + e.line); });
const onMessage = (e) => console.log('message ' + e.nativeEvent.body);
const onLoaded = (e) => console.log('loaded ' + e.nativeEvent.url);
const onTitleChange = async (e) => {
  console.log('title ' + e.nativeEvent.title);
  if (snapped || !e.nativeEvent.title.startsWith('echo ')) return;
  snapped = true;
  console.log('snapshot ' + await P.devSnapshotPage('pagejs', '@PNG@'));
  console.log('no page ' + await P.devSnapshotPage('other', '@PNG@.other'));
  __platform.exit(0);
};
AppRegistry.registerRunnable('main', async ({ rootTag }) => {
  const started = await P.start({name: 'pagejs', runtime: 'js', entry: 'main.js', run: [], memoryMB: 128,
                                 network: false, folderId: '@FOLDER@', approved: '@APPROVED@', page: true, launch: 5});
  if (!started.ok) return fail('start ' + JSON.stringify(started));
  UIManager.createView(2, 'VeltoPlugins', rootTag, {
    style: { left: 0, top: 0, right: 0, bottom: 0 },
    plugin: 'pagejs', url: 'velto-plugin://pagejs/index.html', folderId: '@FOLDER@', approved: '@APPROVED@',
    run: started.run, network: false, context: JSON.stringify({ greeting: 'hello' }), themeCss: '',
    onMessage, onLoaded, onTitleChange,
  });
  UIManager.setChildren(rootTag, [2]);
});
NativeModules.VeltoProbe.openWindow('plugin-window');
setTimeout(() => fail('timed out'), 40000);
)JS";

TEST(PluginPageE2E, APluginsPageTalksWithItsRunStaysOfflineAndIsSnapshotted) {
  if (::access("/usr/bin/bwrap", X_OK) != 0) GTEST_SKIP() << "bwrap isn't installed";
  const char* display = std::getenv("DISPLAY");
  ASSERT_TRUE(display && *display) << "runs under scripts/with-display";
  fs::path scratch = velto_tests::MakeProgramScratch("velto-plugin-page-e2e");
  ASSERT_FALSE(scratch.empty());
  webkit::testing::LoopbackServer server;
  server.serve("/ping", {200, {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", "*"}}, "pong"});

  fs::path folder = scratch / "data/config/plugins/pagejs";
  fs::create_directories(folder);
  std::string manifest = R"({"name":"pagejs"})";
  std::ofstream(folder / "plugin.json") << manifest;
  std::ofstream(folder / "main.js") << kPlugin;
  std::ofstream(folder / "index.html") << replaced(kPage, "@PING@", server.url("/ping"));
  struct stat st {};
  ::stat(folder.c_str(), &st);
  std::string id = std::to_string(static_cast<int32_t>(st.st_dev)) + ":" + std::to_string(st.st_ino);
  std::string approved = velto::encoding::hexEncode(
      velto::crypto::sha256(velto::crypto::view(manifest + std::string(1, '\0') + id)));
  fs::path png = scratch / "page.png";
  std::string bundle = replaced(replaced(replaced(kBundle, "@FOLDER@", id), "@APPROVED@", approved), "@PNG@", png.string());
  std::ofstream(scratch / "bundle.js") << bundle;

  std::map<std::string, std::string> env{{"DISPLAY", display}, {"VELTO_TEST", "pluginHost=" VELTO_PLUGIN_HOST}};
  if (const char* auth = std::getenv("XAUTHORITY")) env["XAUTHORITY"] = auth;
  velto_tests::Outcome outcome = velto_tests::runProgram(VELTO_UI_PROBE, {}, velto_tests::BackgroundInstanceEnv(scratch, env),
                                                         scratch, std::chrono::seconds(60));
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err << velto_tests::readFile(scratch / "system.log");
  EXPECT_THAT(outcome.out, HasSubstr("loaded velto-plugin://pagejs/index.html\n"));
  EXPECT_THAT(outcome.out, HasSubstr("message {\"hi\":\"hello\"}\n"));
  EXPECT_THAT(outcome.out, HasSubstr("message {\"net\":\"refused\"}\n"));
  EXPECT_THAT(outcome.out, HasSubstr("title echo hello\n"));
  EXPECT_THAT(outcome.out, HasSubstr("snapshot true\nno page false\n"));
  EXPECT_FALSE(server.wasRequested("/ping"));

  std::ifstream in(png, std::ios::binary);
  auto image = appkit::CGImage::fromPNG(std::string(std::istreambuf_iterator<char>(in), {}));
  ASSERT_TRUE(image) << outcome.out;
  // The page's own blue background fills the snapshot (as the display's colour handling renders it).
  const uint8_t* centre = image->pixel(image->width() / 2, image->height() / 2);
  EXPECT_LT(centre[0], 80);
  EXPECT_GT(centre[2], 200);
  EXPECT_EQ(centre[3], 255);
  if (::testing::Test::HasFailure()) return;  // the scratch folder stays for a look
  std::error_code ec;
  fs::remove_all(scratch, ec);
}

}  // namespace
