// The whole AVI repair job (header analysis, chunk scan, writer) on a
// damaged file that the input's recipe builds from a fixture recording
// (EngineFuzz.h).
//   byte 0: bit 0 the recording (the long one or the reference-length one)
//   bytes 1-6 and the rest: the slice and the mutations
// The engine repairs only files over 512 KiB, so slices run up to 1 MiB.

#include <string>

#include "EngineFuzz.h"
#include "repair/avi/RepairFileAvi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const vr::fuzz::Bytes recordings[2] = {vr::fuzz::readFixture("avi_long.avi"),
                                                vr::fuzz::readFixture("avi_ref.avi")};
  if (size < 1) return 0;
  const auto& base = recordings[data[0] & 1];
  if (base.empty()) {
    vr::fuzz::sayOnceWithoutFixtures("fuzz_avi_engine");
    return 0;
  }
  const vr::fuzz::Bytes damaged = vr::fuzz::buildDamaged(base, data, size, vr::fuzz::kAviSlice);
  const std::string& dir = vr::fuzz::scratchFolder();
  const std::string damagedPath = dir + "/damaged", output = dir + "/output";
  vr::fuzz::writeBytes(damagedPath, damaged);
  vr::fuzz::runWithinBound(damaged.size(), [&] {
    ::unlink(output.c_str());
    vr::fuzz::CheckingDelegate d;
    auto engine = RepairFileAvi::init();
    engine->setDelegate(&d);
    // The validity check runs first in the application; its answer does not
    // decide whether the job runs here.
    engine->fileValidityCheckAtPath(damagedPath);
    engine->retrieveAudioVideoSamplesForFileAtPath(damagedPath, output);
    vr::fuzz::checkEnding(d, output);
    if (d.ending == "error" && d.code != 107 && d.code != 108)
      vr::fuzz::CheckingDelegate::fault("MP4/MOV error from the AVI engine");
    if (d.ending == "reference") vr::fuzz::CheckingDelegate::fault("the AVI engine asked for a reference");
  });
  ::unlink(output.c_str());
  return 0;
}
