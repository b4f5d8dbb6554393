/*
 * Fills a store with a small demo feed and paints the pictures it refers to. Each demo item
 * carries two pattern functions, which are evaluated pixel by pixel, encoded as PNG and written
 * below the content folder. The matching rows hold URLs built from the base URL, so the server at
 * that URL must serve the same content folder. Pictures are written first and the feed is replaced
 * afterwards.
 */
#include "server/demo_seed.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "platform/images/codec.h"

namespace server {
namespace {

struct Rgb {
  std::uint8_t r, g, b;
};

using Pattern = std::function<Rgb(int x, int y, int width, int height)>;

// Calls the pattern once per pixel, row by row from the top left, and throws if the encoder
// reports an error.
std::vector<std::uint8_t> paintPng(int width, int height, const Pattern& pattern) {
  platform::Bitmap image = platform::Bitmap::filled(width, height, platform::Bitmap::RGB24);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      Rgb c = pattern(x, y, width, height);
      image.setPixel(x, y, {c.r, c.g, c.b, 255});
    }
  }
  auto png = platform::images::encodePng(image);
  if (!png) throw std::runtime_error("demo picture: " + png.error);
  return std::move(*png);
}

// Blends each channel, with t held to 0..1 and the result rounded. Halfway from teal (0, 128, 128)
// to sand (238, 214, 175) gives (119, 171, 152).
Rgb mix(Rgb a, Rgb b, double t) {
  auto lerp = [t](std::uint8_t u, std::uint8_t v) {
    return static_cast<std::uint8_t>(std::lround(u + (v - u) * std::clamp(t, 0.0, 1.0)));
  };
  return {lerp(a.r, b.r), lerp(a.g, b.g), lerp(a.b, b.b)};
}

// Diagonal bands: x + y is constant along each one. With period 10, sums 0 to 9 give b and 10 to
// 19 give a. The period must not be 0.
Pattern stripes(Rgb a, Rgb b, int period) {
  return [=](int x, int y, int, int) { return ((x + y) / period) % 2 ? a : b; };
}

Pattern checker(Rgb a, Rgb b, int cell) {
  return [=](int x, int y, int, int) { return ((x / cell) + (y / cell)) % 2 ? a : b; };
}

// Rings around the picture's centre. With period 12, distances below 12 give b, and those from 12
// to just under 24 give a.
Pattern rings(Rgb a, Rgb b, int period) {
  return [=](int x, int y, int w, int h) {
    double d = std::hypot(x - w / 2.0, y - h / 2.0);
    return static_cast<int>(d / period) % 2 ? a : b;
  };
}

// Dividing by h - 1 makes the last row exactly `bottom`; a picture one row high takes `top` and
// avoids a division by zero.
Pattern gradient(Rgb top, Rgb bottom) {
  return [=](int, int y, int, int h) { return mix(top, bottom, h > 1 ? double(y) / (h - 1) : 0.0); };
}

struct DemoItem {
  const char* slug;
  const char* title;
  const char* content;
  int published;
  Pattern thumbnail;
  Pattern image;
};

std::vector<DemoItem> demoItems() {
  const Rgb teal{0, 128, 128}, sand{238, 214, 175}, coral{255, 112, 84}, navy{20, 40, 90}, lime{150, 200, 60},
      white{250, 250, 250}, plum{110, 50, 120}, gold{240, 190, 40};
  // In feed order: the first one is shown at the top.
  return {
      {"welcome", "Welcome to QIRO",
       "Point your camera at a QIRO poster and watch it come alive: 3D models, videos and pictures "
       "appear right on the print.",
       1, rings(teal, sand, 12), gradient(teal, sand)},
      {"share", "New: share what you scan",
       "While content is on screen, tap the share button to send a picture of it to your friends.", 1,
       stripes(coral, white, 10), stripes(coral, navy, 24)},
      {"spring", "Spring campaign on posters near you",
       "This spring, posters in stations and shops carry new AR content. Look for the QIRO sign, scan "
       "the poster and collect the coupon links that come with some of them. The campaign runs until "
       "the end of May; new posters are added every week, so come back and scan again.",
       1, checker(lime, navy, 16), checker(lime, white, 40)},
      {"summer-draft", "Draft: summer campaign", "Not published yet: the app leaves unpublished items out.", 0,
       stripes(plum, gold, 6), gradient(plum, gold)},
  };
}

void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing before the check flushes the buffer, so a write that fails only then is reported too.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

DemoSeed seedDemo(Database& db, const std::filesystem::path& contentDir, const std::string& baseUrl) {
  std::string base = baseUrl;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::filesystem::path folder = contentDir / "announcements";
  std::filesystem::create_directories(folder);

  DemoSeed seed;
  std::vector<NewAnnouncement> rows;
  for (const DemoItem& item : demoItems()) {
    // Distinct last path segments: the app caches images under the URL's last segment.
    std::string thumbName = std::string(item.slug) + "-thumb.png";
    std::string imageName = std::string(item.slug) + "-image.png";
    writeFile(folder / thumbName, paintPng(160, 160, item.thumbnail));
    writeFile(folder / imageName, paintPng(640, 360, item.image));
    seed.pictures.push_back(folder / thumbName);
    seed.pictures.push_back(folder / imageName);
    rows.push_back({.title = item.title,
                    .content = item.content,
                    .thumbnail = base + "/content/announcements/" + thumbName,
                    .contentImage = base + "/content/announcements/" + imageName,
                    .published = item.published});
  }

  // Comes after all pictures are written, so a failure while painting or writing leaves the
  // existing announcements in place.
  db.clearAnnouncements();
  // The feed lists newest first, and rows added within one second share their time: add the
  // last one first so that the ids put them in the intended order.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    // Inserting at the front turns the reversed adding order back into feed order. In a new
    // database the draft gets id 1 and the welcome item 4, so the list reads 4, 3, 2, 1.
    seed.announcementIds.insert(seed.announcementIds.begin(), db.addAnnouncement(*it));
  }
  db.setVersion("Android", "1.0.0");
  return seed;
}

}  // namespace server
