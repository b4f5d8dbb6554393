/*
 * Draws made-up pictures from a seed and renders a print as a tilted, turned, partly covered
 * camera view whose true corners are known. The seeded pictures and the views share one clutter
 * painter; a view lays the warped print over a background, then adds the band, blur, light and
 * noise in that order, and encodes the frame. Its grey picture is decoded from those encoded
 * bytes, so JPEG losses are in it too. Each generator is local and seeded by the caller, so an
 * extra draw anywhere shifts everything drawn after it.
 */
#include "reco/views.h"

#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>

namespace reco {

namespace {

// Wraps the pixels without copying and casts const away: the picture must outlive the Mat, and
// whoever draws on it must clone first, as renderView does.
cv::Mat asMat(const GrayPicture& p) {
  return cv::Mat(p.height, p.width, CV_8UC1, const_cast<std::uint8_t*>(p.pixels.data()));
}

// Copies row by row because a Mat may pad its rows, while the picture holds pixel (x, y) at y *
// width + x. Expects one 8-bit channel.
GrayPicture fromMat(const cv::Mat& m) {
  GrayPicture p;
  p.width = m.cols;
  p.height = m.rows;
  p.pixels.resize(static_cast<std::size_t>(m.cols) * m.rows);
  for (int y = 0; y < m.rows; ++y) std::copy_n(m.ptr<std::uint8_t>(y), m.cols, &p.pixels[y * m.cols]);
  return p;
}

// The longer side must be at least 8, since side / 8 is a divisor. At 640 px, r runs from 4 to 83.
void drawClutter(cv::Mat& m, std::mt19937& rng, int shapes, bool withText) {
  std::uniform_int_distribution<int> grey(0, 255);
  auto rx = [&] { return static_cast<int>(rng() % m.cols); };
  auto ry = [&] { return static_cast<int>(rng() % m.rows); };
  int side = std::max(m.cols, m.rows);
  for (int i = 0; i < shapes; ++i) {
    int kind = static_cast<int>(rng() % 5);
    int r = 4 + static_cast<int>(rng() % (side / 8));
    cv::Scalar c(grey(rng));
    switch (kind) {
      case 0: cv::circle(m, {rx(), ry()}, r, c, (rng() % 3 == 0) ? 2 : -1, cv::LINE_AA); break;
      case 1: cv::rectangle(m, cv::Rect(rx(), ry(), r, 4 + static_cast<int>(rng() % (side / 8))), c, -1); break;
      case 2: cv::line(m, {rx(), ry()}, {rx(), ry()}, c, 1 + static_cast<int>(rng() % 4), cv::LINE_AA); break;
      case 3: {
        std::vector<cv::Point> poly;
        int cx = rx(), cy = ry();
        // The bound is drawn anew at each test, so a polygon gets 3 to 6 corners, with 4 the
        // likeliest count.
        for (int k = 0; k < 3 + static_cast<int>(rng() % 4); ++k) {
          poly.emplace_back(cx + static_cast<int>(rng() % (2 * r + 1)) - r, cy + static_cast<int>(rng() % (2 * r + 1)) - r);
        }
        cv::fillPoly(m, std::vector<std::vector<cv::Point>>{poly}, c, cv::LINE_AA);
        break;
      }
      default:
        cv::ellipse(m, {rx(), ry()}, {r, r / 2 + 1}, static_cast<double>(rng() % 180), 0, 360, c, -1, cv::LINE_AA);
    }
  }
  // Words go on top of the shapes, one per six: 40 shapes give 6. All seeds share the list, so
  // unrelated pictures can carry the same lettering.
  if (withText) {
    static const char* words[] = {"QIRO", "print", "scan", "42", "poster", "AR", "page", "Zx7", "mango", "tour"};
    for (int i = 0; i < shapes / 6; ++i) {
      cv::putText(m, words[rng() % 10], {rx(), ry()}, static_cast<int>(rng() % 8), 0.5 + (rng() % 20) / 10.0,
                  cv::Scalar(grey(rng)), 1 + static_cast<int>(rng() % 3), cv::LINE_AA);
    }
  }
}

}  // namespace

// The multiplier is odd, so distinct seeds stay distinct modulo 2^32. Seed 0 starts the generator
// at 17 here and at 99991 in syntheticBackground, so the two differ.
GrayPicture syntheticPicture(std::uint32_t seed, int width, int height) {
  std::mt19937 rng(seed * 2654435761u + 17);
  cv::Mat m(height, width, CV_8UC1);
  // A smooth gradient below the shapes, so that plain parts are not flat.
  double a = (rng() % 100) / 100.0, b = (rng() % 100) / 100.0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // a and b are at most 0.99, which keeps the value between 60 and 178, within a byte. With a
      // = 0.5 and b = 0.3 the centre gets 60 + 120 * 0.4 / 2 = 84.
      m.at<std::uint8_t>(y, x) = static_cast<std::uint8_t>(60 + 120 * (a * x / width + b * y / height) / 2);
    }
  }
  drawClutter(m, rng, 90 + static_cast<int>(rng() % 60), true);
  return fromMat(m);
}

GrayPicture syntheticBackground(std::uint32_t seed, int width, int height) {
  std::mt19937 rng(seed * 40503u + 99991);
  cv::Mat m(height, width, CV_8UC1, cv::Scalar(100 + static_cast<int>(rng() % 80)));
  drawClutter(m, rng, 40, true);
  cv::GaussianBlur(m, m, cv::Size(0, 0), 1.2);
  return fromMat(m);
}

View renderView(const GrayPicture& print, const ViewParams& p, std::uint32_t seed, const GrayPicture* background) {
  std::mt19937 rng(seed);
  const int W = p.width, H = p.height;
  cv::Mat frame;
  // A background of another size is not scaled but replaced by one drawn from the seed.
  if (background && background->width == W && background->height == H) {
    frame = asMat(*background).clone();
  } else {
    frame = asMat(syntheticBackground(seed, W, H)).clone();
  }
  // A pinhole camera with a 60 degree horizontal field of view looks at the print.
  double f = W / (2 * std::tan(30.0 * M_PI / 180));
  double printW = p.scale * W;
  double printH = printW * print.height / print.width;
  double distance = f;  // at this distance a face-on print spans printW pixels
  double tilt = p.tiltDeg * M_PI / 180, axis = p.tiltAxisDeg * M_PI / 180, roll = p.rollDeg * M_PI / 180;
  cv::Vec3d u(std::cos(axis), std::sin(axis), 0);
  cv::Mat rot;
  // Rodrigues takes the axis times the angle. The axis lies in the print's plane: 0 degrees tips
  // it about the horizontal, 90 about the vertical.
  cv::Rodrigues(cv::Vec3d(u[0] * tilt, u[1] * tilt, 0), rot);
  cv::Mat rollM;
  cv::Rodrigues(cv::Vec3d(0, 0, roll), rollM);
  // Tilt first, then roll about the viewing axis, so roll merely turns the tilted image; swapped,
  // it would change which edge of the print leans away.
  cv::Mat r = rollM * rot;
  std::array<cv::Point2f, 4> src{cv::Point2f(0, 0), cv::Point2f(print.width, 0),
                                 cv::Point2f(print.width, print.height), cv::Point2f(0, print.height)};
  std::array<cv::Point2f, 4> dst;
  View view;
  for (int i = 0; i < 4; ++i) {
    cv::Mat X = (cv::Mat_<double>(3, 1) << (src[i].x / print.width - 0.5) * printW,
                 (src[i].y / print.height - 0.5) * printH, 0);
    cv::Mat Y = r * X;
    double z = Y.at<double>(2) + distance;
    // Offsets are added after the division, so they slide the view without changing its
    // perspective. Face-on with W = 640 and scale 0.5, the left edge lies at -160 + 320 = 160.
    // Corners may fall outside the frame.
    double x = f * Y.at<double>(0) / z + W / 2.0 + p.offsetX * W;
    double y = f * Y.at<double>(1) / z + H / 2.0 + p.offsetY * H;
    dst[i] = cv::Point2f(static_cast<float>(x), static_cast<float>(y));
    view.corners[i] = {x, y};
  }
  cv::Mat h = cv::getPerspectiveTransform(src.data(), dst.data());
  cv::Mat printMat = asMat(print);
  cv::Mat warped, mask;
  cv::warpPerspective(printMat, warped, h, frame.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
  // A white sheet warped the same way marks where the print lands; black in the warped print alone
  // could be ink or border. Above 128 keeps pixels about half covered or more.
  cv::Mat ones(printMat.size(), CV_8UC1, cv::Scalar(255));
  cv::warpPerspective(ones, mask, h, frame.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
  warped.copyTo(frame, mask > 128);
  if (p.occlusion > 0) {
    // A hand or another sheet over part of the print: a blank band from one side.
    double share = std::min(0.9, p.occlusion);
    std::array<cv::Point2f, 4> part = src;
    int side = static_cast<int>(rng() % 4);
    float w = static_cast<float>(print.width), hh = static_cast<float>(print.height);
    // The band is laid out in print coordinates and carried through h, so it leans with the print.
    // For a 400 px wide print and share 0.25, side 1 covers x from 300 to 400. The reported
    // corners stay those of the whole print.
    if (side == 0) part = {cv::Point2f(0, 0), cv::Point2f(w * share, 0), cv::Point2f(w * share, hh), cv::Point2f(0, hh)};
    if (side == 1) part = {cv::Point2f(w * (1 - share), 0), cv::Point2f(w, 0), cv::Point2f(w, hh), cv::Point2f(w * (1 - share), hh)};
    if (side == 2) part = {cv::Point2f(0, 0), cv::Point2f(w, 0), cv::Point2f(w, hh * share), cv::Point2f(0, hh * share)};
    if (side == 3) part = {cv::Point2f(0, hh * (1 - share)), cv::Point2f(w, hh * (1 - share)), cv::Point2f(w, hh), cv::Point2f(0, hh)};
    std::vector<cv::Point2f> inView;
    cv::perspectiveTransform(std::vector<cv::Point2f>(part.begin(), part.end()), inView, h);
    std::vector<cv::Point> poly(inView.begin(), inView.end());
    cv::fillConvexPoly(frame, poly, cv::Scalar(static_cast<int>(rng() % 200) + 30), cv::LINE_AA);
  }
  if (p.blurSigma > 0) cv::GaussianBlur(frame, frame, cv::Size(0, 0), p.blurSigma);
  // The conversion saturates: light 1.5 turns 200 into 255, not a wrapped value.
  if (p.light != 1.0) frame.convertTo(frame, CV_8UC1, p.light, 0);
  if (p.noiseSigma > 0) {
    // From the view's own seed, not OpenCV's process-wide generator: a view must not depend on
    // what was drawn before it (which views a bench made at other sizes, which tests ran first).
    cv::Mat noise(frame.size(), CV_16SC1);
    // Two statements fix which draw becomes the high half; within one expression the order would
    // be unspecified.
    std::uint64_t noiseSeed = rng();
    noiseSeed = noiseSeed << 32 | rng();
    cv::RNG noiseRng(noiseSeed);
    noiseRng.fill(noise, cv::RNG::NORMAL, 0, p.noiseSigma);
    // Signed 16 bits hold sums outside a byte until the conversion back clamps them: 250 + 20
    // becomes 255, 5 - 12 becomes 0.
    cv::Mat f16;
    frame.convertTo(f16, CV_16SC1);
    f16 += noise;
    f16.convertTo(frame, CV_8UC1);
  }
  std::vector<std::uint8_t> bytes;
  if (p.jpegQuality > 0) {
    cv::imencode(".jpg", frame, bytes, {cv::IMWRITE_JPEG_QUALITY, p.jpegQuality});
  } else {
    cv::imencode(".png", frame, bytes);
  }
  view.bytes = bytes;
  view.gray = decodeGray(bytes);
  return view;
}

std::vector<std::uint8_t> encodePng(const GrayPicture& picture) {
  std::vector<std::uint8_t> out;
  cv::imencode(".png", asMat(picture), out);
  return out;
}

std::vector<std::uint8_t> encodeJpeg(const GrayPicture& picture, int quality) {
  std::vector<std::uint8_t> out;
  cv::imencode(".jpg", asMat(picture), out, {cv::IMWRITE_JPEG_QUALITY, quality});
  return out;
}

// Expects tightly packed rows, 3 * width * height bytes. The encoder takes blue first, so the
// channels are swapped into a second Mat and the caller's buffer stays unchanged.
std::vector<std::uint8_t> encodePngRgb(const std::uint8_t* rgb, int width, int height) {
  cv::Mat m(height, width, CV_8UC3, const_cast<std::uint8_t*>(rgb));
  cv::Mat bgr;
  cv::cvtColor(m, bgr, cv::COLOR_RGB2BGR);
  std::vector<std::uint8_t> out;
  cv::imencode(".png", bgr, out);
  return out;
}

}  // namespace reco
