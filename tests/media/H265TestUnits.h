/*
 * Codes H.265 SPS and PPS units bit by bit from structs of plain syntax values, so a test sets a
 * few fields and gets the bytes of a NAL unit back. Each build() starts a fresh H265BitWriter and
 * leaves its struct untouched, so one spec can be changed and built again. Values are written
 * without range checks, which lets tests code illegal ones on purpose. The resulting vector can
 * then go through ExactBytes, whole or cut to a prefix, on its way to a parser.
 */
#pragma once
// Builders for H.265 parameter-set units in the tests, and an exact-size copy
// so that the address sanitizer sees any read past a parser's bytes.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "H265BitWriter.h"

namespace vr::test {

// The bytes on the heap in an allocation of exactly their size.
struct ExactBytes {
  // n is capped at the vector's length: 21 on a longer unit keeps 21 bytes, SIZE_MAX keeps them
  // all.
  explicit ExactBytes(const std::vector<uint8_t>& v, size_t n = SIZE_MAX)
      : size(uint32_t(n < v.size() ? n : v.size())), data(new uint8_t[size ? size : 1]) {
    // An empty vector may return a null data(), which memcpy must not get even for zero bytes.
    if (size) std::memcpy(data.get(), v.data(), size);
  }
  // Must stay declared before data: members are initialized in declaration order, and the
  // allocation reads size.
  uint32_t size;
  std::unique_ptr<uint8_t[]> data;
  // A cut to 0 bytes reaches the parser as a null pointer with size 0.
  const uint8_t* get() const { return size ? data.get() : nullptr; }
};

// profile_tier_level() of a Main-profile stream without sub-layers, as it
// lies in the file: three emulation-prevention bytes, general_level_idc last.
inline std::vector<uint8_t> mainPtlRaw(uint8_t level = 0x78) {
  return {0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90, 0x00,
          0x00, 0x03, 0x00, 0x00, 0x03, 0x00, level};
}

// A sequence parameter set in syntax order; the profile_tier_level() bytes
// are given raw, everything else is coded from the fields.
struct SpsSpec {
  uint32_t maxSubLayersMinus1 = 0;
  // Has to match maxSubLayersMinus1, since build() copies it unchanged. With sub-layers the caller
  // appends two bytes of sub-layer flags, which moves spsId from byte 18 (2 header + 1 + 15) to
  // byte 20.
  std::vector<uint8_t> ptl = mainPtlRaw();
  uint64_t spsId = 0;
  uint64_t chromaFormatIdc = 1;
  uint32_t separateColourPlane = 0;
  uint64_t width = 1920;
  uint64_t height = 1080;
  bool conformanceWindow = false;
  // Counted in chroma rows, so with 4:2:0 a value of 4 crops 8 luma rows: 1088 becomes 1080.
  uint64_t confBottom = 0;
  uint64_t bitDepthLumaMinus8 = 0;
  uint64_t bitDepthChromaMinus8 = 0;
  uint64_t log2MaxPocLsbMinus4 = 4;
  uint32_t orderingInfoPresent = 1;
  uint64_t log2MinCbMinus3 = 0;
  uint64_t log2DiffMaxMinCb = 3;  // CTB 64
  uint64_t log2MinTbMinus2 = 0;
  uint64_t log2DiffMaxMinTb = 3;
  uint64_t depthInter = 1;
  uint64_t depthIntra = 2;
  uint32_t scalingListEnabled = 0;
  uint32_t ampEnabled = 1;
  uint32_t saoEnabled = 1;
  uint32_t pcmEnabled = 0;
  uint64_t numShortTermRefPicSets = 0;
  uint32_t longTermPresent = 0;
  uint64_t numLongTermRefPicsSps = 0;
  uint32_t temporalMvp = 1;
  uint32_t strongIntra = 1;
  uint32_t vuiPresent = 0;
  uint32_t extensionPresent = 0;
  // Set extensionPresent along with these: the flags are written only under it, while each
  // extension body depends on its own flag alone.
  uint32_t rangeExt = 0, multilayerExt = 0, ext3d = 0, sccExt = 0, ext4bits = 0;
  // Screen-content extension.
  uint32_t paletteMode = 0;
  uint64_t numPaletteInitializersMinus1 = 0;
  uint32_t motionVectorResolutionControlIdc = 0;

  std::vector<uint8_t> build() const {
    H265BitWriter w = H265BitWriter::unit(33);
    w.u(0, 4).u(maxSubLayersMinus1, 3).u(1, 1);
    for (uint8_t b : ptl) w.u(b, 8);
    w.ue(spsId).ue(chromaFormatIdc);
    if (chromaFormatIdc == 3) w.u(separateColourPlane, 1);
    w.ue(width).ue(height);
    w.u(conformanceWindow, 1);
    if (conformanceWindow) w.ue(0).ue(0).ue(0).ue(confBottom);
    w.ue(bitDepthLumaMinus8).ue(bitDepthChromaMinus8).ue(log2MaxPocLsbMinus4);
    w.u(orderingInfoPresent, 1);
    // With the flag at 0 only the highest sub-layer is coded: maxSubLayersMinus1 = 2 gives one
    // triple instead of three.
    for (uint32_t i = orderingInfoPresent ? 0 : maxSubLayersMinus1; i <= maxSubLayersMinus1; ++i)
      w.ue(4).ue(2).ue(5);
    w.ue(log2MinCbMinus3).ue(log2DiffMaxMinCb).ue(log2MinTbMinus2).ue(log2DiffMaxMinTb);
    w.ue(depthInter).ue(depthIntra);
    w.u(scalingListEnabled, 1);
    if (scalingListEnabled) w.u(0, 1);
    w.u(ampEnabled, 1).u(saoEnabled, 1).u(pcmEnabled, 1);
    if (pcmEnabled) w.u(7, 4).u(7, 4).ue(0).ue(1).u(1, 1);
    // Only the count is coded and no set follows it, so 0 is the value that keeps the later fields
    // in step.
    w.ue(numShortTermRefPicSets);
    w.u(longTermPresent, 1);
    if (longTermPresent) {
      w.ue(numLongTermRefPicsSps);
      // Each candidate's width is the POC LSB length, 4 + 4 = 8 bits by default, plus one flag
      // bit.
      for (uint64_t i = 0; i < numLongTermRefPicsSps; ++i)
        w.u(i, unsigned(log2MaxPocLsbMinus4 + 4)).u(1, 1);
    }
    w.u(temporalMvp, 1).u(strongIntra, 1).u(vuiPresent, 1);
    w.u(extensionPresent, 1);
    if (extensionPresent) {
      w.u(rangeExt, 1).u(multilayerExt, 1).u(ext3d, 1).u(sccExt, 1).u(ext4bits, 4);
    }
    if (rangeExt) w.u(0x1FF, 9);
    if (multilayerExt) w.u(1, 1);
    if (ext3d) {
      // The two passes differ in length: 6 flags and a 5-bit code make 11 bits here, 8 flags and a
      // 7-bit code make 15 below.
      w.u(1, 1).u(0, 1).ue(5).u(1, 1).u(0, 1).u(1, 1).u(0, 1);              // d = 0
      w.u(0, 1).u(1, 1).u(0, 1).ue(9).u(1, 1).u(0, 1).u(1, 1).u(0, 1).u(1, 1);  // d = 1
    }
    if (sccExt) {
      w.u(1, 1).u(paletteMode, 1);
      if (paletteMode) {
        w.ue(31).ue(31).u(1, 1).ue(numPaletteInitializersMinus1);
        // Monochrome has luma initializers only. With 10-bit luma and a count field of 127 that is
        // 128 x 10 = 1280 bits.
        const unsigned comps = chromaFormatIdc == 0 ? 1 : 3;
        for (unsigned c = 0; c < comps; ++c)
          for (uint64_t i = 0; i <= numPaletteInitializersMinus1; ++i)
            w.u(0xAA, unsigned(8 + (c == 0 ? bitDepthLumaMinus8 : bitDepthChromaMinus8)));
      }
      // Follows the extension bodies, so reading it back correctly shows that they were skipped by
      // the right number of bits.
      w.u(motionVectorResolutionControlIdc, 2).u(0, 1);
    }
    w.trailing();
    return w.data();
  }
};

// A picture parameter set in syntax order.
struct PpsSpec {
  uint64_t ppsId = 0;
  uint64_t spsId = 0;
  uint32_t dependentSliceSegments = 0;
  uint32_t outputFlagPresent = 0;
  uint32_t numExtraSliceHeaderBits = 0;
  uint32_t signDataHiding = 1;
  uint32_t cabacInitPresent = 0;
  uint64_t l0Default = 0, l1Default = 0;
  int64_t initQpMinus26 = 0;
  uint32_t constrainedIntra = 0;
  uint32_t transformSkip = 0;
  uint32_t cuQpDelta = 1;
  uint64_t diffCuQpDeltaDepth = 1;
  int64_t cbQpOffset = 0, crQpOffset = 0;
  uint32_t sliceChromaQpOffsetsPresent = 0;
  uint32_t weightedPred = 0, weightedBipred = 0, transquantBypass = 0;
  uint32_t tiles = 0;
  uint32_t entropyCodingSync = 0;
  uint64_t tileColumnsMinus1 = 0, tileRowsMinus1 = 0;
  uint32_t uniformSpacing = 1;
  uint32_t loopFilterAcrossTiles = 1;
  uint32_t loopFilterAcrossSlices = 1;
  uint32_t deblockingControl = 0;
  uint32_t deblockingOverrideEnabled = 0, deblockingDisabled = 0;
  int64_t betaOffsetDiv2 = 0, tcOffsetDiv2 = 0;
  uint32_t scalingListData = 0;
  uint32_t listsModification = 0;
  uint64_t log2ParallelMergeLevelMinus2 = 0;
  uint32_t headerExtension = 0;
  uint32_t extensionPresent = 0;
  uint32_t rangeExt = 0, multilayerExt = 0, ext3d = 0, sccExt = 0, ext4bits = 0;
  uint32_t chromaQpOffsetList = 0;
  uint64_t chromaQpOffsetListLenMinus1 = 0;

  std::vector<uint8_t> build() const {
    H265BitWriter w = H265BitWriter::unit(34);
    w.ue(ppsId).ue(spsId).u(dependentSliceSegments, 1).u(outputFlagPresent, 1);
    w.u(numExtraSliceHeaderBits, 3).u(signDataHiding, 1).u(cabacInitPresent, 1);
    w.ue(l0Default).ue(l1Default).se(initQpMinus26);
    w.u(constrainedIntra, 1).u(transformSkip, 1).u(cuQpDelta, 1);
    if (cuQpDelta) w.ue(diffCuQpDeltaDepth);
    w.se(cbQpOffset).se(crQpOffset);
    w.u(sliceChromaQpOffsetsPresent, 1).u(weightedPred, 1).u(weightedBipred, 1);
    w.u(transquantBypass, 1).u(tiles, 1).u(entropyCodingSync, 1);
    if (tiles) {
      w.ue(tileColumnsMinus1).ue(tileRowsMinus1).u(uniformSpacing, 1);
      if (!uniformSpacing) {
        // Explicit sizes are coded for all but the last column, which takes the remainder; 0 means
        // one CTB wide.
        for (uint64_t i = 0; i < tileColumnsMinus1; ++i) w.ue(0);
        for (uint64_t i = 0; i < tileRowsMinus1; ++i) w.ue(0);
      }
      w.u(loopFilterAcrossTiles, 1);
    }
    w.u(loopFilterAcrossSlices, 1).u(deblockingControl, 1);
    if (deblockingControl) {
      w.u(deblockingOverrideEnabled, 1).u(deblockingDisabled, 1);
      if (!deblockingDisabled) w.se(betaOffsetDiv2).se(tcOffsetDiv2);
    }
    // No scaling lists follow the flag, so scalingListData = 1 would make a parser take later
    // fields for list data.
    w.u(scalingListData, 1).u(listsModification, 1).ue(log2ParallelMergeLevelMinus2);
    w.u(headerExtension, 1).u(extensionPresent, 1);
    if (extensionPresent) {
      w.u(rangeExt, 1).u(multilayerExt, 1).u(ext3d, 1).u(sccExt, 1).u(ext4bits, 4);
    }
    // Of the PPS extensions only this one gets a body; the others set just their flag bits.
    if (rangeExt) {
      if (transformSkip) w.ue(1);
      w.u(0, 1).u(chromaQpOffsetList, 1);
      if (chromaQpOffsetList) {
        w.ue(0).ue(chromaQpOffsetListLenMinus1);
        // The bound is inclusive because the field is a count minus 1: 5 writes six Cb/Cr pairs.
        for (uint64_t i = 0; i <= chromaQpOffsetListLenMinus1; ++i) w.se(-3).se(2);
      }
      w.ue(0).ue(0);
    }
    w.trailing();
    return w.data();
  }
};

}  // namespace vr::test
