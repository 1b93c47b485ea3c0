#pragma once
// Range checks of parsed parameter sets: whether every field that the parser
// read faithfully lies in the range the codec allows (H.264 clause 7.4.2,
// H.265 clause 7.4.3), and whether the sets agree with the sets they refer
// to. A reference whose parameter sets fail them was damaged: the scan would
// judge the damaged file by wrong picture sizes and counts, and every
// repaired picture would be decoded with them.
//
// Fields behind a structure that the parsers do not read (scaling lists,
// the offsets of picture order count type 1, slice group maps) hold
// whatever bits follow; they are not judged.

#include <cstdint>
#include <string>

class SPS;
class PPS;
class SPS_265;
class PPS_265;
class VPS_265;

namespace vr {

// Each answers the first fault found as a short text ("seq_parameter_set_id
// 40"), empty when there is none.
std::string h264SpsFault(const ::SPS& sps);
std::string h264PpsFault(const ::PPS& pps, const ::SPS& sps);
std::string h265VpsFault(const VPS_265& vps);
// `vps` may be null (nothing to agree with then).
std::string h265SpsFault(const SPS_265& sps, const VPS_265* vps);
std::string h265PpsFault(const PPS_265& pps, const SPS_265& sps);

// The whole syntax of an H.264 sequence or picture parameter set NAL unit
// (`nal`, `size` bytes from its header), with the structures the parsers
// pass over (scaling lists, order type 1 offsets, VUI and HRD parameters,
// slice group maps): where the syntax does not end at the unit's stop bit,
// a bit of it was damaged. `chromaFormatIdc` is the SPS's (for the PPS's
// scaling lists). Empty when it ends there.
std::string h264SpsSyntaxFault(const uint8_t* nal, size_t size);
std::string h264PpsSyntaxFault(const uint8_t* nal, size_t size, int32_t chromaFormatIdc);

// The cropped picture size of an H.264 sequence parameter set, and its coded
// size (whole macroblocks). False when the fields are not there to say it.
bool h264PictureSize(const ::SPS& sps, uint32_t& croppedWidth, uint32_t& croppedHeight, uint32_t& codedWidth,
                     uint32_t& codedHeight);

}  // namespace vr
