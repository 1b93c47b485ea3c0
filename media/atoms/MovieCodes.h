#pragma once
// The value codes shared by the movie atom tree, its rebuild and the
// MP4/MOV engine.

#include <cstdint>

namespace vr {

// Track type code (Trak::trackType, Moov::getTrakWithType).
inline constexpr uint64_t kTrackTypeVideo = 1;
inline constexpr uint64_t kTrackTypeAudio = 2;
inline constexpr uint64_t kTrackTypeOther = ~uint64_t{0};

// Video codec code (Moov::getVideoCodecFormat). Not the same numbering as the
// codec format code of the sample description: 1002 here is H.265, there AAC.
inline constexpr uint64_t kVideoCodecH264 = 1001;
inline constexpr uint64_t kVideoCodecH265 = 1002;

// Request type code (AtomCreationRequest::requestType): the reverse of the
// track type code.
inline constexpr uint64_t kRequestTypeAudio = 1;
inline constexpr uint64_t kRequestTypeVideo = 2;

}  // namespace vr
