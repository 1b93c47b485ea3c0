#include "repair/avi/RepairFileAvi.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// Normalises a 1-based table pair to hold `count` entries (a table never
// holds fewer entries than its count says).
uint64_t usableCount(uint64_t count, const std::vector<uint64_t>& sizes,
                     const std::vector<uint64_t>& offsets) {
  const uint64_t have = std::min(sizes.size(), offsets.size());
  return have == 0 ? 0 : std::min(count, uint64_t(have - 1));
}

}  // namespace

// ---------------------------------------------------------------------------
// Layout of the repaired file

// Bytes of the repaired file before its first chunk: the header list and
// the standard indexes of no chunks.
uint64_t RepairFileAvi::headerSize() const {
  return videoOnly ? 268 + videostrfdata.size() : 436 + videostrfdata.size() + audiostrfdata.size();
}

void RepairFileAvi::computeLayout() {
  videosamplecount = usableCount(videosamplecount, videosamplesizearray, videosampleoffsetarray);
  audiosamplecount =
      videoOnly ? 0 : usableCount(audiosamplecount, audiosamplesizearray, audiosampleoffsetarray);
  // The sizes written are those of the bytes written.
  videostrfsize = videostrfdata.size();
  audiostrfsize = videoOnly ? 0 : audiostrfdata.size();
  const uint64_t vs = videostrfsize, as = audiostrfsize;
  const uint64_t vc = videosamplecount, ac = audiosamplecount;
  videodatasize = 0;
  for (uint64_t k = 1; k <= vc; ++k) videodatasize += videosamplesizearray[k];
  audiodatasize = 0;
  for (uint64_t k = 1; k <= ac; ++k) audiodatasize += audiosamplesizearray[k];
  const uint64_t vds = videodatasize, ads = audiodatasize;

  // A file with audio has two stream lists and two standard indexes; a
  // video-only one has neither the audio 'strl' nor 'ix01'.
  const uint64_t audioStrl = videoOnly ? 0 : as + 136;  // its LIST header and list
  const uint64_t audioIx = videoOnly ? 0 : 8 * ac + 32;  // its chunk header and index
  ix00size = 8 * vc + 24;
  ix01size = videoOnly ? 0 : 8 * ac + 24;
  videoindxsize = 44;
  audioindxsize = videoOnly ? 0 : 44;
  videostrlListsize = vs + 128;
  audiostrlListsize = videoOnly ? 0 : as + 128;
  AVILISTsize = vs + 204 + audioStrl;
  ix00location = AVILISTsize + 40;
  ix01location = ix00location + 8 * vc + 24;
  baseoffsetforvideo = ix01location + audioIx;
  movisize = 36 + 16 * vc + vds + audioIx + 8 * ac + ads;
  RIFFLISTsize = AVILISTsize + movisize + 20;
  baseoffsetforaudio = baseoffsetforvideo + vds + 8 * vc;
}
