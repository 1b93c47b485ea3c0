// The whole MP4/MOV repair job (reference parsing, scan, AAC search, writer,
// movie rebuild) against a real reference fixture, on a damaged file that
// the input's recipe builds from a fixture recording (EngineFuzz.h).
//   byte 0: bits 0-2 the kind (H.264+AAC, H.265+AAC, H.264+'sowt',
//           H.264+'twos', H.264 only); bit 3: the damaged file is its own
//           reference, sliced from the reference recording (its movie atom
//           damaged as well)
//   bytes 1-6 and the rest: the slice and the mutations

#include <string>

#include "EngineFuzz.h"
#include "repair/mp4/RepairFile.h"

namespace {

struct Kind {
  const char* ref;
  const char* recording;
};
constexpr Kind kKinds[] = {
    {"h264_aac_ref.mp4", "h264_aac_long.mp4"},  {"h265_aac_ref.mp4", "h265_aac_long.mp4"},
    {"h264_sowt_ref.mov", "h264_sowt_long.mov"}, {"h264_twos_ref.mov", "h264_twos_long.mov"},
    {"h264_only_ref.m4v", "h264_only_long.m4v"},
};
constexpr size_t kKindCount = sizeof kKinds / sizeof kKinds[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<vr::fuzz::Bytes> recordings, references;
  if (recordings.empty()) {
    for (const auto& k : kKinds) {
      recordings.push_back(vr::fuzz::readFixture(k.recording));
      references.push_back(vr::fuzz::readFixture(k.ref));
    }
  }
  if (size < 1) return 0;
  const size_t kind = (data[0] & 7) % kKindCount;
  const bool self = data[0] & 8;
  const auto& base = self ? references[kind] : recordings[kind];
  if (base.empty() || references[kind].empty()) {
    vr::fuzz::sayOnceWithoutFixtures("fuzz_mp4_engine");
    return 0;
  }
  const vr::fuzz::Bytes damaged = vr::fuzz::buildDamaged(base, data, size, self ? vr::fuzz::kMp4SelfSlice : vr::fuzz::kMp4Slice);
  const std::string& dir = vr::fuzz::scratchFolder();
  const std::string damagedPath = dir + "/damaged", output = dir + "/output";
  vr::fuzz::writeBytes(damagedPath, damaged);
  const std::string ref = self ? damagedPath : vr::fuzz::fixturePath(kKinds[kind].ref);
  vr::fuzz::runWithinBound(damaged.size(), [&] {
    ::unlink(output.c_str());
    vr::fuzz::CheckingDelegate d;
    auto engine = RepairFile::init();
    engine->setDelegate(&d);
    engine->repairMOVWithRefFileAtPath(ref, damagedPath, output);
    vr::fuzz::checkEnding(d, output);
    // Codes of the MP4/MOV engine only.
    if (d.ending == "error" && d.code == 107) vr::fuzz::CheckingDelegate::fault("AVI error from the MP4 engine");
  });
  ::unlink(output.c_str());
  return 0;
}
