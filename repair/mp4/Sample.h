#pragma once
// One sample found in the damaged file: a video sample (one or more NAL
// units), an AAC frame or a PCM block. Chunks are lists of samples.

#include <cstdint>
#include <memory>
#include <vector>

#include "media/codec/NALU.h"

class Sample {
 public:
  // Sample type codes.
  static constexpr uint64_t kH264 = 0;
  static constexpr uint64_t kH265 = 1;
  static constexpr uint64_t kAAC = 2;
  static constexpr uint64_t kPCM = 3;

  static std::shared_ptr<Sample> initWithSampleType(uint64_t type, uint64_t offset, uint64_t size,
                                                    std::shared_ptr<NALU> nalu) {
    auto s = std::make_shared<Sample>();
    s->sampleType = type;
    s->sampleOffset = offset;
    s->sampleSize = size;
    s->nal = std::move(nalu);
    return s;
  }

  void setSampleOffset(uint64_t v) { sampleOffset = v; }
  void setSampleSize(uint64_t v) { sampleSize = v; }
  void setSampleType(uint64_t v) { sampleType = v; }
  void setNal(std::shared_ptr<NALU> v) { nal = std::move(v); }

  uint64_t sampleOffset = 0;
  uint64_t sampleSize = 0;
  uint64_t sampleType = 0;
  std::shared_ptr<NALU> nal;  // the first unit of a video sample; none for audio
};

using SampleList = std::vector<std::shared_ptr<Sample>>;
