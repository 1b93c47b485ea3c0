#pragma once
// Sound sample entry ('mp4a', 'sowt', 'twos') of an 'stsd' box; an 'mp4a'
// entry carries its AAC configuration in an 'esds' box.

#include <cstdint>
#include <memory>
#include <span>

#include "media/codec/EsdsDecoder.h"

class AudioSampleDescriptionEntery {
 public:
  // Always yields an object; fields past `size` stay 0.
  static std::shared_ptr<AudioSampleDescriptionEntery> initASDEnteryWithBytes(const uint8_t* bytes,
                                                                             uint64_t size);
  void readBytes(const uint8_t* bytes, uint64_t size);

  // The AudioSpecificConfig of an 'mp4a' entry with its count; empty for
  // other formats, without 'esds', or with fewer than two bytes.
  std::span<const uint8_t> decoderSpecificInfo() const;
  uint32_t getAvgAudioBitRate() const;
  uint32_t getMaxAudioBitRate() const;
  // Bytes of one PCM frame (one sample of every channel) of a 'sowt' or
  // 'twos' entry: the version-1 bytes-per-frame field where it is set, else
  // channels x bits per sample / 8. 0 for other formats or when the entry
  // does not say.
  uint32_t bytesPerPcmFrame() const;

  uint32_t size = 0;
  uint32_t dataFormat = 0;
  uint32_t reserved1 = 0;
  uint16_t reserved2 = 0;
  uint16_t dataReferenceIndex = 0;
  uint16_t version = 0;
  uint16_t revisionLevel = 0;
  uint32_t vendor = 0;
  uint16_t numberOfChannels = 0;
  uint16_t sampleSize = 0;
  uint16_t compressionID = 0;
  uint16_t packetSize = 0;
  uint32_t sampleRate = 0;  // 16.16 fixed point bits
  uint32_t samplePerPacket = 0;
  uint32_t bytesPerPacket = 0;
  uint32_t bytesPerFrame = 0;
  uint32_t bytesPerSample = 0;

  std::shared_ptr<EsdsDecoder> decoder;

 private:
  void scanForEsds(const uint8_t* bytes, uint64_t length);
};
