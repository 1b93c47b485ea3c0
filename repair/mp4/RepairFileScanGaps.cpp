// The gaps of the MP4/MOV scan: the bytes between two runs taken as audio,
// the AAC frames found in them (ahead by the gap search workers or here),
// and the audio in front of the first run.

#include "repair/mp4/RepairFileScan.h"

using namespace vr::scan;

namespace {

// Where the media data of the damaged file starts: behind the 'mdat' header
// that the top-level boxes from its first byte lead to; 0 where they lead to
// none (a damaged start).
uint64_t mediaDataStart(vr::BufferedReader& reader) {
  const uint64_t S = reader.size();
  uint64_t at = 0;
  for (int boxes = 0; boxes < 16 && at + 16 <= S; ++boxes) {
    const uint8_t* w = reader.window(at, 16);
    const uint64_t size32 = vr::be::read32(w);
    const uint32_t type = vr::be::read32(w + 4);
    const uint64_t size = size32 == 1 ? vr::be::read64(w + 8) : size32;
    if (type == vr::be::fourcc("mdat")) return at + (size32 == 1 ? 16 : 8);
    if (size < 8 || size > S - at) return 0;
    at += size;
  }
  return 0;
}

}  // namespace

uint64_t RepairFile::gapStart() const {
  const auto& last = videoSampleArray.back();
  return std::max(last->sampleOffset + last->sampleSize, leftOutEnd_);
}

bool RepairFile::gapEndsInAudio(uint64_t runStart) {
  // With AAC the bytes right before a frame interleaved with audio are the
  // last AAC frame of the gap: the frames found in it must end exactly where
  // the run starts (garbage further back does not matter).
  if (params_.audioCodec != 1002) return true;
  const uint64_t G = gapStart();
  if (runStart == G) return true;
  // Only the tail of a long gap is searched here: the decoder finds the
  // frame boundaries again within a few frames, and a gap behind a large
  // damaged region is not searched whole for every candidate.
  const uint64_t from = runStart - G > kGapTail ? runStart - kGapTail : G;
  // The last frame may be one of a further audio track's, or be followed
  // by a data track's fixed-size samples.
  if (gapFramesAt_ != from || gapFramesEnd_ != runStart) {  // not judged before
    gapFrames_ = searchGap(from, runStart - from, &gapChainEnd_);
    gapFramesAt_ = from;
    gapFramesEnd_ = runStart;
  }
  return chainEndsAt(!gapFrames_.empty(), gapChainEnd_, from, runStart);
}

bool RepairFile::chainEndsAt(bool found, uint64_t chainEnd, uint64_t from, uint64_t runStart) const {
  if (!found && params_.otherAudioConfigs.empty()) return false;
  return chainEnd > from &&
         (chainEnd == runStart || (params_.sampleSkip != 0 && chainEnd + params_.sampleSkip == runStart));
}

void RepairFile::takeGap(uint64_t runStart, uint32_t runSamples, bool tail) {
  struct CountAtGap {
    RepairFile& f;
    ~CountAtGap() { f.videoCountAtLastGap_ = f.videoSampleCount; }
  } countAtGap{*this};
  const uint64_t G = gapStart();
  if (runStart < G) return;
  const uint64_t L = runStart - G;
  if (pcmGaps()) {
    // Described alike: the reference's own table cannot fit gaps that vary
    // in size. In 'sowt' files the bytes of the further tracks are left
    // out; a gap shorter than them holds no audio.
    const uint64_t skip = params_.audioCodec == 1003 ? params_.sampleSkip : 0;
    if (L < skip) return;
    uint64_t bytes = L - skip;
    const uint32_t frameBytes = params_.pcmFrameBytes ? params_.pcmFrameBytes : 4;
    const uint64_t room = pcmRoom(runSamples);
    // Within the room, in whole chunks of the reference's layout.
    if (room != UINT64_MAX) bytes = std::min(bytes, pcmReach(runSamples) - params_.pcmChunkBytes);
    // Audio the repair leaves out is passed over, and counted as taken so
    // that the bounds stay the same.
    if (params_.pcmLeftOut) {
      if (!tail) pcmFramesTaken_ += bytes / frameBytes;
      return;
    }
    if (tail) {
        // Without the rates nothing bounds the bytes behind the last run (a
        // preallocated file has gigabytes of zeros there): they are left
        // out. The media data ends where the file's next box (its movie
        // atom, an index) begins, and the audio where a video unit starts
        // that the scan did not take (the last pictures of a cut file, or
        // the part of a unit that the cut left).
      if (room == UINT64_MAX) return;
      const uint64_t box = boxWithin(*reader_, G, bytes);
      bytes = videoUnitWithin(G, box);
      // Zeros that run on to the end of the file are the rest of a zeroed
      // or preallocated file (a movie atom that was never written), not
      // the recording's sound.
      if (const uint64_t S = reader_->size(); bytes != 0 && reader_->firstNonZero(G + bytes, S) == S) {
        uint64_t z = G + bytes;
        while (z > G && reader_->window(z - 1, 1)[0] == 0) --z;
        bytes = z - G;
      }
    }
    // A gap that holds more than the audio the interleave can put there
    // holds something else as well: a damaged region (where the picture
    // kept whole in front of it ends), zeros, a picture that failed the
    // validator. Where the recorder writes each audio chunk in front of the
    // pictures of its time, the chunks right in front of the run behind it
    // are the run's own (and a damaged region that ends inside a picture
    // leaves them intact), so the room is taken there; otherwise the audio
    // behind the last picture is that picture's.
    const bool beforeRun = params_.pcmAudioFirst && !tail && room != UINT64_MAX && L - skip > pcmReach(runSamples);
    const uint64_t at = beforeRun ? runStart - skip - bytes : G;
    takePcm(at, bytes);
    return;
  }
  switch (params_.audioCodec) {
    case 1002: {  // AAC
      // These searches move the progress on as they go.
      struct Reporting {
        RepairFile& f;
        explicit Reporting(RepairFile& file) : f(file) { f.reportSearch_ = true; }
        ~Reporting() { f.reportSearch_ = false; }
      } reporting{*this};
      // The bytes before the first run are searched once, at the first gap
      // (the region never changes, and neither would the answer).
      if (!headSearched_ && audioSampleArray.empty() && videoSampleCount != 0) {
        headSearched_ = true;
        SampleList head = analyseAACInFileHandle(0, videoSampleArray.front()->sampleOffset);
        if (!head.empty()) {
          countChunk(audioStsc_, audioChunkCounter_, static_cast<uint32_t>(head.size()));
          sampleArray.insert(sampleArray.begin(), head);
          audioSampleArray.insert(audioSampleArray.end(), head.begin(), head.end());
        }
      }
      // Behind the last run: the frames that follow it one after the other,
      // up to the first position that is none (the movie atom, an index, the
      // cut).
      SampleList frames = tail ? analyseAACInFileHandle(G, L, true)
                          : gapFramesAt_ == G && gapFramesEnd_ == G + L && !gapFrames_.empty()
                              ? std::move(gapFrames_)
                              : searchGap(G, L, nullptr);
      gapFrames_.clear();
      gapFramesAt_ = gapFramesEnd_ = ~uint64_t{0};
      scanAudioAt_ = std::max(scanAudioAt_, G + L);
      sendScanProgress(scanWalkAt_, scanAudioAt_);
      if (!frames.empty()) {
        countChunk(audioStsc_, audioChunkCounter_, static_cast<uint32_t>(frames.size()));
        audioSampleArray.insert(audioSampleArray.end(), frames.begin(), frames.end());
        sampleArray.push_back(std::move(frames));
      }
      break;
    }
    default:
      break;
  }
}

void RepairFile::takeHead(uint64_t runStart, uint32_t runSamples) {
  // Recorders that write each audio chunk before its pictures start the
  // media data with audio. It is taken where the file's own boxes lead to
  // the start of its media data and that lies no further in front of the
  // first run than the audio its pictures can hold (a damaged start, or a
  // first run found far into the file, gives none).
  const uint64_t M = mediaDataStart(*reader_);
  if (M == 0 || runStart <= M || runStart - M > pcmReach(runSamples)) return;
  takePcm(M, runStart - M);
}

vr::AacSearchOptions RepairFile::aacSearchOptions() {
  vr::AacSearchOptions options;
  options.otherTracks = params_.otherAudioConfigs;
  options.dataTracks = params_.dataTracks;
  options.reached = [this](uint64_t at) {
    if (reportSearch_) sendScanProgress(scanWalkAt_, at);
  };
  options.keepGoing = [this] {
    if (stopflag()) return false;
    waitWhilePaused();
    return !stopflag();
  };
  return options;
}

SampleList RepairFile::analyseAACInFileHandle(uint64_t fromOffset, uint64_t ofSize, bool chainFromStart) {
  if (!reader_) return {};
  vr::AacSearchOptions options = aacSearchOptions();
  options.chainFromStart = chainFromStart;
  return vr::findAacFrames(*reader_, fromOffset, ofSize, params_.audioSpecificConfig, aacDecoders_.get(),
                           options);
}

SampleList RepairFile::searchGap(uint64_t from, uint64_t size, uint64_t* chainEnd) {
  vr::AacSearchOptions options = aacSearchOptions();
  if (aacPool_) {
    SampleList frames;
    uint64_t end = from;
    const auto a = aacPool_->answer(from, size, frames, end, options.keepGoing, options.reached);
    // (A stopped search gives no frames and leaves the chain's end alone.)
    if (a == vr::AacGapPool::Answer::kStopped) return {};
    if (a == vr::AacGapPool::Answer::kFound) {
      if (chainEnd && !stopflag()) *chainEnd = end;
      return frames;
    }
  }
  options.chainEnd = chainEnd;
  return vr::findAacFrames(*reader_, from, size, params_.audioSpecificConfig, aacDecoders_.get(), options);
}
