// Helpers of the media tests: a temporary folder, a captured log, a loopback HTTP server, and a
// frame loop that drives a decoder on the virtual clock.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/video_decoder.h"
#include "platform/runtime/log.h"

namespace media_test {

// A fresh folder under the system's temp folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& bytes);

// Takes the engine log for the life of the object (and keeps it off stderr).
class LogCapture {
 public:
  struct Line {
    platform::log::Level level;
    std::string text;
  };
  LogCapture();
  ~LogCapture();
  const std::vector<Line>& lines() const { return lines_; }
  std::vector<std::string> errors() const;
  std::string all() const;

 private:
  std::vector<Line> lines_;
};

// An HTTP server on 127.0.0.1 with a free port, stopped by the destructor.
class TestHttpServer {
 public:
  TestHttpServer();
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  void serve(const std::string& path, std::string body, const std::string& contentType);
  // Takes the request and answers nothing until the server stops (at most 30 s).
  void hang(const std::string& path);
  std::string url(const std::string& path) const;
  int port() const;
  int requests() const;  // requests received so far, answered or not

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A free loopback port with nothing listening on it.
int closedPort();

// Calls decoder.advance(dt), then step(), until step returns false or the decoder has ended or
// failed. Where the clock did not move (the decoder is still catching up), it waits a millisecond
// of real time, so a slow machine makes the test slower, never different. Gives up after
// `guardSeconds` of real time and returns false.
bool runFrames(platform::VideoDecoder& decoder, double dt, const std::function<bool()>& step,
               double guardSeconds = 30.0);

// Waits in real time until pred holds; false after guardSeconds.
bool waitFor(const std::function<bool()>& pred, double guardSeconds = 10.0);

struct Rgb {
  double r = 0, g = 0, b = 0;
};
Rgb meanColour(const platform::VideoDecoder::Frame& frame);
bool isRed(const platform::VideoDecoder::Frame& frame);
bool isBlue(const platform::VideoDecoder::Frame& frame);

}  // namespace media_test
