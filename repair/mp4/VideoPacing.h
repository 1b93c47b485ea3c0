#pragma once
// The sample durations of a video track whose frame rate changes during the
// recording (a phone lowers it in low light): the sound is the recording's
// clock, and the recorder interleaves the tracks by time, so each run of
// pictures lasts as long as the sound written between it and the next run.

#include <cstdint>
#include <vector>

#include "media/atoms/CompositionOffsetEntery.h"
#include "media/atoms/TimeToSampleEntery.h"

namespace vr {

struct VideoRun {
  uint32_t samples = 0;      // counted video samples of the run
  double audioSeconds = 0;   // the sound between this run and the next
};

// The time-to-sample entries of the runs' samples, in `timeScale` units.
// Recorders interleave in small chunks (a picture or two and an AAC frame or
// two), whose sound stands for its pictures' time only to within a frame:
// runs are taken together until their sound lasts at least `span` seconds,
// and the pictures of such a group share its time evenly (rounded so that
// no rounding adds up along the track). Pictures behind the last sound, or
// of a group with too little of it to give each a unit, keep the picture
// duration of the group before, or `fallbackDuration` before any. A
// picture takes the one of `usual` (the durations the recorder gives its
// pictures, from the reference) that keeps it nearest its time, where that
// is within a picture of it, so that the track's pictures last as a
// recording's do; none lasts less than half the shortest of them.
// The durations the recorder gives its pictures, from a recording's own
// tables: the distinct steps between its presentation times (decoding
// times plus composition offsets, 'signedOffsets' for a version-1 table),
// in the order first met. Decoding times are a muxer's: where two encodes
// are joined, one whose pictures are reordered behind one whose are not, it
// squeezes a few of them a tick apart to keep them increasing, which no
// picture lasts. Without offsets for every sample, the decoding durations,
// the last sample's left out (recorders often shorten it).
std::vector<uint32_t> presentedDurations(const std::vector<TimeToSampleEntery>& decode,
                                         const std::vector<CompositionOffsetEntery>& composition,
                                         bool signedOffsets = false);

std::vector<TimeToSampleEntery> durationsFromAudio(const std::vector<VideoRun>& runs, uint32_t timeScale,
                                                   uint32_t fallbackDuration,
                                                   const std::vector<uint32_t>& usual = {}, double span = 0.3);

// The picture durations, in `timeScale` units, that the sound shows the
// pictures to have run at where these differ from `pictureDuration` (a
// recorder that lowered its rate, where its other recordings keep one);
// none where the sound shows no other. Over groups of runs formed as above,
// a stretch of groups whose sound per picture is more than 15 % off that
// duration, either way, and within 15 % of each other, for at least
// `sustained` seconds of sound and in at least three groups, gives the
// duration of its sound per picture. A damaged region, that swallowed more
// of one track than of the other, puts a group or two off, never such a
// stretch.
std::vector<uint32_t> durationsShownBySound(const std::vector<VideoRun>& runs, uint32_t timeScale,
                                            uint32_t pictureDuration, double span = 0.3, double sustained = 2.0);

}  // namespace vr
