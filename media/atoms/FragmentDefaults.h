#pragma once
// Sample durations of a fragmented movie, whose movie atom holds no samples
// (its sample tables are empty) and names its tracks' defaults in 'mvex':
// the track extends boxes ('trex'), and the fragments ('moof') with their
// track fragment headers ('tfhd') and runs ('trun').

#include <cstdint>
#include <map>

namespace vr {

// track_ID -> sample duration (media time scale units); only durations
// above 0 are listed.
using SampleDurations = std::map<uint32_t, uint32_t>;

// The default_sample_duration of every 'trex' in the 'mvex' box `bytes`
// (its whole box, `size` bytes).
SampleDurations trexSampleDurations(const uint8_t* bytes, uint64_t size);

// The sample duration of each track in the movie fragment box `bytes`
// ('moof', `size` bytes): the most frequent duration of its first run where
// the 'trun' carries durations, else the 'tfhd' default, else the track's
// entry in `defaults`. The first track fragment of a track decides.
SampleDurations fragmentSampleDurations(const uint8_t* bytes, uint64_t size, const SampleDurations& defaults);

}  // namespace vr
