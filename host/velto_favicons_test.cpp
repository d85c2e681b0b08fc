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
  auto image = VeltoFavicons::imageFromPNG(png);
  const auto& rep = image->representations.front();
  const uint8_t* p = &rep.rgba[(static_cast<size_t>(y) * rep.pixelsWide + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// A loopback server answering every GET with the same PNG, counting requests.
class IconServer {
 public:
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
        if (client < 0 || stopping_) {
          if (client >= 0) close(client);
          return;
        }
        char buffer[4096];
        recv(client, buffer, sizeof buffer, 0);
        requests_ += 1;
        std::string answer = "HTTP/1.0 200 OK\r\nContent-Type: image/png\r\n\r\n" + body_;
        send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
        close(client);
      }
    });
  }
  ~IconServer() {
    stopping_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string url(const std::string& path, const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
  }
  int requests() const { return requests_; }

 private:
  std::string body_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

class FaviconsTest : public BridgeTest {
 protected:
  Value fetch(const std::string& url, const std::string& profile, const std::string& name) {
    std::optional<Value> result;
    VeltoFavicons::fetch(url, profile, name, [&](Value v) { result = std::move(v); });
    foundation::RunLoop::main().runUntil([&] { return result.has_value(); }, std::chrono::milliseconds(5000));
    EXPECT_TRUE(result) << url;
    return result.value_or(Value());
  }
  static std::string pngOf(const Value& result) {
    std::string uri = result["uri"].asString();
    auto bytes = velto::encoding::base64Decode(uri.substr(uri.find(',') + 1));
    return std::string(bytes->begin(), bytes->end());
  }
};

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
  EXPECT_FALSE(VeltoFavicons::PNG({0, 16, {Solid(4, 4, 1, 1, 1)}}, side));

  // 100 x 50 is centred in the square with 16 clear rows above and below.
  Rep wide = Solid(100, 50, 0, 255, 0);
  wide.pointsWide = 100;
  wide.pointsHigh = 50;
  auto png = VeltoFavicons::PNG({100, 50, {wide}}, side);
  ASSERT_TRUE(png);
  EXPECT_EQ(side, 64);
  EXPECT_EQ(Pixel(*png, 32, 15)[3], 0);
  EXPECT_EQ(Pixel(*png, 32, 16)[3], 255);
  EXPECT_EQ(Pixel(*png, 32, 47)[3], 255);
  EXPECT_EQ(Pixel(*png, 32, 48)[3], 0);
  EXPECT_EQ(VeltoFavicons::imageFromPNG("not a png"), nullptr);
}

TEST_F(FaviconsTest, NamesDecideBetweenAFileAndADataURL) {
  int side = 0;
  VeltoFavicons::Image image{16, 16, {Solid(16, 16, 9, 9, 9)}};
  std::string png = *VeltoFavicons::PNG(image, side);
  std::string dataURL = "data:image/png;base64," + velto::encoding::base64Encode(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(png.data()), png.size()));
  auto stored = fetch(dataURL, "Work", "tab_7-a");
  std::string uri = stored["uri"].asString();
  EXPECT_EQ(uri.rfind("file://", 0), 0u) << uri;
  EXPECT_TRUE(std::filesystem::exists(dataDirectory_ + "/Profile Work/Velto Favicons/tab_7-a.png"));
  EXPECT_NE(uri.find("/Profile%20Work/Velto%20Favicons/tab_7-a.png?v="), std::string::npos) << uri;
  EXPECT_EQ(stored["width"], Value(16));
  for (const std::string& name : {std::string("a.b"), std::string("a b"), std::string(""), std::string(81, 'x')}) {
    EXPECT_EQ(fetch(dataURL, "Work", name)["uri"].asString().rfind("data:image/png;base64,", 0), 0u) << name;
  }
  EXPECT_EQ(fetch(dataURL, "incognito@Work", "tab")["uri"].asString().rfind("data:", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(dataDirectory_ + "/Profile Work/Velto Favicons/tab.png"));
  EXPECT_TRUE(fetch("data:image/png;base64,AAAA", "", "").isNull());
}

TEST_F(FaviconsTest, DownloadsGoThroughTheProfileUnlessThePageShowedTheIcon) {
  int side = 0;
  std::string png = *VeltoFavicons::PNG({16, 16, {Solid(16, 16, 255, 0, 0)}}, side);
  IconServer server(png);
  EXPECT_TRUE(fetch("ftp://127.0.0.1/icon.png", "", "").isNull());
  EXPECT_TRUE(fetch("chrome://favicon/x", "", "").isNull());
  auto downloaded = fetch(server.url("/icon.png", "HTTP"), "", "");
  EXPECT_EQ(Pixel(pngOf(downloaded), 8, 8)[0], 255);
  EXPECT_EQ(server.requests(), 1);

  auto shown = std::make_shared<VeltoFavicons::Image>(VeltoFavicons::Image{16, 16, {Solid(16, 16, 0, 0, 255)}});
  VeltoFavicons::noteImage(shown, server.url("/seen.png"), "Work");
  EXPECT_EQ(Pixel(pngOf(fetch(server.url("/seen.png"), "Work", "")), 8, 8)[2], 255);
  EXPECT_EQ(server.requests(), 1);  // answered from the page's own image
  fetch(server.url("/seen.png"), "Home", "");
  EXPECT_EQ(server.requests(), 2);  // another profile downloads
}

}  // namespace
