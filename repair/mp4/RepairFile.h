#pragma once
// The MP4/MOV repair engine: one object per job. The entry runs the whole job
// synchronously on the calling (repair worker) thread and reports only through
// the delegate. The stop and pause flags are raised from the main thread.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "media/atoms/AtomCreationRequest.h"
#include "media/atoms/SampleToChunkEntery.h"
#include "media/codec/NALU.h"
#include "repair/mp4/AacFrameSearch.h"
#include "repair/mp4/AacGapPool.h"
#include "repair/io/BufferedReader.h"
#include "repair/mp4/File.h"
#include "repair/RepairFileDelegate.h"
#include "repair/mp4/Sample.h"
#include "repair/Sleeper.h"

namespace vr {
class OutputWriter;
class StagedOutput;
class OutputFile;

// Judges the bytes at one offset of the damaged file (a window of 50 bytes,
// zeros past the end of the file): the accepted unit, or null.
using NaluValidator = std::function<std::shared_ptr<NALU>(const uint8_t* window, uint32_t size)>;

// The picture order counts (pic_order_cnt_lsb) of a video track's last
// pictures since its last IDR picture.
using RecentPictureOrder = std::deque<int32_t>;

// What the scan takes from the reference file.
struct ScanParameters {
  uint8_t sizeBytesLength = 4;  // NAL unit length-prefix size
  bool h265 = false;            // grouping rules: H.265 when true, H.264 otherwise
  uint64_t audioCodec = 0;      // 1002 AAC, 1003 'sowt', 1004 'twos', else none
  uint32_t sampleSkip = 0;      // bytes of further tracks in each 'sowt' gap
  uint32_t pcmFrameBytes = 0;   // bytes of one PCM frame, all channels; 0 unknown
  // The audio is PCM in a form the repair leaves out ('in24', 'fl32'...):
  // its gaps are passed over as PCM (pcmFrameBytes and the bounds below
  // hold for them) and not taken.
  bool pcmLeftOut = false;
  // Every audio chunk of the reference holds a whole number of these bytes
  // (its chunk layout, the trailing chunk left out): the recorder writes the
  // audio between two video chunks in such chunks. 0 when the layout shows
  // no such size (fewer than 64 PCM frames, or further tracks in the gaps).
  uint32_t pcmChunkBytes = 0;
  std::span<const uint8_t> audioSpecificConfig;  // for AAC
  // The AudioSpecificConfigs of the reference's further AAC tracks, whose
  // frames lie between the first audio track's.
  std::vector<std::span<const uint8_t>> otherAudioConfigs;
  // The reference's data tracks, whose samples lie between the audio frames
  // (AAC).
  vr::DataTracks dataTracks;
  int32_t ppsId = -1;  // the reference's picture parameter set id; -1 unchecked
  // The most bytes a coded picture of the reference's picture size can take
  // (every macroblock or coding block at its largest); 0 unlimited.
  uint64_t maxPictureSize = 0;
  // The longest unit a walk takes: one picture in one slice of the
  // reference's size at its largest, and at least the fixed bound that
  // holds where the parameter sets give no size.
  static constexpr uint64_t kFixedLargestUnit = 2199999;
  uint64_t largestUnit() const { return std::max(kFixedLargestUnit, maxPictureSize); }
  // The reference records further video tracks, whose samples lie between
  // the first one's: their runs are left out.
  bool furtherVideoTracks = false;
  // The pictures of a chunk of the first and of the second video track in
  // the reference (the recorder's turns).
  uint32_t firstTrackChunkPictures = 1;
  uint32_t furtherTrackChunkPictures = 1;
  // The video track whose chunk ends each turn of the reference's video
  // chunks, right in front of the other tracks' samples (1: the first, 2:
  // the second; 0: neither does throughout), and the most bytes of other
  // tracks' chunks between two of its video chunks.
  uint8_t turnEndingTrack = 0;
  uint64_t largestOtherSpan = 0;
  // H.264 frame_num wraps here (from the reference SPS); 0 leaves the
  // order of frame_num within a run unchecked.
  int32_t maxFrameNum = 0;
  // The picture order count's low part wraps here (H.264 with picture order
  // type 0, H.265 from the reference SPS); 0 leaves it unchecked.
  int32_t maxPocLsb = 0;
  // Counted video samples below which a result is not taken for a
  // recording unless one of its pictures continues another (about one
  // second of video); 0 takes any result.
  uint64_t minVideoSamples = 0;
  // The length-prefix size that the validator itself reads (1 to 4), so that
  // a probe whose unit would reach past the end of the file is turned down
  // before validating; 0 when the validator is not the reference's own.
  uint8_t validatorLengthSize = 0;
  // Seconds of one video sample and of one PCM frame in the repaired file.
  // With both, a PCM gap is taken only up to the audio that the video found
  // so far and the run behind the gap can hold, and at most pcmLeadFrames
  // more (the reference's interleave); 0 leaves PCM gaps unbounded.
  double videoSampleSeconds = 0;
  double pcmFrameSeconds = 0;
  uint64_t pcmLeadFrames = 0;
  // The reference's recorder writes each PCM chunk in front of the video
  // chunk of its time.
  bool pcmAudioFirst = false;
};
}  // namespace vr

// The scan's NAL unit validator, bound once to the reference's parameter sets
// (RepairFileValidator.cpp).
vr::NaluValidator makeReferenceValidator(const File& reference, bool h265);

class RepairFile : public std::enable_shared_from_this<RepairFile> {
 public:
  using Chunk = SampleList;

  RepairFile();
  ~RepairFile();
  RepairFile(const RepairFile&) = delete;
  RepairFile& operator=(const RepairFile&) = delete;

  static std::shared_ptr<RepairFile> init() { return std::make_shared<RepairFile>(); }

  // The 64-bit mdat header in front of the samples of a repaired file.
  static constexpr uint64_t kMdatHeaderSize = 16;

  void setDelegate(RepairFileDelegate* d) { delegate_ = d; }
  RepairFileDelegate* delegate() const { return delegate_; }

  // The job: reference path, damaged path, output path.
  void repairMOVWithRefFileAtPath(const std::string& ref, const std::string& corrupt,
                                  const std::string& repaired);

  void setStopflag(bool v) { stopflag_.store(v); }
  bool stopflag() const { return stopflag_.load(); }
  void setPauseRepairing(bool v) { pauseRepairing_.store(v); }
  bool pauseRepairing() const { return pauseRepairing_.load(); }

  // Tests replace the 1 s pause sleep.
  void setSleeper(vr::Sleeper s) { sleeper_ = std::move(s); }
  // Tests replace the NAL unit validator (by default the reference's
  // parameter sets judge every unit) or shrink the damaged file's read block.
  void setNaluValidator(vr::NaluValidator v) {
    validator_ = std::move(v);
    referenceValidator_ = false;
  }
  void setReadBlockSize(size_t bytes) { readBlockSize_ = bytes; }
  // Worker threads that search the AAC gaps ahead of the scan: 0 searches
  // every gap on the scan's own thread; negative (the default) uses
  // min(8, hardware threads). Either way the result is the same.
  void setAacWorkers(int workers) { aacWorkers_ = workers; }
  // Whether a job writes the repaired file while it scans (as an unnamed
  // file that is named once complete; the default) or only after the scan.
  // Either way the file is the same.
  void setWriteDuringScan(bool on) { writeDuringScan_ = on; }
  // A repaired file made anew (none stood at the output path) gets mode
  // 0600 instead of the usual one; a file that is replaced keeps its mode.
  void setPrivateOutput(bool on) { privateOutput_ = on; }

  // The bytes of the damaged file that could not be read in the last job
  // (read by the scan and written to the repaired file as zeros). Read it
  // once the job has returned.
  const vr::UnreadableRanges& unreadableBytes() const { return unreadable_; }

  // Steps of the job.
  void repairFileAtPath(const std::string& corrupt, const std::string& repaired,
                        const std::string& ref);
  // Steps 8 to 10: the stop test, the pause wait, then the write (or 101).
  void continueAfterScan(const std::string& corrupt, const std::string& repaired);
  void analysisMdatOfFile(const std::shared_ptr<File>& file, uint64_t videoCodec, uint64_t audioCodec);
  // `detail`: what was found (see RepairError), logged and passed on.
  void sendErrorWithCode(int32_t code, const std::string& reason, const std::string& detail = {});
  void sendInfoToUIVideoCodec(uint64_t videoCodec, double videoFPS, uint64_t numberOfTracks,
                              const std::string& duration);

  // Waits while the pause flag is set, in 1 s steps.
  void waitWhilePaused();

  // --- The sample scan ---
  // Reads the scan parameters from healthyFile (error 106 without its
  // parameter sets) and scans the damaged file.
  void analyseDataForAVC1AndHVC1InFile(const std::shared_ptr<File>& file, uint64_t audioCodec);
  // The scan itself with the given parameters and the current validator;
  // false when the damaged file cannot be opened.
  bool scanDamagedFileAtPath(const std::string& path, const vr::ScanParameters& params);
  // The NAL walk at `offset`: units taken into `run`, and their count (0
  // when the job stopped); counts every sample counted, and sets
  // `randomAccess` (where given) to whether it took a slice of a
  // random-access picture.
  int32_t getNaluAtOffset(uint64_t offset, Chunk& run, uint32_t* sampleCount, bool* randomAccess = nullptr);
  // The unit at `offset`, or null (also when it would end past the end of
  // the file).
  std::shared_ptr<NALU> isNaluAtOffset(uint64_t offset);
  // AAC frames in [fromOffset, fromOffset + ofSize) of the damaged file
  // (with `chainFromStart`, only those that follow each other from its first
  // byte on). The stop and pause flags are polled throughout; a stop gives
  // no frames.
  SampleList analyseAACInFileHandle(uint64_t fromOffset, uint64_t ofSize, bool chainFromStart = false);

  // --- The writer ---
  // Writes the repaired file; false when the output could not be created or
  // written completely, or the damaged file could not be opened (bytes of it
  // that cannot be read are written as zeros).
  bool writeSampleAtPath(const std::string& output, const std::string& input);

  // Job state.
  uint64_t videoSampleCount = 0;
  uint64_t fileSize1 = 0;
  uint64_t ftypSize = 0;
  std::vector<Chunk> sampleArray;
  SampleList videoSampleArray;
  SampleList audioSampleArray;
  std::shared_ptr<File> healthyFile;
  std::shared_ptr<File> corruptFile;
  std::shared_ptr<File> outputFile;
  std::shared_ptr<AtomCreationRequest> videoRequest;
  std::shared_ptr<AtomCreationRequest> audioRequest;

 private:
  // With `out` null the samples go to the staged file: those handed over
  // during the scan are not queued again.
  bool writeSamplesToFileHandle(vr::OutputWriter* out, vr::BufferedReader& in);
  bool writeSampleFromOffset(uint64_t offset, uint64_t size, vr::BufferedReader& in, vr::OutputWriter* out,
                             bool notStaged);
  // Hands the chunks that the scan has settled since the last call to the
  // staged file.
  void publishChunks();
  bool wirteHeaderToFile(int fd, const std::string& outputPath);
  // Makes the output file for the path (once per job); false with
  // outputProblem_ set when it cannot be made there.
  bool openOutput(const std::string& path);
  // Seconds of sound in an audio chunk, where the recording's sound paces
  // its pictures (a frame rate that changes); empty otherwise.
  std::function<double(const Chunk&)> audioClock() const;
  void groupH264(const std::shared_ptr<NALU>& cur, const std::shared_ptr<NALU>& prev,
                 uint64_t offset, Chunk& run, uint32_t* sampleCount);
  // Where an H.265 walk stands: inside a picture whose first slice segment
  // it took (the picture's dependent segments join its sample), at a
  // picture's sample that parameter sets opened (more of them, the SEI
  // behind them and the picture's slices join it), behind a sample that
  // holds a picture's slices (a suffix SEI behind them joins it).
  struct H265Grouping {
    bool inPicture = false;
    bool openedByParameterSets = false;
    bool holdsPicture = false;
  };
  void groupH265(const std::shared_ptr<NALU>& cur, const std::shared_ptr<NALU>& prev,
                 uint64_t offset, Chunk& run, uint32_t* sampleCount, H265Grouping& at);
  // The audio between the end of the last video run and `runStart`, where a
  // run of `runSamples` counted samples starts; with `tail`, the bytes behind
  // the last run up to the end of the file.
  void takeGap(uint64_t runStart, uint32_t runSamples, bool tail = false);
  // Where, within the `n` bytes at `offset`, video starts again: a unit
  // that the validator takes and the end of the file cuts off, or one with
  // another such unit right behind it; `n` when none does. Where the PCM
  // comes in the reference's chunks, only their ends are looked at.
  uint64_t videoUnitWithin(uint64_t offset, uint64_t n);
  // The options of every AAC search of the scan: the reference's further
  // AAC tracks, and the stop and pause flags polled throughout.
  vr::AacSearchOptions aacSearchOptions();
  // PCM frames that a gap before a run of `runSamples` samples may add.
  uint64_t pcmRoom(uint32_t runSamples) const;
  // Whether the gaps between runs hold PCM (taken or passed over).
  bool pcmGaps() const;
  // The PCM in front of the first run, which starts at `runStart` and holds
  // `runSamples` samples: taken where the file's media data starts no
  // further in front of it than such audio can reach.
  void takeHead(uint64_t runStart, uint32_t runSamples);
  // One PCM block of the whole frames in the `bytes` at `from`.
  void takePcm(uint64_t from, uint64_t bytes);
  // The most bytes of PCM that the gap in front of a run of `runSamples`
  // samples can hold, in whole chunks of the reference's layout.
  uint64_t pcmReach(uint32_t runSamples) const;
  // Whether a picture that starts a whole number of the reference's PCM
  // chunks behind `base`, in [from, to), could be the next one taken: an
  // IDR picture, or one whose frame_num follows `last` (the last slice
  // taken where null).
  bool pictureOnChunkWithin(uint64_t base, uint64_t from, uint64_t to, const NALU* last);
  bool continuesVideo(const Chunk& run, uint32_t sampleCount, bool lookAhead = true);
  // Whether a run that the scan takes on its own merits (three units or
  // more, or a short run that continues the video) starts 1 to `span`
  // bytes behind `offset`.
  bool runTakenWithin(uint64_t offset, uint64_t span);
  bool gapEndsInAudio(uint64_t runStart);
  // Whether the search of [from, runStart) that `found` frames (or none)
  // and whose chain of any track's frames ends at `chainEnd` ends in audio
  // right at `runStart`.
  bool chainEndsAt(bool found, uint64_t chainEnd, uint64_t from, uint64_t runStart) const;
  // Where the gap in front of the next run starts: behind the last video
  // run taken or left out.
  uint64_t gapStart() const;
  // The parts of a run found where the reference records further video
  // tracks: each part holds the pictures of the first track or of a
  // further one (that continue that track's pictures, not the first
  // track's), in file order, with their counted samples and whether one is
  // a random-access picture.
  struct TrackPart {
    Chunk samples;
    bool further = false;
    uint32_t counted = 0;
    bool randomAccess = false;
  };
  // Behind a damaged region the tracks' last pictures no longer tell which
  // track a picture continues: whether that holds, and which tracks have had
  // a picture since.
  struct TracksLost {
    bool lost = false;
    bool first = false;
    bool further = false;
  };
  // `lost` is brought up to date with the run's pictures; `behindAudio`:
  // whether the gap in front of the run ends in audio, asked only where the
  // run's first picture follows both tracks or neither (it may search the
  // gap's tail for AAC frames).
  std::vector<TrackPart> splitByTrack(const Chunk& run, TracksLost& lost,
                                      const std::function<bool()>& behindAudio) const;
  // Where the reference's turns tell the tracks apart: whether each sample
  // of the run that starts a picture is the further track's, counted back
  // by the reference's pictures per chunk from the end of the turn (behind
  // the units that follow the run); the other samples are false. Empty
  // where the turns tell nothing.
  std::vector<bool> furtherByTurns(const Chunk& run) const;
  // The unit that starts the picture of a video sample (H.264: its slice;
  // H.265: its first slice segment, behind the parameter sets that open
  // its sample) and the low part of its picture order count (-1 unknown;
  // H.265 reads it from the file with `order` only); no unit for a sample
  // without one (SEI, parameter sets alone, a later slice segment).
  struct PictureStart {
    std::shared_ptr<NALU> nal;
    int32_t pocLsb = -1;
  };
  PictureStart pictureOf(const Sample& sample, bool order) const;
  // slice_pic_order_cnt_lsb of the H.265 first slice segment at `offset`,
  // read with the reference's parameter sets; -1 where it cannot be read.
  int32_t h265PocLsbAt(uint64_t offset, const NALU& slice) const;
  void addOrder(vr::RecentPictureOrder& order, const PictureStart& picture) const;
  // Whether a frame repeats an order count of `order`: then it is not the
  // next picture of that track.
  bool holdsOrder(const vr::RecentPictureOrder& order, const NALU& picture) const;
  // A further video track's part: left out, the audio in front of it taken.
  void leaveOut(const Chunk& part);
  // A run of the video: the gap in front of it taken as audio, its samples
  // counted and handed on.
  void takeRun(const Chunk& run, uint32_t sampleCount, bool randomAccess);
  // Whether a run taken after others continues the video: its first
  // picture's frame_num follows (H.264), and with AAC the gap before it
  // ends in audio.
  bool runContinuesVideo(const Chunk& run);
  // Whether `cur` fits the units a walk has taken: a slice names the
  // reference's picture parameter set, its picture stays within the largest
  // picture the parameter sets allow, and (H.264) frame_num and the first
  // macroblock follow `lastSlice`.
  bool fitsStream(const NALU& cur, const NALU* lastSlice, uint64_t pictureBytes) const;
  bool startsPicture(const NALU& nal) const;
  // The unit walk of the scan and of the gap scout: the units from `offset`
  // on that follow each other, fit the stream and stay within the largest
  // unit. `unitAt(at)` gives the unit at `at` (null: none); `take(unit, at,
  // newPicture)` is told of each unit taken, in order (`newPicture`: a slice
  // that starts a further picture of the walk), and its false ends the walk
  // there. Returns the offset behind the last unit taken.
  template <class UnitAt, class Take>
  uint64_t walkUnits(uint64_t offset, UnitAt&& unitAt, Take&& take) const;
  // Whether a picture that continues the last slice taken starts in
  // [from, to), at `from` or a whole number of `step` bytes behind it.
  bool continuationWithin(uint64_t from, uint64_t to, uint32_t step);
  // Whether pictures of the stream start inside the short run [start, end)
  // (one followed by a picture that continues it, `step` as in the gaps).
  bool picturesWithin(uint64_t start, uint64_t end, uint32_t step);
  // The bytes of one PCM frame where every gap holds whole PCM frames and
  // nothing else; 1 otherwise.
  uint32_t pcmStep() const;
  void countChunk(std::vector<SampleToChunkEntery>& list, uint32_t& counter, uint32_t samples);
  // The AAC frames of the gap [from, from + size) (and where the chain of
  // any track's frames ends, where `chainEnd` is given): found ahead by the
  // gap search workers or searched here.
  SampleList searchGap(uint64_t from, uint64_t size, uint64_t* chainEnd);
  // The gap search workers' scout: walks `reader` ahead of the scan for what
  // looks like video runs and guesses to `pool` the gaps the scan will ask
  // about. Reads only what the scan does not change (its parameters and
  // validator).
  void scoutGaps(vr::BufferedReader& reader, vr::AacGapPool& pool);
  void sendProgress(int32_t percent);
  // The scan's percent at walk offset `walk` with the AAC search having
  // reached `audio`: with AAC the walk over the bytes and the search of their
  // audio each count for half (the search comes behind the walk and is where
  // a large damaged region costs its time); without, the walk alone. Sent
  // only when it passes what was sent, with each value in between.
  int32_t scanPercent(uint64_t walk, uint64_t audio) const;
  void sendScanProgress(uint64_t walk, uint64_t audio);
  // The first walk offset whose percent passes `percent` (the audio at
  // scanAudioAt_).
  uint64_t scanProgressEnd(int32_t percent) const;

  RepairFileDelegate* delegate_ = nullptr;
  std::atomic<bool> stopflag_{false};
  std::atomic<bool> pauseRepairing_{false};
  vr::Sleeper sleeper_ = vr::realSleeper();
  vr::NaluValidator validator_;
  size_t readBlockSize_ = vr::BufferedReader::kDefaultBlockSize;

  // Scan state.
  std::unique_ptr<vr::BufferedReader> reader_;
  // The AAC decoder handed from one gap's search to the next.
  std::unique_ptr<vr::AacDecoderCache> aacDecoders_;
  int aacWorkers_ = -1;
  // The validator is the reference's own (no test's), which the gap
  // search workers' scout may call on its thread.
  bool referenceValidator_ = false;
  std::unique_ptr<vr::AacGapPool> aacPool_;
  vr::ScanParameters params_;
  std::vector<SampleToChunkEntery> videoStsc_;
  std::vector<SampleToChunkEntery> audioStsc_;
  uint32_t videoChunkCounter_ = 0;
  uint32_t audioChunkCounter_ = 0;
  bool headSearched_ = false;
  uint64_t pcmFramesTaken_ = 0;
  // videoSampleCount when the last gap was taken: the samples since then
  // are those of the run in front of the next gap.
  uint64_t videoCountAtLastGap_ = 0;
  // The last slice taken (H.265: the first slice segment of the last
  // picture taken).
  std::shared_ptr<NALU> lastSlice_;
  // Some picture taken continues another (in its run, or across a gap).
  bool continuing_ = false;
  // How many runs taken hold a slice of a random-access picture.
  uint64_t randomAccessRuns_ = 0;
  // A further video track's last slice left out, whether the last run was
  // one of its runs, and where the last of them ends.
  std::shared_ptr<NALU> furtherLastSlice_;
  vr::RecentPictureOrder firstOrder_, furtherOrder_;
  // Pictures of the last run's track taken or left out in a row.
  uint32_t picturesInTurn_ = 0;
  // The largest video sample taken.
  uint64_t largestPictureTaken_ = 0;
  bool lastRunFurther_ = false;
  uint64_t leftOutEnd_ = 0;
  // Behind a damaged region: the tracks' pictures go by the reference's
  // turns until each track has one again.
  TracksLost tracksLost_;
  // The AAC frames of the last gap judged for a short run, kept for takeGap.
  SampleList gapFrames_;
  uint64_t gapFramesAt_ = ~uint64_t{0};
  uint64_t gapFramesEnd_ = ~uint64_t{0};
  // Where the frames of any audio track in that gap end.
  uint64_t gapChainEnd_ = 0;
  int32_t lastProgress_ = -1;
  // Scan progress: the walk's offset at its last report, the offset up to
  // which the audio has been searched, and whether the search under way is
  // one that moves that on (a gap's, not a candidate's test).
  uint64_t scanWalkAt_ = 0;
  uint64_t scanAudioAt_ = 0;
  bool reportSearch_ = false;
  // The repaired file: its path, the file that takes the path's place once
  // complete (made before the scan), and why it could not be made or written.
  std::string outputPath_;
  std::unique_ptr<vr::OutputFile> output_;
  std::string outputProblem_;
  bool privateOutput_ = false;
  // The repaired file written during the scan (none: it is written after
  // the scan) and how much of sampleArray it has been given.
  bool writeDuringScan_ = true;
  std::unique_ptr<vr::StagedOutput> staged_;
  size_t publishedChunks_ = 0;
  uint64_t publishedSamples_ = 0;
  vr::UnreadableRanges unreadable_;
  // The damaged file's size when the scan opened it.
  uint64_t scannedSize_ = 0;
};
