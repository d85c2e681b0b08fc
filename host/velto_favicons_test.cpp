/*
 * Tests the square icons: `PNG` picks a representation and centres a non-square image in a square
 * of at most 64, `imageFromData` decodes several formats and refuses oversized or truncated bytes,
 * and `fetch` answers data URLs, downloads and images a page noted. Results are checked by
 * decoding the produced PNG again and reading single pixels. `FaviconsTest::fetch` makes the
 * asynchronous call look synchronous by spinning the main run loop until the completion has run.
 * `IconServer` stands in for a site and counts requests, so the tests can tell whether an answer
 * came from the network.
 */
#include "host/velto_favicons.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <span>
#include <thread>

#include "base/encoding.h"
#include "host/bridge_test_support.h"

namespace {

using velto::Value;
using velto_host::testing::BridgeTest;
using Rep = VeltoFavicons::Representation;

// 8 x 8 icons that gdk-pixbuf's writers made: an ICO in (51, 102, 204) and a JPEG in (204, 51, 51).
constexpr const char* kICO =
    "AAABAAEACAgAAAEAIABIAQAAFgAAACgAAAAIAAAAEAAAAAEAIAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAADMZjP/zGYz/8xmM//MZjP/zGYz/8xm"
    "M//MZjP/zGYz/8xmM//MZjP/zGYz/8xmM//MZjP/zGYz/8xmM//MZjP/zGYz/8xmM//MZjP/zGYz/8xmM//MZjP/zGYz/8xmM//MZjP/zGYz/8xm"
    "M//MZjP/zGYz/8xmM//MZjP/zGYz/8xmM//MZjP/zGYz/8xmM//MZjP/zGYz/8xmM//MZjP/zGYz/8xmM//MZjP/zGYz/8xmM//MZjP/zGYz/8xm"
    "M//MZjP/zGYz/8xmM//MZjP/zGYz/8xmM//MZjP/zGYz/8xmM//MZjP/zGYz/8xmM//MZjP/zGYz/8xmM//MZjP/AAAAAAAAAAAAAAAAAAAAAAAA"
    "AAAAAAAAAAAAAAAAAAA=";
constexpr const char* kJPEG =
    "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAMCAgMCAgMDAwMEAwMEBQgFBQQEBQoHBwYIDAoMDAsKCwsNDhIQDQ4RDgsLEBYQERMUFRUVDA8XGBYUGBIU"
    "FRT/2wBDAQMEBAUEBQkFBQkUDQsNFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBT/wAARCAAIAAgDASIAAhEB"
    "AxEB/8QAHwAAAQUBAQEBAQEAAAAAAAAAAAECAwQFBgcICQoL/8QAtRAAAgEDAwIEAwUFBAQAAAF9AQIDAAQRBRIhMUEGE1FhByJxFDKBkaEII0KxwRVS"
    "0fAkM2JyggkKFhcYGRolJicoKSo0NTY3ODk6Q0RFRkdISUpTVFVWV1hZWmNkZWZnaGlqc3R1dnd4eXqDhIWGh4iJipKTlJWWl5iZmqKjpKWmp6ipqrKz"
    "tLW2t7i5usLDxMXGx8jJytLT1NXW19jZ2uHi4+Tl5ufo6erx8vP09fb3+Pn6/8QAHwEAAwEBAQEBAQEBAQAAAAAAAAECAwQFBgcICQoL/8QAtREAAgEC"
    "BAQDBAcFBAQAAQJ3AAECAxEEBSExBhJBUQdhcRMiMoEIFEKRobHBCSMzUvAVYnLRChYkNOEl8RcYGRomJygpKjU2Nzg5OkNERUZHSElKU1RVVldYWVpj"
    "ZGVmZ2hpanN0dXZ3eHl6goOEhYaHiImKkpOUlZaXmJmaoqOkpaanqKmqsrO0tba3uLm6wsPExcbHyMnK0tPU1dbX2Nna4uPk5ebn6Onq8vP09fb3+Pn6"
    "/9oADAMBAAIRAxEAPwDyyiiivzo/ss//2Q==";

// The points are always 16 whatever the pixel size, so in the first test each representation is
// the same 16-point image at a different density.
Rep Solid(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  Rep rep;
  rep.pixelsWide = w;
  rep.pixelsHigh = h;
  rep.pointsWide = 16;
  rep.pointsHigh = 16;
  for (int i = 0; i < w * h; ++i) rep.rgba.insert(rep.rgba.end(), {r, g, b, 255});
  return rep;
}

// The pixel (x, y) of a PNG as RGBA.
std::array<uint8_t, 4> Pixel(const std::string& png, int x, int y) {
  // Reads back through the decoder, so `x` and `y` must lie inside the decoded size. Pixels are
  // row-major at 4 bytes each: (32, 16) in a 64-wide image starts at byte (16 * 64 + 32) * 4 =
  // 4224.
  auto image = VeltoFavicons::imageFromData(png);
  const auto& rep = image->representations.front();
  const uint8_t* p = &rep.rgba[(static_cast<size_t>(y) * rep.pixelsWide + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// A loopback server answering every GET with the same PNG, counting requests.
class IconServer {
 public:
  // The zero-filled address has port 0, so the kernel picks a free loopback port; `getsockname`
  // reads back which one.
  explicit IconServer(std::string body) : body_(std::move(body)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    listen(fd_, 8);
    thread_ = std::thread([this] {
      for (;;) {
        int client = accept(fd_, nullptr, nullptr);
        // The destructor's `shutdown` makes `accept` fail and ends the loop. A connection that
        // arrives after `stopping_` is set is closed without an answer.
        if (client < 0 || stopping_) {
          if (client >= 0) close(client);
          return;
        }
        char buffer[4096];
        // The request is read once and never parsed, so every path gets the same body.
        recv(client, buffer, sizeof buffer, 0);
        requests_ += 1;
        // HTTP/1.0 without Content-Length: closing the socket marks the end of the body.
        std::string answer = "HTTP/1.0 200 OK\r\nContent-Type: image/png\r\n\r\n" + body_;
        send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
        close(client);
      }
    });
  }
  // `stopping_` is set before `shutdown` so the woken thread sees it. `join` comes last because
  // the thread still uses `fd_` and `body_`.
  ~IconServer() {
    stopping_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  // The scheme argument lets a test send an upper-case "HTTP" to check that the scheme is matched
  // without regard to case.
  std::string url(const std::string& path, const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
  }
  int requests() const { return requests_; }

 private:
  std::string body_;
  int fd_ = -1;
  int port_ = 0;
  // Atomic because the server thread writes the count while the test thread reads it.
  std::atomic<int> requests_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

class FaviconsTest : public BridgeTest {
 protected:
  Value fetch(const std::string& url, const std::string& profile, const std::string& name) {
    std::optional<Value> result;
    VeltoFavicons::fetch(url, profile, name, [&](Value v) { result = std::move(v); });
    // Stops once the completion has run or after 5000 ms. On a timeout the expectation fails and a
    // null `Value` is returned.
    foundation::RunLoop::main().runUntil([&] { return result.has_value(); }, std::chrono::milliseconds(5000));
    EXPECT_TRUE(result) << url;
    return result.value_or(Value());
  }
  static std::string pngOf(const Value& result) {
    std::string uri = result["uri"].asString();
    // Decodes everything after the first comma, so it holds only for a data-URL result.
    auto bytes = velto::encoding::base64Decode(uri.substr(uri.find(',') + 1));
    return std::string(bytes->begin(), bytes->end());
  }
};

// The drawn representation is red and all others blue, so a red centre with no blue shows which
// one was used.
TEST(FaviconPNG, TheSmallestRepresentationOfAtLeast64PixelsIsDrawn) {
  struct Case {
    std::vector<int> sizes;
    int drawn;  // the size whose picture must come out
    int side;
  } cases[] = {{{16, 32, 128, 256}, 128, 64}, {{16, 32}, 32, 32}, {{256, 128}, 128, 64}};
  for (const auto& c : cases) {
    VeltoFavicons::Image image{16, 16, {}};
    for (int size : c.sizes) {
      bool chosen = size == c.drawn;
      image.representations.push_back(Solid(size, size, chosen ? 255 : 0, 0, chosen ? 0 : 255));
    }
    int side = 0;
    auto png = VeltoFavicons::PNG(image, side);
    ASSERT_TRUE(png);
    EXPECT_EQ(side, c.side);
    auto p = Pixel(*png, side / 2, side / 2);
    EXPECT_EQ(p[0], 255) << c.drawn;
    EXPECT_EQ(p[2], 0) << c.drawn;
  }

  // A drawing without pixels comes out at 64.
  Rep vector;
  vector.render = [](int w, int h) { return std::vector<uint8_t>(static_cast<size_t>(w) * h * 4, 200); };
  int side = 0;
  EXPECT_TRUE(VeltoFavicons::PNG({16, 16, {vector}}, side));
  EXPECT_EQ(side, 64);
  // A width of 0 means no size, so no PNG comes out.
  EXPECT_FALSE(VeltoFavicons::PNG({0, 16, {Solid(4, 4, 1, 1, 1)}}, side));

  // 100 x 50 is centred in the square with 16 clear rows above and below.
  Rep wide = Solid(100, 50, 0, 255, 0);
  wide.pointsWide = 100;
  wide.pointsHigh = 50;
  // 100 x 50 scaled to a 64-pixel width is 32 rows high, and (64 - 32) / 2 = 16. So rows 16 to 47
  // are opaque.
  auto png = VeltoFavicons::PNG({100, 50, {wide}}, side);
  ASSERT_TRUE(png);
  EXPECT_EQ(side, 64);
  EXPECT_EQ(Pixel(*png, 32, 15)[3], 0);
  EXPECT_EQ(Pixel(*png, 32, 16)[3], 255);
  EXPECT_EQ(Pixel(*png, 32, 47)[3], 255);
  EXPECT_EQ(Pixel(*png, 32, 48)[3], 0);
  EXPECT_EQ(VeltoFavicons::imageFromData("not a png"), nullptr);
}

TEST_F(FaviconsTest, NamesDecideBetweenAFileAndADataURL) {
  int side = 0;
  VeltoFavicons::Image image{16, 16, {Solid(16, 16, 9, 9, 9)}};
  std::string png = *VeltoFavicons::PNG(image, side);
  std::string dataURL = "data:image/png;base64," + velto::encoding::base64Encode(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(png.data()), png.size()));
  // Profile "Work" maps to the folder "Profile Work", which is percent-escaped in the file URL and
  // followed by a "?v=" query.
  auto stored = fetch(dataURL, "Work", "tab_7-a");
  std::string uri = stored["uri"].asString();
  EXPECT_EQ(uri.rfind("file://", 0), 0u) << uri;
  EXPECT_TRUE(std::filesystem::exists(dataDirectory_ + "/Profile Work/Velto Favicons/tab_7-a.png"));
  EXPECT_NE(uri.find("/Profile%20Work/Velto%20Favicons/tab_7-a.png?v="), std::string::npos) << uri;
  EXPECT_EQ(stored["width"], Value(16));
  // A name with a dot, a space, no characters or 81 characters gets a data URL instead of a file.
  for (const std::string& name : {std::string("a.b"), std::string("a b"), std::string(""), std::string(81, 'x')}) {
    EXPECT_EQ(fetch(dataURL, "Work", name)["uri"].asString().rfind("data:image/png;base64,", 0), 0u) << name;
  }
  // A name of the form "incognito@..." gets a data URL and writes no file, even under the base
  // profile's folder.
  EXPECT_EQ(fetch(dataURL, "incognito@Work", "tab")["uri"].asString().rfind("data:", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(dataDirectory_ + "/Profile Work/Velto Favicons/tab.png"));
  EXPECT_TRUE(fetch("data:image/png;base64,AAAA", "", "").isNull());
}

// Icons as sites serve them: ICO, JPEG, GIF and SVG as well as PNG, each drawn at its own size
// up to 64 pixels; an SVG is a drawing and is rendered at the size it is shown.
TEST_F(FaviconsTest, IconsOfEveryCommonFormatAreRedrawnAsPNG) {
  struct Case {
    std::string type, bytes;
    int side;
    std::array<int, 3> colour;
  };
  // The explicit length of 36 keeps the embedded NUL bytes; building from the bare pointer would
  // stop at the first one.
  std::string gif("GIF89a\x02\x00\x02\x00\x80\x00\x00\xff\x00\x00\x00\x00\xff,\x00\x00\x00\x00\x02\x00\x02\x00\x00\x02\x03" "D\x02\x05\x00;",
                  36);
  auto decoded = [](const char* base64) {
    auto bytes = velto::encoding::base64Decode(base64);
    return std::string(bytes->begin(), bytes->end());
  };
  // Raster icons keep their own pixel size (8, 8, 2) because it is under 64. Drawings are rendered
  // at 64.
  std::vector<Case> cases = {
      {"x-icon", decoded(kICO), 8, {51, 102, 204}},
      {"jpeg", decoded(kJPEG), 8, {204, 51, 51}},
      {"gif", gif, 2, {255, 0, 0}},
      {"svg+xml",
       R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="12"><rect width="24" height="12" fill="#00aa00"/></svg>)",
       64, {0, 170, 0}},
      // A drawing may say it is huge: it is still drawn at 64.
      {"svg+xml",
       R"(<svg xmlns="http://www.w3.org/2000/svg" width="90000" height="90000" viewBox="0 0 1 1"><rect width="1" height="1" fill="#0000ff"/></svg>)",
       64, {0, 0, 255}},
  };
  for (const Case& c : cases) {
    std::string url = "data:image/" + c.type + ";base64," +
                      velto::encoding::base64Encode(
                          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()));
    Value result = fetch(url, "", "");
    ASSERT_FALSE(result.isNull()) << c.type;
    EXPECT_EQ(result["width"], Value(c.side)) << c.type;
    auto p = Pixel(pngOf(result), c.side / 2, c.side / 2);
    // The tolerance of 6 leaves room for the lossy JPEG and for colour conversion.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(p[k], c.colour[k], 6) << c.type << " " << k;
    EXPECT_EQ(p[3], 255) << c.type;
  }
  // The 24 x 12 drawing fills the middle band of the square.
  Value wide = fetch("data:image/svg+xml,"
                     "%3Csvg%20xmlns%3D%22http%3A%2F%2Fwww.w3.org%2F2000%2Fsvg%22%20width%3D%2224%22%20height%3D%2212%22%3E"
                     "%3Crect%20width%3D%2224%22%20height%3D%2212%22%20fill%3D%22red%22%2F%3E%3C%2Fsvg%3E",
                     "", "");
  ASSERT_FALSE(wide.isNull());
  EXPECT_EQ(Pixel(pngOf(wide), 32, 8)[3], 0);
  EXPECT_EQ(Pixel(pngOf(wide), 32, 32)[0], 255);

  // A raster header that claims more than 4096 pixels is refused; truncated bytes give nothing.
  std::string huge = decoded(kJPEG);
  size_t sof = huge.find("\xff\xc0", 0, 2);
  ASSERT_NE(sof, std::string::npos);
  // In a JPEG start-of-frame segment the marker (2 bytes), length (2) and precision (1) come
  // first, so offset 5 is the high byte of the frame height.
  huge[sof + 5] = '\x40';  // height 0x4008
  EXPECT_EQ(VeltoFavicons::imageFromData(huge), nullptr);
  // The first 40 bytes of the ICO are a truncated file.
  EXPECT_EQ(VeltoFavicons::imageFromData(decoded(kICO).substr(0, 40)), nullptr);
}

TEST_F(FaviconsTest, DownloadsGoThroughTheProfileUnlessThePageShowedTheIcon) {
  int side = 0;
  std::string png = *VeltoFavicons::PNG({16, 16, {Solid(16, 16, 255, 0, 0)}}, side);
  IconServer server(png);
  // Schemes other than http(s) give null. The request count of 1 below shows that they made no
  // request.
  EXPECT_TRUE(fetch("ftp://127.0.0.1/icon.png", "", "").isNull());
  EXPECT_TRUE(fetch("chrome://favicon/x", "", "").isNull());
  auto downloaded = fetch(server.url("/icon.png", "HTTP"), "", "");
  EXPECT_EQ(Pixel(pngOf(downloaded), 8, 8)[0], 255);
  EXPECT_EQ(server.requests(), 1);

  auto shown = std::make_shared<VeltoFavicons::Image>(VeltoFavicons::Image{16, 16, {Solid(16, 16, 0, 0, 255)}});
  // Noted images are keyed by URL and profile together: the same URL in "Work" is answered from
  // memory, while "Home" downloads it.
  VeltoFavicons::noteImage(shown, server.url("/seen.png"), "Work");
  EXPECT_EQ(Pixel(pngOf(fetch(server.url("/seen.png"), "Work", "")), 8, 8)[2], 255);
  EXPECT_EQ(server.requests(), 1);  // answered from the page's own image
  fetch(server.url("/seen.png"), "Home", "");
  EXPECT_EQ(server.requests(), 2);  // another profile downloads
}

}  // namespace
