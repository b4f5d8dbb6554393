// Shrinks a picture by a whole factor while its rows arrive one at a time: each output pixel is
// the mean of its factor x factor source block (smaller at the right and bottom edges). Only one
// row of sums is held besides the output, so a large source never sits in memory.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/images/bitmap.h"

namespace platform::images {

class RowReducer {
 public:
  // The output takes the reduced size and format; its pixels fill as rows are added.
  RowReducer(int sourceWidth, int sourceHeight, Bitmap::Format format, int factor, Bitmap& output)
      : width_(sourceWidth), height_(sourceHeight), channels_(Bitmap::channels(format)), factor_(factor), out_(output) {
    out_.format = format;
    out_.width = (sourceWidth + factor - 1) / factor;
    out_.height = (sourceHeight + factor - 1) / factor;
    out_.pixels.assign(out_.rowBytes() * static_cast<std::size_t>(out_.height), 0);
    sums_.assign(static_cast<std::size_t>(out_.width) * channels_, 0);
  }

  // The next source row, sourceWidth * channels bytes.
  void addRow(const std::uint8_t* row) {
    for (int x = 0; x < width_; ++x) {
      std::uint32_t* sum = &sums_[static_cast<std::size_t>(x / factor_) * channels_];
      for (int c = 0; c < channels_; ++c) sum[c] += row[static_cast<std::size_t>(x) * channels_ + c];
    }
    ++rowsInBlock_;
    ++rowsSeen_;
    if (rowsInBlock_ == factor_ || rowsSeen_ == height_) emit();
  }

 private:
  void emit() {
    std::uint8_t* target = out_.pixels.data() + out_.rowBytes() * static_cast<std::size_t>(outRow_);
    for (int ox = 0; ox < out_.width; ++ox) {
      const int columns = std::min(factor_, width_ - ox * factor_);
      const std::uint32_t count = static_cast<std::uint32_t>(columns * rowsInBlock_);
      for (int c = 0; c < channels_; ++c) {
        std::uint32_t& sum = sums_[static_cast<std::size_t>(ox) * channels_ + c];
        target[static_cast<std::size_t>(ox) * channels_ + c] = static_cast<std::uint8_t>((sum + count / 2) / count);
        sum = 0;
      }
    }
    ++outRow_;
    rowsInBlock_ = 0;
  }

  int width_, height_, channels_, factor_;
  Bitmap& out_;
  std::vector<std::uint32_t> sums_;
  int rowsInBlock_ = 0, rowsSeen_ = 0, outRow_ = 0;
};

}  // namespace platform::images
